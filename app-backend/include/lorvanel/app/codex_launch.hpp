#pragma once
// Making sure the host application exposes its DevTools endpoint before the backend talks
// to it: probe the port, and start or restart the host with remote debugging when nothing
// answers. The host's output goes to the application's launch log.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// "Codex already exposing CDP on port {port}" when the port lists the host's pages within
/// 1.5 s; otherwise what restarting a running host, or launching it, answers (errors
/// unchanged). The launch log is `launch_log_path(app)`, or the core's fallback when that
/// fails. `app` is used only during the call itself, not by the returned task.
boost::asio::awaitable<Result<std::string>> ensure_host_cdp(const AppHandle& app,
                                                            std::uint16_t port);

}  // namespace lorvanel::app
