#pragma once
// What runs before the user's first action: the setup hook that the shell calls once the
// window exists, and the startup task it spawns (the self-update flow, then the DevTools
// monitor).

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/logging.hpp"
#include "lorvanel/app/updater.hpp"

namespace lorvanel::app {

/// The log target of start-up.
inline constexpr std::string_view kStartupLogTarget = "lorvanel_app_lib";
/// The main window's background until the front end applies its appearance.
inline constexpr Rgba kStartupBackground{248, 250, 246, 255};

/// What the entry hands to the setup hook.
struct SetupValues {
    LevelFilter max_level = LevelFilter::Info;
    /// `log_filter_text()`: the variable as set, or "info (default)".
    std::string log_filter;
    /// True only in a development build.
    bool debug_assertions = false;
    /// The self-updater's configuration from the application context.
    UpdaterConfig updater;
};

/// The setup hook, on the main thread: the window's background, "Lorvanel starting", the
/// settings and the managed `AppState`, the user themes directory, and the startup task
/// spawned on the runtime. Never fails; every problem is logged.
void setup_app(std::shared_ptr<AppHandle> app, const SetupValues& values);

/// The startup task: check for an update and, when there is one, download, verify and
/// install it (never restarting the application), logging each step; then, whatever the
/// outcome, `start_cdp_monitor`.
boost::asio::awaitable<void> run_startup_task(std::shared_ptr<AppHandle> app,
                                              UpdaterConfig updater);

}  // namespace lorvanel::app
