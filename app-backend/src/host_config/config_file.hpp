#pragma once
// File access of the host configuration rewrite. Error texts are the system's own.

#include <filesystem>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::config_file {

/// The whole file, which must be UTF-8.
Result<std::string> read_utf8(const std::filesystem::path& path);

/// Replaces the content of `path` (of the file it links to, for a symbolic link) by writing
/// a temporary file beside it with the same permission bits, flushing it and renaming it
/// over the old one, so that readers see either the old or the new content.
Result<void> replace_content(const std::filesystem::path& path, std::string_view content);

/// Copies `from` to `to` (with `from`'s permission bits) through a temporary file in `to`'s
/// directory that is renamed to `to` only once complete; a failure leaves nothing at `to`.
Result<void> copy_complete(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lorvanel::app::config_file
