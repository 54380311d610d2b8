/*
 * Command bodies for the main window's background, reading the CDP port and status, and changing
 * the CDP port. set_cdp_port first validates the port, saves it to the settings and updates the
 * in-memory port and status. Only then does it take a command turn and ensure the host exposes CDP
 * on the new port.
 */
#include "commands/bodies.hpp"

#include <utility>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/cdp_monitor.hpp"
#include "lorvanel/app/codex_launch.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_changes.hpp"
#include "lorvanel/core/log.hpp"

namespace lorvanel::app::commands {
namespace {

namespace log = lorvanel::core::log;

constexpr Rgba kDarkBackground{28, 33, 32, 255};
constexpr Rgba kLightBackground{248, 250, 246, 255};

}  // namespace

boost::asio::awaitable<Result<std::string>> set_window_appearance(std::shared_ptr<AppHandle> app,
                                                                  bool dark) {
    auto setting = app->set_main_background(dark ? kDarkBackground : kLightBackground);
    auto set = co_await std::move(setting);
    if (!set) co_return fail(std::move(set.error()));
    // Success returns the JSON text "null".
    co_return std::string("null");
}

std::string get_cdp_port(const AppState& state) {
    return std::to_string(current_cdp_port(state));
}

std::string cdp_status(const AppState& state) {
    return write_cdp_status_json(current_cdp_status(state));
}

boost::asio::awaitable<Result<std::string>> set_cdp_port(std::shared_ptr<AppHandle> app,
                                                         std::shared_ptr<AppState> state,
                                                         std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    // Only the lower bound is checked, since a uint16_t cannot exceed 65535.
    if (port < kMinCdpPort) co_return fail("invalid port " + port_text + " (use 1024–65535)");

    // The save comes before any state change, so a failed save leaves the running port and status
    // as they were.
    auto saved = update_settings(*app, [&](AppSettings& settings) { settings.cdpPort = port; });
    if (!saved) co_return fail(std::move(saved.error()));

    state->cdp_port.set(port);
    // The other fields describe the last probe until the next one.
    state->status.with([&](CdpServerStatus& status) { status.port = port; });

    // The host may be quit and started again: not in the middle of another command's.
    auto entering = command_turn(state);
    // The turn is taken only after the save and state updates, so those do not wait behind other
    // commands.
    const auto turn = co_await std::move(entering);
    auto ensuring = ensure_host_cdp(*app, port);
    auto ensured = co_await std::move(ensuring);
    // A failed ensure is only logged: the port is already saved, so the command still returns the
    // port text.
    if (ensured) {
        log::info(kLogTarget, *ensured);
    } else {
        log::warn(kLogTarget, "ensure Codex on port " + port_text + ": " + ensured.error());
    }
    co_return port_text;
}

}  // namespace lorvanel::app::commands
