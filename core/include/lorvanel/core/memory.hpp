#pragma once
// How the process's allocator treats freed memory. Start-up calls this once, before any
// thread of ours runs.

namespace lorvanel::core::memory {

/// Keeps freed memory in the process for the next allocations instead of handing it back to
/// the system at once, so that work repeated over tens of megabytes of text (a catalog's
/// preview data URLs, the JSON of its reply) writes into pages the process already has.
/// Faulting fresh pages in costs many times the copy into them on the virtual machines
/// measured: a warm catalog call spent more than half its time there. The threads share
/// two heaps, so that what one thread frees serves the next ones' blocks; blocks up to
/// 8 MiB come from them, larger ones are mapped and unmapped as before, and up to 32 MiB
/// free at a heap's top are kept. Measured on the catalog benchmark: a warm call 40-50 ms
/// against 75-90 ms, peak resident memory 120 MB against 94 MB.
void keep_freed_memory_for_reuse();

}  // namespace lorvanel::core::memory
