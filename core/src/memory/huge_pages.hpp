#pragma once
// Buffers of many megabytes that are filled once: a package's text, the apply payload.

#include <cstddef>

namespace lorvanel::core::memory {

/// Asks for the untouched pages of a freshly allocated buffer to come as transparent huge
/// pages when they are first written. Faulting a fresh 28 MB buffer in 4 KiB at a time
/// costs many times the copy into it (measured on a virtual machine: about 300 ms against
/// 25 ms). Only the whole 2 MiB blocks inside the buffer are advised, so the allocations
/// around it are left alone; pages already written keep what they hold. Smaller buffers,
/// and systems without transparent huge pages, stay as they are.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace lorvanel::core::memory
