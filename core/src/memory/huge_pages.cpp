#include "memory/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace lorvanel::core::memory {

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    // Advice only: without transparent huge pages the buffer is simply faulted in as usual.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace lorvanel::core::memory
