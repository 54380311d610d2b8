#pragma once
// File-system helpers shared by the backend's modules. Errors carry the system's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::files {

/// A path as it appears in error texts: bytes that are not UTF-8 replaced.
std::string display(const std::filesystem::path& path);

/// The system's text for an errno value ("Permission denied").
std::string error_text(int error_number);

/// Creates `dir` and every missing parent (mode 0777 before the umask); an existing
/// directory is no error. The error is the system's text only.
Result<void> create_dir_all(const std::filesystem::path& dir);

/// The whole file; the error is the system's text only.
Result<std::string> read_all(const std::filesystem::path& file);

/// Creates or truncates `file` and writes `bytes` into it (0666 before the umask). The
/// error is the system's text only.
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

/// Writes `bytes` to a fresh temporary file beside `file` and renames it over `file`, so
/// readers see the old text or the new one, never a mixture. On failure the temporary
/// file is removed and `file` is left as it was. The error is the system's text only.
Result<void> replace_atomically(const std::filesystem::path& file, std::string_view bytes);

/// Writes as much of `bytes` as the descriptor takes and gives up quietly on an error; for
/// output that has nowhere to report its own failure (logs, warnings).
void write_best_effort(int fd, std::string_view bytes);

}  // namespace lorvanel::app::files
