#include <malloc.h>

#include "lorvanel/core/memory.hpp"

namespace lorvanel::core::memory {

void keep_freed_memory_for_reuse() {
    // Small blocks still come from each thread's own cache without the heap's lock.
    mallopt(M_ARENA_MAX, 1);
    // Setting these turns off glibc's moving thresholds, which start at 128 KiB and hand
    // a heap's free top back as soon as it passes twice the largest block freed.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace lorvanel::core::memory
