#pragma once
// The user's settings (`settings.json`), the application's directories and the managed
// state. Nothing here logs; callers decide what to log.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lorvanel/core/locked.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

inline constexpr std::uint16_t kDefaultCdpPort = 9335;
/// Ports below this one are refused on save and read as the default.
inline constexpr std::uint16_t kMinCdpPort = 1024;

struct AppSettings {
    std::uint16_t cdpPort = kDefaultCdpPort;
    std::optional<std::string> appliedThemeId;
    bool operator==(const AppSettings&) const = default;
};

/// Reads `settings.json` afresh. Never fails: a missing, unreadable or invalid file reads
/// as the defaults; a port below 1024 reads as 9335 with the applied theme kept. Creates
/// the application data directory, never the file.
AppSettings load_settings(const AppHandle& app);

/// Replaces `settings.json` with the pretty-printed record, atomically (a temporary file
/// in the same directory renamed over it). A port below 1024 fails with
/// "invalid CDP port {} (allowed 1024–65535)" before anything is touched; a failed write
/// leaves the previous file as it was.
Result<void> save_settings(const AppHandle& app, const AppSettings& settings);

/// Load, change, save under the process-wide settings lock, so that concurrent updates
/// of different fields do not undo each other. Returns the saved record.
Result<AppSettings> update_settings(const AppHandle& app,
                                    const std::function<void(AppSettings&)>& change);

/// `update_settings` that sets `appliedThemeId` (none clears it).
Result<void> save_applied_theme_id(const AppHandle& app, std::optional<std::string> id);

// ---- directories ----
// Paths follow the platform's layout (`app_dirs`, app_handle.hpp); on Linux:
//   $XDG_DATA_HOME (~/.local/share)                     user data dir (`state_dir`)
//   $XDG_DATA_HOME/com.lorvanel.lrv                     app data and local-data dir
//   $XDG_DATA_HOME/com.lorvanel.lrv/themes              user themes
//   $XDG_DATA_HOME/com.lorvanel.lrv/cache               caches
// and on macOS the same below ~/Library/Application Support. Each operation creates
// (with missing parents) only what its note says.

/// `settings.json`; creates the application data directory.
Result<std::filesystem::path> settings_path(const AppHandle& app);
/// The user data directory itself; creates it.
Result<std::filesystem::path> state_dir(const AppHandle& app);
/// `codex-launch.log` in the application data directory; creates nothing.
Result<std::filesystem::path> launch_log_path(const AppHandle& app);
/// The user themes directory; creates it.
Result<std::filesystem::path> user_themes_dir(const AppHandle& app);
/// `remote-theme-index.json` in the cache directory; creates the cache directory.
Result<std::filesystem::path> catalog_cache_path(const AppHandle& app);

// ---- managed state ----

struct CdpTargetInfo {
    std::string id;
    std::string title;
    std::string url;
    bool operator==(const CdpTargetInfo&) const = default;
};

struct CdpServerStatus {
    bool connected = false;
    std::uint16_t port = kDefaultCdpPort;
    std::size_t targetCount = 0;
    std::vector<CdpTargetInfo> targets;
    std::string message;
    bool operator==(const CdpServerStatus&) const = default;
};

/// Not connected, no targets, "Starting CDP monitor…": the status before the first probe,
/// and (with port 9335) what a broken status lock reads as.
CdpServerStatus starting_cdp_status(std::uint16_t port);

class ThemeChanges;

}  // namespace lorvanel::app

namespace lorvanel::core {
class EarlyScriptRegistry;
}  // namespace lorvanel::core

namespace lorvanel::app {

/// Registered once by the setup hook. The locks are independent and never held together,
/// and none is held across a wait or I/O.
struct AppState {
    explicit AppState(std::uint16_t port, std::optional<std::string> applied_theme = {});

    core::Locked<CdpServerStatus> status;
    core::Locked<std::uint16_t> cdp_port;
    /// The theme on the host as the commands that change it last left it (read from
    /// `settings.json` at start-up, then set by apply, restore and delete even when their
    /// save fails): what the keeper keeps.
    core::Locked<std::optional<std::string>> applied_theme;
    /// The turns of the commands that change the theme and of its keeping
    /// (theme_changes.hpp).
    std::shared_ptr<ThemeChanges> theme_changes;
    /// The early scripts that this process registered in the host's pages, with the
    /// sessions they live in; injection, removal and the keeper share them.
    std::shared_ptr<core::EarlyScriptRegistry> early_scripts;
};

/// The applied theme as `AppState` holds it; none when its lock is broken.
std::optional<std::string> current_applied_theme(const AppState& state);

/// The DevTools port; 9335 when its lock is broken.
std::uint16_t current_cdp_port(const AppState& state);
/// A copy of the status; `starting_cdp_status(9335)` when its lock is broken.
CdpServerStatus current_cdp_status(const AppState& state);

}  // namespace lorvanel::app
