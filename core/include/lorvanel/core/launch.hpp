#pragma once
// Starting the host application (ChatGPT.app, bundle identifier com.openai.codex) with its
// DevTools endpoint on a loopback port, quitting a running host first when it runs without
// one. The host is controlled only through `pgrep`, `pkill`, `osascript` and `mdfind`, run
// by name from `PATH`, and by spawning its executable; the asynchronous calls run the tools
// on the runtime's blocking pool, so no worker of the runtime waits for them.
//
//     auto outcome = co_await restart_host_with_cdp(9335, log_path);
//     if (!outcome) return fail(outcome.error());   // texts are meant to be shown as they are
//
// Every launch appends a header and then the host's standard output and error to the
// launch log. A host started here outlives the call and the application.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// The log target of the host launch events.
inline constexpr std::string_view kLaunchLogTarget = "lorvanel_core::launch";

/// True when `pgrep -f` finds a host process: the tool ran, exited with 0 and printed at
/// least one byte. A `pgrep` that cannot be started counts as false. Blocks the calling
/// thread while `pgrep` runs.
bool is_host_running();

/// `is_host_running` on the blocking pool, so that no runtime worker waits for `pgrep`.
boost::asio::awaitable<bool> is_host_running_async();

/// True unless a listening TCP socket can be bound to 127.0.0.1:`port` (address reuse on),
/// so a port that cannot be tested at all also reads as taken.
bool is_port_in_use(std::uint16_t port);

/// "unix:{seconds since the epoch}", 0 for a clock before the epoch.
std::string unix_time_stamp();

/// `given` when there is one, else ".lorvanel/codex-launch.log" under `HOME`, else under
/// `USERPROFILE`, else under the system's temporary directory.
std::filesystem::path effective_launch_log_path(const std::optional<std::filesystem::path>& given);

/// Quits a running host (`osascript` quit request, then `pkill -f`), waits up to 15 s for
/// it to go and launches it as `launch_host_with_cdp` does; a host that will not go is
/// launched beside anyway. Answers the launch's text. A host that could not be started
/// again keeps running: before the quit the executable is found and the port checked (free,
/// held by a DevTools endpoint, taken to be the host's own, or free within 5 s), and when
/// either fails that step's error is answered at once.
boost::asio::awaitable<Result<std::string>> restart_host_with_cdp(
    std::uint16_t port, std::optional<std::filesystem::path> launch_log);

/// Waits up to 5 s for `port` to be free, finds the host's executable, appends a header to
/// the launch log, starts the host with "--remote-debugging-address=127.0.0.1" and
/// "--remote-debugging-port={port}", its output going to the log, and waits about 35 s at
/// most for its DevTools endpoint to list pages. Answers
/// "Launched ChatGPT with --remote-debugging-port={port}".
boost::asio::awaitable<Result<std::string>> launch_host_with_cdp(
    std::uint16_t port, std::optional<std::filesystem::path> launch_log);

}  // namespace lorvanel::core
