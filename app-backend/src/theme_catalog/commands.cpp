// The library's command bodies: list, install and delete.

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "theme_catalog/catalog.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

// Deletes every package of `theme_id` in the user themes directory; answers how many.
Result<int> delete_packages(const fs::path& dir, std::string_view theme_id) {
    // The error_code forms keep the listing from throwing; only a folder that cannot be opened is
    // reported.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail("failed to read user themes dir " + files::display(dir));
    int deleted = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        // Links are followed here, so a link to a regular file is still examined.
        if (!catalog::is_regular_file(path)) continue;
        // Succeeds only for package files; see scan_theme_dir.
        auto preview = core::theme_preview(path);
        // Packages of another id, and any that resolve outside the folder, are left alone.
        if (!preview || preview->id != theme_id || !path_is_within(path, dir)) continue;
        // A link inside the directory that points to a package inside it: the package
        // itself goes.
        const fs::path target = catalog::comparison_form(path);
        if (!catalog::is_regular_file(target)) continue;
        // The first failing unlink stops the loop; packages deleted before it stay deleted.
        if (::unlink(target.c_str()) != 0) {
            return fail("failed to delete theme package " + files::display(target) + ": " +
                        files::error_text(errno));
        }
        ++deleted;
    }
    return deleted;
}

}  // namespace

std::string retrieve_local_theme_list(const AppHandle& app) {
    return write_theme_list_json(list_local_themes(app));
}

Result<std::string> install_theme(const AppHandle& app, std::string_view content) {
    auto installed = import_theme_package(app, content);
    if (!installed) return fail(std::move(installed.error()));
    core::log::info(catalog::kCommandsLogTarget, "installed theme id=" + installed->id +
                                                     " name=" + installed->name +
                                                     " location=" + installed->location);
    return write_theme_metadata_json(*installed);
}

Result<std::string> delete_theme(const AppHandle& app, std::string_view theme_id) {
    const std::vector<ThemeMetadata> themes = list_local_themes(app);
    // The first listed theme with the id decides the checks on source and location.
    auto found = std::ranges::find(themes, theme_id, &ThemeMetadata::id);
    if (found == themes.end()) return fail("theme id `" + std::string(theme_id) + "` not found");
    if (found->source != ThemeSource::Installed) {
        return fail(
            std::string("only installed themes can be deleted (built-in themes are protected)"));
    }
    auto dir = user_themes_dir(app);
    if (!dir) return fail(std::move(dir.error()));
    // Checked on the listed location before anything is deleted.
    if (!path_is_within(found->location, *dir)) {
        return fail(std::string("refusing to delete theme outside user themes directory"));
    }

    // Every package of the id in the folder goes, not only the listed one.
    auto deleted = delete_packages(*dir, theme_id);
    if (!deleted) return fail(std::move(deleted.error()));
    // Zero means the listing and the folder disagree, such as a package removed between the two.
    if (*deleted == 0) {
        return fail("theme package missing or not a file for id `" + std::string(theme_id) + "`");
    }

    // A failure here only leaves stale files behind.
    const fs::path extracted = *dir / ".extracted";
    std::error_code ec;
    // symlink_status keeps a link named ".extracted" from being followed; every extracted package
    // is removed, whatever theme it belongs to, and errors are ignored.
    if (fs::is_directory(fs::symlink_status(extracted, ec))) fs::remove_all(extracted, ec);

    if (const auto state = app.state()) {
        state->applied_theme.with([&](std::optional<std::string>& applied) {
            // The in-memory applied id is cleared only when it names this theme.
            if (applied == theme_id) applied.reset();
        });
    }
    // Read without the lock only to skip rewriting the file when the theme is not applied.
    if (load_settings(app).appliedThemeId == theme_id) {
        // Cleared only while it still names this theme: an apply in between keeps its id.
        auto saved = update_settings(app, [&](AppSettings& settings) {
            if (settings.appliedThemeId == theme_id) settings.appliedThemeId.reset();
        });
        if (!saved) return fail(std::move(saved.error()));
    }

    core::log::info(catalog::kCommandsLogTarget,
                    "deleted installed theme id=" + std::string(theme_id));
    // The answer is the JSON text true.
    return std::string("true");
}

}  // namespace lorvanel::app
