#pragma once
// Buffers of many megabytes that are filled once: a package's text, the apply payload.

#include <cstddef>

namespace lorvanel::core::memory {

/// The size of a transparent huge page on x86-64 and of the blocks advised below.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

/// Asks for the untouched pages of a freshly allocated buffer to come as transparent huge
/// pages when they are first written. Faulting a fresh 28 MB buffer in 4 KiB at a time
/// costs many times the copy into it (measured on a virtual machine: about 300 ms against
/// 25 ms). Only the whole 2 MiB blocks inside the buffer are advised, so the allocations
/// around it are left alone; pages already written keep what they hold. Smaller buffers,
/// and systems without transparent huge pages, stay as they are.
void prefer_huge_pages(void* data, std::size_t size);

/// Uninitialised memory of a fixed capacity, for a buffer that is written once from its
/// start. From 2 MiB on it begins on a huge-page boundary and is advised whole (see
/// `prefer_huge_pages`), so that no part of it is faulted in 4 KiB at a time: on a virtual
/// machine a first read of a 28 MB package into it takes about a third of the time it takes
/// into an ordinary allocation of the same size. Throws std::bad_alloc.
class HugePageBuffer {
  public:
    explicit HugePageBuffer(std::size_t capacity);
    ~HugePageBuffer();
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

  private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace lorvanel::core::memory
