#pragma once
// The local theme library: the built-in packages shipped with the application and the
// packages installed into the user themes directory, listed as `ThemeMetadata` records
// (one per theme id, the newest version winning). Nothing is cached: every list, import
// and delete reads the directories and the packages again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// Where a listed theme comes from.
enum class ThemeSource : std::uint8_t {
    Builtin,    ///< shipped with the application
    Installed,  ///< a package in the user themes directory
    Remote,     ///< a catalog entry without a local package
};

/// "builtin", "installed" or "remote".
std::string_view theme_source_wire_name(ThemeSource source);

/// One theme as the front end lists it, local or remote. The JSON keys are the field
/// names, in this order.
struct ThemeMetadata {
    std::string id;
    std::string name;
    /// The package file's path as `display_path` gives it.
    std::string location;
    /// A data URL.
    std::optional<std::string> previewImg;
    std::vector<std::string> previewColors;
    /// The id equals `appliedThemeId` of the settings.
    bool isApplied = false;
    ThemeSource source = ThemeSource::Installed;
    /// Always present for local themes.
    std::optional<std::uint32_t> version;
    /// The catalog's fields; null and false for local themes.
    std::optional<std::uint32_t> remoteVersion;
    bool updateAvailable = false;
    std::optional<std::string> themeUrl;

    bool operator==(const ThemeMetadata&) const = default;
};

/// Compact JSON object with all eleven keys; absent values are null.
std::string write_theme_metadata_json(const ThemeMetadata& theme);
/// Compact JSON array of such objects; "[]" when empty.
std::string write_theme_list_json(const std::vector<ThemeMetadata>& themes);

/// Extension of package files, without the dot.
inline constexpr std::string_view kThemePackageExtension = "lorvanel";

/// The source tree's themes/ directory, fixed when the backend is built. Listed as the
/// built-in themes only when the resource directory has no "themes" directory.
std::filesystem::path build_time_themes_dir();

// ---- listing ----

/// Built-in themes (from the resource directory's "themes" when it is a directory, else
/// from the build-time directory) and installed ones, `isApplied` set from the settings,
/// sorted by `local_theme_before`. Never fails: unreadable directories and files that
/// are not packages are skipped.
std::vector<ThemeMetadata> list_local_themes(const AppHandle& app);

/// Adds the packages of one directory to `entries`. An id already there is replaced by a
/// higher version, or at the same version by an installed package over a built-in one;
/// otherwise the first one seen stays. Hidden names (".…") are never listed.
void scan_theme_dir(const std::filesystem::path& dir, ThemeSource source,
                    std::map<std::string, ThemeMetadata>& entries);

/// Installed before built-in; otherwise by the names' full Unicode lower-case forms,
/// compared byte by byte (a prefix first).
bool local_theme_before(const ThemeMetadata& a, const ThemeMetadata& b);

// ---- installing ----

/// Validates package text and stores it as "{id}-{version}.lorvanel" in the user themes
/// directory, replacing the file of that name atomically, then removes every other
/// package of the same id there. Imports in the process run one at a time.
Result<ThemeMetadata> import_theme_package(const AppHandle& app, std::string_view text);

/// Deletes every package file of theme `id` in `dir` except `keep`, whatever its name
/// (hidden names included). Failures are logged, never returned.
void remove_superseded_packages(const std::filesystem::path& dir, std::string_view id,
                                const std::filesystem::path& keep);

// ---- paths ----

/// The canonical path (or the path itself when it cannot be resolved) as UTF-8 text with
/// invalid bytes replaced and without a Windows verbatim prefix.
std::string display_path(const std::filesystem::path& path);

/// "\\?\UNC\server\x" → "\\server\x"; "\\?\C:\x" and "//?/C:/x" lose the first four
/// characters; anything else is returned unchanged.
std::string strip_verbatim_prefix(std::string_view text);

/// True when `path` is `dir` or lies below it, both compared in canonical form (each the
/// path itself when it cannot be resolved), component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// ---- command bodies ----
// Each answers the reply's JSON text or the error text.

/// The JSON array of `list_local_themes`; never an error.
std::string retrieve_local_theme_list(const AppHandle& app);

/// Imports `content` and answers the installed theme's record.
Result<std::string> install_theme(const AppHandle& app, std::string_view content);

/// Deletes every installed package of the theme and clears `appliedThemeId` when it names
/// the theme; answers "true". Built-in themes and packages outside the user themes
/// directory are refused.
Result<std::string> delete_theme(const AppHandle& app, std::string_view theme_id);

}  // namespace lorvanel::app
