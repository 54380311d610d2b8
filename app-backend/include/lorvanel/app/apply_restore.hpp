#pragma once
// The two commands that change the host: `apply_theme` (package, host configuration,
// DevTools, injection into every page, settings) and `restore_theme` (configuration back
// from the backup, host restarted or reached, skin removed, settings). Each step runs after
// the previous one and none is undone when a later one fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;
struct AppState;

/// What the two commands do to the host process and its pages. `real_host_steps()` are the
/// backend's and core's own operations; tests put stand-ins in their place.
struct HostSteps {
    std::function<boost::asio::awaitable<Result<std::string>>(const AppHandle&, std::uint16_t)>
        ensure_host_cdp;
    std::function<boost::asio::awaitable<Result<std::string>>(std::uint16_t,
                                                              std::optional<std::filesystem::path>)>
        restart_host_with_cdp;
    /// The request's payload and meta stay valid until the returned task ends.
    std::function<boost::asio::awaitable<Result<core::InjectReport>>(const core::InjectRequest&)>
        inject_theme;
    std::function<boost::asio::awaitable<Result<void>>(core::EarlyScriptRegistry&, std::uint16_t,
                                                       std::uint64_t, core::ListingGiveUp)>
        remove_theme_from_targets;
};

const HostSteps& real_host_steps();

/// Answers "true" or the error text. The id recorded as applied is the built theme's.
boost::asio::awaitable<Result<std::string>> apply_theme(std::shared_ptr<AppHandle> app,
                                                        std::shared_ptr<AppState> state,
                                                        std::string theme_id,
                                                        std::optional<std::string> theme_url,
                                                        const HostSteps& steps = real_host_steps());

/// Answers "true" or the error text; an unreachable host and pages that cannot be cleaned
/// are only logged.
boost::asio::awaitable<Result<std::string>> restore_theme(
    std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
    const HostSteps& steps = real_host_steps());

}  // namespace lorvanel::app
