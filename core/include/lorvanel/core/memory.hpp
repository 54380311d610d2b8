#pragma once
// How the process's allocator treats freed memory. Start-up calls this once, before any
// thread of ours runs.

namespace lorvanel::core::memory {

/// Keeps freed memory in the process for the next allocations instead of handing it back to
/// the system at once, so that work repeated with tens of megabytes of text (a catalog's
/// preview data URLs, the JSON of its reply) writes into pages it already has. Faulting
/// fresh pages in costs many times the copy into them on the virtual machines measured
/// (a warm catalog call spent about half its time there). Blocks up to 8 MiB come from the
/// allocator's own heaps, larger ones are mapped and unmapped as before; up to 64 MiB free
/// at the top of a heap are kept. Costs that much resident memory at most per heap after a
/// peak; the peak itself is unchanged.
void keep_freed_memory_for_reuse();

}  // namespace lorvanel::core::memory
