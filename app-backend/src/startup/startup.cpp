/*
 * Runs the app's start. setup_app sets the window background, logs the start values, loads the
 * settings into a new managed AppState, makes sure the user themes folder exists and then spawns
 * run_startup_task. That task runs the update check, download and install to their end and only
 * afterwards starts the CDP monitor, so the monitor starts after the update flow whether it
 * succeeded, failed or threw.
 */
#include "lorvanel/app/startup.hpp"

#include "lorvanel/app/cdp_monitor.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = kStartupLogTarget;

// Check, then download and install when a newer release exists; every outcome is logged.
boost::asio::awaitable<void> run_update_flow(UpdaterConfig config) {
    log::info(kTarget, "updater: checking for updates…");
    // A client that cannot be built ends the flow with a warning; no check is made.
    auto updater = Updater::build(std::move(config));
    if (!updater) {
        log::warn(kTarget, "updater: failed to create updater client: " + updater.error());
        co_return;
    }
    // Three outcomes: an error, an empty offer meaning already up to date, or an offer to install.
    auto offer = co_await updater->check();
    if (!offer) {
        log::warn(kTarget, "updater: check failed: " + offer.error());
        co_return;
    }
    if (!*offer) {
        log::info(kTarget, "updater: no update available (already up to date)");
        co_return;
    }
    const UpdateOffer& update = **offer;
    log::info(kTarget, "updater: update available",
              {{"current", update.current_version},
               {"latest", update.version},
               {"target", update.target},
               {"url", update.download_url}});
    // Notes that are missing or only whitespace are not logged.
    if (update.notes && !core::text::trim(*update.notes).empty()) {
        log::info(kTarget, "updater: release notes:\n" + *update.notes);
    }

    DownloadProgressLog progress;  // copies share one counter
    // Mutable because each call changes the lambda's own copy of the progress log.
    auto on_chunk = [progress](std::uint64_t length, std::optional<std::uint64_t> total) mutable {
        progress.on_chunk(length, total);
    };
    auto on_finish = [progress] { progress.on_finish(); };
    auto installed =
        co_await updater->download_and_install(update, std::move(on_chunk), std::move(on_finish));
    if (installed) {
        log::info(kTarget, "updater: install complete — restart the app to run the new version",
                  {{"version", *installed}});
    } else {
        log::error(kTarget, "updater: download/install failed: " + installed.error());
    }
}

}  // namespace

void setup_app(std::shared_ptr<AppHandle> app, const SetupValues& values) {
    // Without the window nothing is set; a failure is ignored.
    (void)app->set_main_background_on_main_thread(kStartupBackground);

    log::info(kTarget, "Lorvanel starting",
              {{"log_filter", values.log_filter},
               {"max_level", level_filter_name(values.max_level)},
               {"debug_assertions", values.debug_assertions}});

    auto settings = load_settings(*app);
    // The settings already hold the default port in place of one below the minimum, as
    // load_settings replaces it.
    app->manage(std::make_shared<AppState>(settings.cdpPort, settings.appliedThemeId));
    log::debug(kTarget, "CDP port from settings: " + std::to_string(settings.cdpPort));

    // A missing themes folder only warns; the start goes on.
    if (auto themes = user_themes_dir(*app); !themes) {
        log::warn(kTarget, "user themes dir: " + themes.error());
    }

    // The handle moves into the task, and setup_app returns without waiting for it.
    core::spawn(run_startup_task(std::move(app), values.updater), kTarget);
}

boost::asio::awaitable<void> run_startup_task(std::shared_ptr<AppHandle> app,
                                              UpdaterConfig updater) {
    // The monitor starts whatever the update did; an exception out of the flow (memory
    // for a large archive, a failing folder listing) is one more failed install.
    try {
        co_await run_update_flow(std::move(updater));
    } catch (...) {
        log::error(kTarget, "updater: download/install failed: " +
                                core::describe_exception(std::current_exception()));
    }
    // Reached after every outcome of the update flow, thrown ones included.
    start_cdp_monitor(std::move(app));
}

}  // namespace lorvanel::app
