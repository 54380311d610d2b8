/*
 * Builds the app's data file and folder paths from the home directory the AppHandle resolves,
 * under the folders app_dirs names. The folder-returning and cache paths create their folder first
 * through created_dir; launch_log_path creates nothing.
 */
#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

/// `dir`, created with its missing parents; a failure reads "{failure}: {cause}".
Result<fs::path> created_dir(fs::path dir, const std::string& failure) {
    if (auto created = files::create_dir_all(dir); !created) {
        return fail(failure + ": " + created.error());
    }
    return dir;
}

}  // namespace

Result<fs::path> state_dir(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("failed to resolve app data dir: " + home.error());
    const fs::path dir = app_dirs(*home).user_data;
    return created_dir(dir, "failed to create app data dir " + files::display(dir));
}

Result<fs::path> settings_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app data dir: " + home.error());
    // The create error passes back as it is, prefixed only by the short failure text.
    auto dir = created_dir(app_dirs(*home).app_data, "create app data dir");
    if (!dir) return dir;
    return *dir / "settings.json";
}

Result<fs::path> launch_log_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app data dir: " + home.error());
    // Unlike settings_path, the app data folder is not created here.
    return app_dirs(*home).app_data / "codex-launch.log";
}

Result<fs::path> user_themes_dir(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app local data dir: " + home.error());
    const fs::path dir = app_dirs(*home).app_local_data / "themes";
    return created_dir(dir, "create user themes dir " + files::display(dir));
}

Result<fs::path> catalog_cache_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app local data dir: " + home.error());
    const fs::path dir = app_dirs(*home).app_local_data / "cache";
    // Only the cache folder is created; the index file itself is left to the caller.
    auto created = created_dir(dir, "create cache dir " + files::display(dir));
    if (!created) return created;
    return dir / "remote-theme-index.json";
}

}  // namespace lorvanel::app
