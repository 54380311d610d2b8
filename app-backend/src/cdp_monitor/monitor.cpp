/*
 * Polls the DevTools port every two seconds for the life of the application. Each probe lists the
 * page targets within 1200 ms, turns the outcome into a `CdpServerStatus`, stores a copy in the
 * managed `AppState` when there is one, and emits it as the "cdp-status" event. When the probe
 * listed pages, they go to a `ThemeKeeper` that runs as a task of its own. `probe_cdp_status` runs
 * a single probe without the loop or the keeper.
 */
#include "lorvanel/app/cdp_monitor.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/theme_keeper.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace core = lorvanel::core;

constexpr std::string_view kLogTarget = "lorvanel_app_lib::cdp_monitor";
constexpr std::uint64_t kProbeBudgetMs = 1200;
constexpr auto kPause = std::chrono::seconds(2);
constexpr std::string_view kEvent = "cdp-status";
constexpr std::string_view kReachable = "Codex CDP reachable";

// On a listing error only the port and the error text are set, and the other fields keep their
// defaults. On success the target strings are moved out of `listed`.
CdpServerStatus status_from(std::uint16_t port, Result<std::vector<core::CdpTarget>> listed) {
    CdpServerStatus status;
    status.port = port;
    if (!listed) {
        status.message = std::move(listed.error());
        return status;
    }
    status.connected = true;
    status.targetCount = listed->size();
    status.targets.reserve(listed->size());
    for (auto& target : *listed) {
        status.targets.push_back(CdpTargetInfo{
            .id = std::move(target.id),
            .title = std::move(target.title),
            .url = std::move(target.url),
        });
    }
    status.message = kReachable;
    return status;
}

/// One probe: stores and announces the status; the pages it listed, if any.
asio::awaitable<std::pair<std::uint16_t, std::vector<core::CdpTarget>>> probe_and_announce(
    std::shared_ptr<AppHandle> app) {
    const std::shared_ptr<AppState> state = app->state();
    // Without a managed state, the default port is probed.
    const std::uint16_t port = state ? current_cdp_port(*state) : kDefaultCdpPort;

    auto listing = core::list_page_targets(port, kProbeBudgetMs);
    auto listed = co_await std::move(listing);
    std::vector<core::CdpTarget> pages;
    // The pages are copied here because `status_from` below moves the strings out of `listed`.
    if (listed) pages = *listed;
    CdpServerStatus status = status_from(port, std::move(listed));

    if (state) {
        // The held status is replaced as a whole inside `with`, so a reader never sees one probe's
        // fields mixed with another's.
        state->status.with([&](CdpServerStatus& held) {
            held = CdpServerStatus{
                .connected = status.connected,
                .port = status.port,
                .targetCount = status.targetCount,
                .targets = clone_target_infos(status.targets),
                .message = status.message,
            };
        });
    }
    // Nobody to tell when the page is gone; the next probe tries again.
    (void)app->emit(kEvent, write_cdp_status_json(status));
    // The pages go back to the loop and not to the keeper directly, so a single probe from
    // `probe_cdp_status` never starts a keeping run.
    co_return std::pair{port, std::move(pages)};
}

}  // namespace

void start_cdp_monitor(std::shared_ptr<AppHandle> app) {
    // The monitor runs in the background; this call returns at once.
    core::spawn(run_cdp_monitor(std::move(app)), kLogTarget);
}

asio::awaitable<void> run_cdp_monitor(std::shared_ptr<AppHandle> app) {
    // One keeper lives as long as the loop, so its cached theme and back-offs carry over from
    // probe to probe.
    ThemeKeeper keeper(app);
    for (;;) {
        try {
            auto probing = probe_and_announce(app);
            auto [port, pages] = co_await std::move(probing);
            // The keeping runs beside the probes, so the status keeps its rhythm.
            if (!pages.empty()) keeper.keep(port, std::move(pages));
        } catch (...) {
            // One failed probe (the page's end of an event, a broken lock) must not end the
            // monitor; the next probe starts afresh.
        }
        co_await core::sleep_for(kPause);
        // A cancelled task's waits end at once; leave rather than spin.
        auto cancellation = co_await asio::this_coro::cancellation_state;
        // The check comes after the pause, so a cancelled monitor still finishes the probe it was
        // on.
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    }
}

asio::awaitable<void> probe_cdp_status(std::shared_ptr<AppHandle> app) {
    auto probing = probe_and_announce(std::move(app));
    co_await std::move(probing);
}

// Keys are written in this order; `targetCount` is widened to 64 bits for the JSON value.
std::string write_cdp_status_json(const CdpServerStatus& status) {
    bj::array targets;
    targets.reserve(status.targets.size());
    for (const auto& target : status.targets) {
        bj::object entry;
        entry.emplace("id", target.id);
        entry.emplace("title", target.title);
        entry.emplace("url", target.url);
        targets.emplace_back(std::move(entry));
    }
    bj::object record;
    record.emplace("connected", status.connected);
    record.emplace("port", status.port);
    record.emplace("targetCount", static_cast<std::uint64_t>(status.targetCount));
    record.emplace("targets", std::move(targets));
    record.emplace("message", status.message);
    return core::json::write_compact(record);
}

std::vector<CdpTargetInfo> clone_target_infos(const std::vector<CdpTargetInfo>& list) {
    return list;
}

}  // namespace lorvanel::app
