/*
 * Makes sure the host exposes a CDP endpoint on a given port, and reports how. A short page-target
 * listing is tried first, and if it succeeds nothing is started. If it fails, the code checks
 * whether the host process is running: a running host is restarted with remote debugging, and an
 * absent one is launched with it. The public entry reads the launch log path from the app handle
 * before the coroutine starts, so the coroutine only carries that path.
 */
#include "lorvanel/app/codex_launch.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/launch.hpp"
#include "lorvanel/core/log.hpp"

namespace lorvanel::app {
namespace {

namespace core = lorvanel::core;
using boost::asio::awaitable;

// Timeout in milliseconds for the first listing; when no endpoint answers, the restart or launch
// path starts after this wait.
constexpr std::uint64_t kProbeMs = 1500;

awaitable<Result<std::string>> ensure_with_log(std::uint16_t port,
                                               std::optional<std::filesystem::path> launch_log) {
    auto probing = core::list_page_targets(port, kProbeMs);
    // Any successful listing counts as an endpoint already exposed, whatever targets it returns.
    if (auto targets = co_await std::move(probing); targets) {
        co_return "Codex already exposing CDP on port " + std::to_string(port);
    }
    // This is reached only after the probe failed, so a running host here lacks CDP on this port
    // and is restarted rather than launched a second time.
    if (co_await core::is_host_running_async()) {
        core::log::info(core::kLaunchLogTarget, "ChatGPT is running without CDP on " +
                                                    std::to_string(port) +
                                                    "; restarting with remote debugging");
        auto restarting = core::restart_host_with_cdp(port, std::move(launch_log));
        co_return co_await std::move(restarting);
    }
    core::log::info(core::kLaunchLogTarget,
                    "Opening ChatGPT with remote debugging on port " + std::to_string(port));
    auto launching = core::launch_host_with_cdp(port, std::move(launch_log));
    co_return co_await std::move(launching);
}

}  // namespace

awaitable<Result<std::string>> ensure_host_cdp(const AppHandle& app, std::uint16_t port) {
    // Resolved here, while `app` is certainly alive; the task only carries the path.
    std::optional<std::filesystem::path> launch_log;
    // With no log path, launch_log stays nullopt and the core launch calls get nothing to write
    // to.
    if (auto path = launch_log_path(app)) launch_log = std::move(*path);
    return ensure_with_log(port, std::move(launch_log));
}

}  // namespace lorvanel::app
