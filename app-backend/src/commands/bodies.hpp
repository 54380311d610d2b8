#pragma once
// The bodies of the four commands that belong to no other module. Each answers the reply's
// JSON text or the error text.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {
class AppHandle;
struct AppState;
}  // namespace lorvanel::app

namespace lorvanel::app::commands {

inline constexpr std::string_view kLogTarget = "lorvanel_app_lib::commands";

/// Window then webview background, in one visit to the window; "null" also when there is
/// no main window.
boost::asio::awaitable<Result<std::string>> set_window_appearance(std::shared_ptr<AppHandle> app,
                                                                  bool dark);

std::string get_cdp_port(const AppState& state);

std::string cdp_status(const AppState& state);

/// Saves the port, stores it in both state values, then makes sure the host exposes it
/// (only logged); answers the port.
boost::asio::awaitable<Result<std::string>> set_cdp_port(std::shared_ptr<AppHandle> app,
                                                         std::shared_ptr<AppState> state,
                                                         std::uint16_t port);

}  // namespace lorvanel::app::commands
