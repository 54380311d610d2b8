/*
 * Applies a theme to the host, or restores the host's own look; each command first takes a command
 * turn on the shared state. Applying resolves the package (the local library first, else a
 * download from the given URL) and builds it off the async workers. It then writes the host's
 * appearance config with a backup, makes sure the CDP endpoint is reachable, injects the payload
 * into the pages and records the applied id. Restoring puts back the config, restarts or
 * re-ensures the host, removes the theme from the pages and clears the recorded id. Every host
 * action goes through a HostSteps table, which real_host_steps binds to the core functions.
 */
#include "lorvanel/app/apply_restore.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/codex_launch.hpp"
#include "lorvanel/app/host_config.hpp"
#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/app/theme_changes.hpp"
#include "lorvanel/core/launch.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace core = lorvanel::core;
namespace log = lorvanel::core::log;

constexpr std::string_view kLogTarget = "lorvanel_app_lib::commands";
constexpr std::string_view kCatalogLogTarget = "lorvanel_app_lib::theme_catalog";
// Page wait in milliseconds for both injection and removal: 120'000 ms is two minutes.
constexpr std::uint64_t kPageTimeoutMs = 120'000;
// File name of the backup handed to apply_host_appearance, placed inside the app's state
// directory.
constexpr std::string_view kBackupName = "config.before.toml";

// The error_code overload is used, so a missing or unreadable path reads as false instead of
// throwing.
bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

/// The library's package for `theme_id`, else the downloaded one.
asio::awaitable<Result<fs::path>> resolve_package(std::shared_ptr<AppHandle> app,
                                                  const std::string& theme_id,
                                                  const std::optional<std::string>& theme_url) {
    // The lambda captures by reference, which holds because this coroutine awaits the result
    // before `app` or anything else in its frame can go away.
    auto listing = core::run_blocking([&] { return list_local_themes(*app); });
    const std::vector<ThemeMetadata> themes = co_await std::move(listing);
    // Only the first entry with a matching id is considered. If its location is empty or is no
    // longer a regular file, the code falls through to the download.
    auto found = std::ranges::find(themes, theme_id, &ThemeMetadata::id);
    if (found != themes.end() && !found->location.empty() && names_regular_file(found->location)) {
        co_return fs::path(found->location);
    }

    // A URL made only of whitespace trims to empty and is treated as absent, giving the "not
    // installed" error.
    const std::string_view url = theme_url ? core::text::trim(*theme_url) : std::string_view();
    if (url.empty()) {
        co_return fail("theme `" + theme_id +
                       "` is not installed and no theme_url was provided to download it");
    }
    auto downloading = download_theme_package(app, std::string(url));
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return fail(std::move(downloaded.error()));
    // A mismatched id is only logged; the downloaded package is still returned and used.
    if (downloaded->id != theme_id) {
        log::warn(kCatalogLogTarget, "downloaded package id differs from requested theme_id",
                  {{"expected", theme_id}, {"got", downloaded->id}});
    }
    co_return fs::path(downloaded->location);
}

// The regular-file check comes first, so a missing path reports "not a file" rather than an
// invalid-package message.
Result<core::BuiltTheme> build_package(const fs::path& package) {
    if (!names_regular_file(package)) {
        return fail("theme package path is not a file: " + files::display(package));
    }
    if (!core::is_theme_package_file(package)) {
        return fail("file is not a valid theme package (JSON with format lorvanel): " +
                    files::display(package));
    }
    return core::build_theme(package);
}

/// The package found or downloaded, checked and built.
asio::awaitable<Result<core::BuiltTheme>> load_theme(std::shared_ptr<AppHandle> app,
                                                     const std::string& theme_id,
                                                     const std::optional<std::string>& theme_url) {
    auto resolving = resolve_package(app, theme_id, theme_url);
    auto package = co_await std::move(resolving);
    if (!package) co_return fail(std::move(package.error()));
    const fs::path& path = *package;
    // `path` refers into `package`, which stays alive in this frame until the awaited build
    // finishes.
    auto building = core::run_blocking([&] { return build_package(path); });
    co_return co_await std::move(building);
}

// On success, the message from ensure_host_cdp is logged. On failure, that message is wrapped with
// the port and a hint to open the host with remote debugging.
asio::awaitable<Result<void>> reach_host(const HostSteps& steps, const AppHandle& app,
                                         std::uint16_t port) {
    auto ensuring = steps.ensure_host_cdp(app, port);
    auto ensured = co_await std::move(ensuring);
    if (!ensured) {
        co_return fail("could not reach Codex CDP on port " + std::to_string(port) + ": " +
                       ensured.error() + ". Open Codex/ChatGPT with remote debugging, then retry.");
    }
    log::info(kLogTarget, *ensured);
    co_return Result<void>{};
}

