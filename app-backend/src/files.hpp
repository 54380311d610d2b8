#pragma once
// The backend's name for the core's file helpers (lorvanel/core/files.hpp): errors carry
// the system's text, and files that hold user data are replaced atomically.

#include "lorvanel/core/files.hpp"

namespace lorvanel::app::files {

using core::files::create_dir_all;
using core::files::display;
using core::files::error_text;
using core::files::open_regular_file;
using core::files::read_all;
using core::files::read_regular_file;
using core::files::write_all;
using core::files::write_best_effort;
using core::files::write_file;

/// Replaces `file` (the file a symbolic link at `file` names) atomically; see
/// `core::files::replace_file_atomically`. The error is the system's text only.
inline Result<void> replace_atomically(const std::filesystem::path& file, std::string_view bytes) {
    return core::files::replace_file_atomically(file, bytes);
}

/// The same without flushing to disk, for cache files that a crash may lose or cut short:
/// their readers check what they read and fetch it again.
inline Result<void> replace_cache_file(const std::filesystem::path& file, std::string_view bytes) {
    return core::files::replace_file_atomically(file, bytes, core::files::Flush::No);
}

}  // namespace lorvanel::app::files
