#pragma once
// How the process's allocator treats freed memory. Start-up calls this once, before any
// thread of ours runs.

namespace lorvanel::core::memory {

/// Keeps freed memory in the process for the next allocations instead of handing it back to
/// the system at once, so that work repeated over tens of megabytes of text (a catalog's
/// preview data URLs, the JSON of its reply) writes into pages the process already has.
/// Faulting fresh pages in costs many times the copy into them on the virtual machines
/// measured: a warm catalog call spent more than half its time there. Every thread
/// allocates from one heap, so that what one thread frees serves the next thread's
/// blocks (with a heap per thread, each kept its own and the process grew to three
/// times the size); blocks up to 8 MiB come from it, larger ones are mapped and unmapped
/// as before, and up to 32 MiB free at its top are kept. Measured on the catalog
/// benchmark: peak resident memory 77 MB against 95 MB, a warm call 45 ms against 135 ms.
void keep_freed_memory_for_reuse();

}  // namespace lorvanel::core::memory
