// Listing the built-in and installed packages.

#include <algorithm>
#include <system_error>

#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package_reads.hpp"
#include "lorvanel/core/text.hpp"
#include "theme_catalog/catalog.hpp"

#ifndef LORVANEL_BUILD_TIME_THEMES_DIR
#error "the build sets LORVANEL_BUILD_TIME_THEMES_DIR to the source tree's themes/"
#endif

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Names that are not UTF-8 are never taken as hidden.
bool is_hidden_name(const fs::path& path) {
    const fs::path name = path.filename();
    return core::text::is_valid_utf8(name.native()) && name.native().starts_with('.');
}

bool replaces(const ThemeMetadata& candidate, const ThemeMetadata& held) {
    const std::uint32_t new_version = candidate.version.value_or(0);
    const std::uint32_t old_version = held.version.value_or(0);
    if (new_version != old_version) return new_version > old_version;
    return candidate.source == ThemeSource::Installed && held.source == ThemeSource::Builtin;
}

}  // namespace

fs::path build_time_themes_dir() {
    return fs::path(LORVANEL_BUILD_TIME_THEMES_DIR);
}

void scan_theme_dir(const fs::path& dir, ThemeSource source,
                    std::map<std::string, ThemeMetadata>& entries) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    // A failed step ends the listing: the directory stream cannot go on past it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (is_hidden_name(path) || !catalog::is_regular_file(path)) continue;
        // A preview succeeds only for a package file, so the package check is needed only
        // to tell a failed preview from a file that is no package: each package is read
        // once instead of twice.
        auto preview = core::theme_preview(path);
        if (!preview) {
            if (core::is_theme_package_file(path)) {
                core::log::warn(catalog::kLogTarget,
                                "skip package " + files::display(path) + ": " + preview.error());
            }
            continue;
        }
        ThemeMetadata entry = catalog::local_entry(*preview, path, source);
        auto held = entries.find(entry.id);
        if (held == entries.end()) {
            std::string id = entry.id;
            entries.emplace(std::move(id), std::move(entry));
        } else if (replaces(entry, held->second)) {
            held->second = std::move(entry);
        }
    }
}

std::vector<ThemeMetadata> list_local_themes(const AppHandle& app) {
    std::map<std::string, ThemeMetadata> entries;
    // Every package is read whole, one after the other, and only its summary kept.
    const core::PackageReadRun reads;

    // Built-in themes come from one directory only: the resources when they have one.
    std::optional<fs::path> builtin;
    if (auto resources = app.resource_dir(); resources && is_dir(*resources / "themes")) {
        builtin = *resources / "themes";
    } else if (is_dir(build_time_themes_dir())) {
        builtin = build_time_themes_dir();
    }
    if (builtin) scan_theme_dir(*builtin, ThemeSource::Builtin, entries);

    if (auto user_dir = user_themes_dir(app)) {
        scan_theme_dir(*user_dir, ThemeSource::Installed, entries);
    } else {
        core::log::warn(catalog::kLogTarget, "user themes dir unavailable: " + user_dir.error());
    }

    const AppSettings settings = load_settings(app);
    std::vector<ThemeMetadata> themes;
    themes.reserve(entries.size());
    for (auto& [id, entry] : entries) {
        entry.isApplied = settings.appliedThemeId == id;
        themes.push_back(std::move(entry));
    }
    std::ranges::stable_sort(themes, local_theme_before);
    return themes;
}

}  // namespace lorvanel::app
