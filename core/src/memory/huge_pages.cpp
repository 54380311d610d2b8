#include "memory/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace lorvanel::core::memory {

void prefer_huge_pages(void* data, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePageBytes - 1);
    // Advice only: without transparent huge pages the buffer is simply faulted in as usual.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

HugePageBuffer::HugePageBuffer(std::size_t capacity) : capacity_(capacity) {
    if (capacity >= kHugePageBytes) {
        // Rounded up to whole huge pages, so that the last one is advised too.
        const std::size_t whole = (capacity + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        data_ = static_cast<char*>(std::aligned_alloc(kHugePageBytes, whole));
        if (data_) prefer_huge_pages(data_, whole);
    } else {
        data_ = static_cast<char*>(std::malloc(capacity ? capacity : 1));
    }
    if (!data_) throw std::bad_alloc();
}

HugePageBuffer::~HugePageBuffer() {
    std::free(data_);
}

}  // namespace lorvanel::core::memory
