#pragma once
// Installing a release archive: a gzip'd tar of the install tree's contents is unpacked into
// a staging directory beside the install location and swapped in by renames, so the install
// location always holds either the old tree or the new one, whole.

#include <filesystem>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::updater {

/// The file at the top of every release tree. An install location without it is not
/// replaced: it may be a prefix shared with other software (/usr/local, ~/.local).
inline constexpr std::string_view kReleaseMarker = ".lorvanel-release";

/// The install location of the running executable.
Result<std::filesystem::path> running_install_location();

/// Fails unless `root` is a directory holding the release marker.
Result<void> check_release_tree(const std::filesystem::path& root);

/// Unpacks `archive` beside `root` and puts it in `root`'s place; the old tree is removed.
/// Entries with absolute paths, "..", links or devices fail the install, and so does an
/// archive without the release marker. On failure `root` is left as it was.
Result<void> install_archive(std::string_view archive, const std::filesystem::path& root);

}  // namespace lorvanel::app::updater
