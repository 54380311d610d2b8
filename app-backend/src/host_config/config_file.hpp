#pragma once
// File access of the host configuration rewrite. Error texts are the system's own.

#include <filesystem>
#include <string>
#include <string_view>

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app::config_file {

/// The whole file, which must be a regular file (links followed; a FIFO is not waited
/// for) holding UTF-8.
Result<std::string> read_utf8(const std::filesystem::path& path);

/// A regular file (links followed) that can be read: what a backup must be to count.
bool is_readable_regular_file(const std::filesystem::path& path);

/// Replaces the content of `path` (of the file it links to, for a symbolic link)
/// atomically, keeping its permission bits and group; a file the user may not write is
/// left alone with "Permission denied".
Result<void> replace_content(const std::filesystem::path& path, std::string_view content);

/// Copies `from` to `to` with `from`'s permission bits, unless something already stands at
/// `to`: the copy is placed in one step that never replaces a file, so of two applies
/// racing for the first backup exactly one places it and the other finds it present.
Result<core::files::Placed> copy_unless_present(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

/// Test seam: when set, `copy_unless_present` calls it first, before it reads `from`, so a
/// test can hold two applies between their "no backup yet" check and their copy. Set only
/// while no apply runs.
inline void (*before_backup_copy)() = nullptr;

}  // namespace lorvanel::app::config_file