// If the state directory cannot be resolved, this returns before apply_host_appearance, so the
// host config is left untouched.
Result<HostConfigOutcome> write_host_appearance(const AppHandle& app,
                                                const core::BuiltTheme& theme) {
    const fs::path config = host_config_path();
    auto dir = state_dir(app);
    if (!dir) return fail(std::move(dir.error()));
    auto outcome = apply_host_appearance(theme, config, *dir / kBackupName);
    if (!outcome) return fail(std::move(outcome.error()));
    log::info(kLogTarget, "theme-tool apply ok",
              {{"theme", outcome->theme},
               {"applied", outcome->applied},
               {"config", outcome->config},
               {"backup", outcome->backup},
               {"appearance_theme_changed", outcome->appearance_theme_changed},
               {"config_changed", outcome->config_changed}});
    return outcome;
}

/// What the injection needs of a built theme; the theme itself (with every image) can go
/// before the pages are waited on.
struct InjectInput {
    std::string theme_id;
    core::ResolvedThemeMeta meta;
    // Kept as a Result so that a payload build error surfaces in inject, after the host has
    // already been configured and reached.
    Result<std::string> payload;
};

// The theme is taken by value, so the moved-in theme and its images are freed when this returns;
// only the id, meta and payload remain.
InjectInput inject_input(core::BuiltTheme theme) {
    return InjectInput{
        .theme_id = theme.id,
        .meta = core::resolve_theme_meta(theme),
        .payload = core::build_apply_payload(theme),
    };
}

/// Everything before the pages: the theme built, the host configured and reached. The
/// built theme (with every image) ends with this step; only the payload goes on.
asio::awaitable<Result<InjectInput>> prepare_host(std::shared_ptr<AppHandle> app,
                                                  const AppState& state,
                                                  const std::string& theme_id,
                                                  const std::optional<std::string>& theme_url,
                                                  const HostSteps& steps) {
    // The build runs before the config write, so a bad or missing package fails without touching
    // the host's config.
    auto loading = load_theme(app, theme_id, theme_url);
    auto built = co_await std::move(loading);
    if (!built) co_return fail(std::move(built.error()));

    if (auto configured = write_host_appearance(*app, *built); !configured) {
        co_return fail(std::move(configured.error()));
    }

    auto reaching = reach_host(steps, *app, current_cdp_port(state));
    if (auto reached = co_await std::move(reaching); !reached) {
        co_return fail(std::move(reached.error()));
    }
    // Seconds of work for a large theme: off the workers, like the build.
    core::BuiltTheme& theme = *built;
    // The theme is moved into inject_input, which leaves `built` in a moved-from state for the
    // rest of this frame.
    auto assembling = core::run_blocking([&] { return inject_input(std::move(theme)); });
    co_return co_await std::move(assembling);
}

asio::awaitable<Result<void>> inject(const HostSteps& steps, AppState& state,
                                     const InjectInput& input) {
    // A payload build error is reported only here, after the config has been written and the host
    // reached.
    if (!input.payload) co_return fail(input.payload.error());
    const core::InjectRequest request{
        .timeout_ms = kPageTimeoutMs,
        .port = current_cdp_port(state),
        .payload = *input.payload,
        .meta = input.meta,
        .early_scripts = *state.early_scripts,
    };
    auto injecting = steps.inject_theme(request);
    auto report = co_await std::move(injecting);
    if (!report) co_return fail(std::move(report.error()));
    co_return Result<void>{};
}

/// Whether the removal stops looking for the pages after a failed listing attempt: at once
/// when the host could not be started again, else when nothing listens on the port and no
/// host runs that could open it.
asio::awaitable<bool> stop_looking_for_pages(bool restart_failed, bool refused) {
    // If the restart failed, give up at once. A non-refused failure keeps looking. A refused
    // connection keeps looking only while a host runs, since it may still open the port.
    if (restart_failed) co_return true;
    if (!refused) co_return false;
    auto probing = core::is_host_running_async();
    const bool running = co_await std::move(probing);
    co_return !running;
}

/// The theme now on the host: for the keeper at once, then in `settings.json`. The keeper
/// follows the state even when the save fails, since the pages are as the command left them.
Result<void> record_applied(const AppHandle& app, AppState& state, std::optional<std::string> id) {
    state.applied_theme.set(id);
    // state.applied_theme.set(id) must read `id` before this lambda moves it into the settings, so
    // the order of the two steps matters.
    auto saved = update_settings(
        app, [&](AppSettings& settings) { settings.appliedThemeId = std::move(id); });
    if (!saved) return fail(std::move(saved.error()));
    return {};
}

}  // namespace

