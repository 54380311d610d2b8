#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

fs::path user_data_dir(const fs::path& home) {
    return home / "Library" / "Application Support";
}

fs::path app_data_dir(const fs::path& home) {
    return user_data_dir(home) / kAppIdentifier;
}

// The same directory as the application data directory under this layout.
fs::path app_local_data_dir(const fs::path& home) {
    return app_data_dir(home);
}

}  // namespace

Result<fs::path> state_dir(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("failed to resolve app data dir: " + home.error());
    fs::path dir = user_data_dir(*home);
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("failed to create app data dir " + files::display(dir) + ": " +
                    created.error());
    }
    return dir;
}

Result<fs::path> settings_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app data dir: " + home.error());
    fs::path dir = app_data_dir(*home);
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create app data dir: " + created.error());
    }
    return dir / "settings.json";
}

Result<fs::path> launch_log_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app data dir: " + home.error());
    return app_data_dir(*home) / "codex-launch.log";
}

Result<fs::path> user_themes_dir(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app local data dir: " + home.error());
    fs::path dir = app_local_data_dir(*home) / "themes";
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create user themes dir " + files::display(dir) + ": " + created.error());
    }
    return dir;
}

Result<fs::path> catalog_cache_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app local data dir: " + home.error());
    fs::path dir = app_local_data_dir(*home) / "cache";
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create cache dir " + files::display(dir) + ": " + created.error());
    }
    return dir / "remote-theme-index.json";
}

}  // namespace lorvanel::app
