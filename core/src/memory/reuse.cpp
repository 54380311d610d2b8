#include <malloc.h>

#include "lorvanel/core/memory.hpp"

namespace lorvanel::core::memory {

void keep_freed_memory_for_reuse() {
    // Two heaps: with one, the transfer pool's threads queue for its lock during a burst of
    // TLS handshakes (a cold catalog took 40 % longer); with one per thread, each keeps its
    // own free memory and the process grew to three times the size. Small blocks come from
    // each thread's own cache either way.
    mallopt(M_ARENA_MAX, 2);
    // Setting these turns off glibc's moving thresholds, which start at 128 KiB and hand
    // a heap's free top back as soon as it passes twice the largest block freed.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace lorvanel::core::memory