// A function-local static: it is built on the first call and the same table is returned each time.
// Each entry forwards straight to its core or app function.
const HostSteps& real_host_steps() {
    static const HostSteps steps{
        .ensure_host_cdp = [](const AppHandle& app,
                              std::uint16_t port) { return ensure_host_cdp(app, port); },
        .restart_host_with_cdp =
            [](std::uint16_t port, std::optional<fs::path> launch_log) {
                return core::restart_host_with_cdp(port, std::move(launch_log));
            },
        .inject_theme =
            [](const core::InjectRequest& request) { return core::inject_theme(request); },
        .remove_theme_from_targets =
            [](core::EarlyScriptRegistry& early_scripts, std::uint16_t port,
               std::uint64_t timeout_ms, core::ListingGiveUp give_up) {
                return core::remove_theme_from_targets(early_scripts, port, timeout_ms,
                                                       std::move(give_up));
            },
    };
    return steps;
}

asio::awaitable<Result<std::string>> apply_theme(std::shared_ptr<AppHandle> app,
                                                 std::shared_ptr<AppState> state,
                                                 std::string theme_id,
                                                 std::optional<std::string> theme_url,
                                                 const HostSteps& steps) {
    // After the commands before it, and the page a keeping run is on; the keeping waits
    // while this runs.
    auto entering = command_turn(state);
    // The turn is kept as a local, so it lives until the command returns, across every await
    // below.
    const auto turn = co_await std::move(entering);
    auto preparing = prepare_host(app, *state, theme_id, theme_url, steps);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return fail(std::move(prepared.error()));
    const InjectInput& input = *prepared;

    auto injecting = inject(steps, *state, input);
    if (auto injected = co_await std::move(injecting); !injected) {
        log::error(kLogTarget, "CDP inject failed: " + injected.error());
        // Nothing undoes the config write, so the message says the config was applied even though
        // the injection failed.
        co_return fail("config applied for `" + input.theme_id +
                       "`, but Codex skin inject failed: " + injected.error());
    }

    // The applied id is recorded only after the injection succeeded.
    if (auto saved = record_applied(*app, *state, input.theme_id); !saved) {
        co_return fail(std::move(saved.error()));
    }
    log::info(kLogTarget, "theme apply complete", {{"id", input.theme_id}});
    // The result is the JSON text "true".
    co_return std::string("true");
}

asio::awaitable<Result<std::string>> restore_theme(std::shared_ptr<AppHandle> app,
                                                   std::shared_ptr<AppState> state,
                                                   const HostSteps& steps) {
    auto entering = command_turn(state);
    const auto turn = co_await std::move(entering);
    // If the config restore fails, this returns before any host restart or page removal.
    auto restored = restore_host_config(*app);
    if (!restored) co_return fail(std::move(restored.error()));
    log::info(kLogTarget, "theme-tool restore ok",
              {{"config", restored->config},
               {"backup", restored->backup},
               {"appearance_changed", restored->appearance_changed}});

    // A failed restart still takes the theme off the pages and out of the settings: the
    // user is told that the host's own look waits for a restart, not left themed.
    std::optional<std::string> restart_failure;
    const std::uint16_t host_port = current_cdp_port(*state);
    // When the appearance changed, the host is restarted so it reads the restored config.
    // Otherwise the endpoint is only ensured, and an ensure failure is just a warning before
    // removal is tried.
    if (restored->appearance_changed) {
        std::optional<fs::path> launch_log;
        if (auto path = launch_log_path(*app)) launch_log = std::move(*path);
        auto restarting = steps.restart_host_with_cdp(host_port, std::move(launch_log));
        auto restarted = co_await std::move(restarting);
        if (restarted) {
            log::info(kLogTarget, *restarted);
        } else {
            restart_failure =
                "config restored, but Codex restart failed (appearance may not update until "
                "restart): " +
                restarted.error();
        }
    } else {
        auto ensuring = steps.ensure_host_cdp(*app, host_port);
        auto ensured = co_await std::move(ensuring);
        if (ensured) {
            log::info(kLogTarget, *ensured);
        } else {
            log::warn(kLogTarget, "ensure Codex for restore remove: " + ensured.error());
        }
    }

    const std::uint16_t page_port = current_cdp_port(*state);
    const bool restart_failed = restart_failure.has_value();
    // restart_failed is captured by value, so the callback the removal holds does not depend on
    // this frame's locals.
    core::ListingGiveUp give_up = [restart_failed](const core::ListingFailure& failure) {
        return stop_looking_for_pages(restart_failed, failure.refused);
    };
    auto removing = steps.remove_theme_from_targets(*state->early_scripts, page_port,
                                                    kPageTimeoutMs, std::move(give_up));
    auto removed = co_await std::move(removing);
    // A failed removal is only logged; the recorded id is still cleared below.
    if (!removed) log::warn(kLogTarget, "CDP remove after restore: " + removed.error());

    // The recorded id is cleared even when the restart or removal failed.
    if (auto saved = record_applied(*app, *state, std::nullopt); !saved) {
        co_return fail(std::move(saved.error()));
    }
    // The restart failure is reported only after the pages and settings were cleaned up.
    if (restart_failure) co_return fail(std::move(*restart_failure));
    co_return std::string("true");
}

}  // namespace lorvanel::app
