#pragma once
// Installing a release archive: a gzip'd tar of the install tree's contents is unpacked into
// a staging directory beside the install location and swapped in by renames, so the install
// location always holds either the old tree or the new one, whole.

#include <cstdint>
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

/// An archive may unpack to this many bytes for each of its own, or to the minimum limit.
inline constexpr std::uint64_t kUnpackedPerArchiveByte = 16;

/// Unpacks `archive` beside `root` and puts it in `root`'s place; the old tree is removed.
/// Entries with absolute paths, "..", links or devices fail the install, and so does an
/// archive without the release marker or one that unpacks to more than the larger of
/// `min_unpacked_limit` and 16 times its size. On failure `root` is left as it was and the
/// staging folder is gone.
Result<void> install_archive(std::string_view archive, const std::filesystem::path& root,
                             std::uint64_t min_unpacked_limit);

}  // namespace lorvanel::app::updater
