#include <chrono>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "cdp/time_limit.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core {

template <>
struct json::Describe<CdpTarget> {
    static constexpr std::string_view name = "CdpTarget";
    static constexpr bool array_form = false;
    // Title, url and type are read through `defaulted`, so an entry without them still decodes.
    static constexpr auto members = std::tuple{
        json::field("id", &CdpTarget::id),
        json::defaulted("title", &CdpTarget::title),
        json::defaulted("url", &CdpTarget::url),
        json::defaulted("type", &CdpTarget::type),
        json::field("webSocketDebuggerUrl", &CdpTarget::webSocketDebuggerUrl),
    };
};

namespace {

constexpr std::chrono::milliseconds kAttemptLimit{1500};
constexpr std::chrono::milliseconds kPause{350};

// One attempt: the app:// page targets, or why this attempt failed. The GET runs on the
// runtime itself, so downloads in flight never hold it up.
boost::asio::awaitable<std::expected<std::vector<CdpTarget>, ListingFailure>> attempt(
    std::uint16_t port) {
    const auto failed = [](std::string text) {
        return std::unexpected(ListingFailure{std::move(text)});
    };
    std::string target = "/json/list";
    auto getting = get_loopback(port, std::move(target), kAttemptLimit);
    auto response = co_await std::move(getting);
    if (!response) {
        // The `refused` flag travels on to the give-up callback along with the text.
        co_return std::unexpected(
            ListingFailure{response.error().message(), response.error().refused});
    }
    // Fails with the status text when no body was read.
    if (!response->body_read) co_return failed("HTTP " + status_text(response->status));
    auto targets = json::decode<std::vector<CdpTarget>>(response->body);
    if (!targets) co_return failed("error decoding response body");
    std::vector<CdpTarget> pages;
    for (auto& target : *targets) {
        if (target.type == "page" && target.url.starts_with("app://"))
            pages.push_back(std::move(target));
    }
    // An empty list counts as a failed attempt, so the caller tries again.
    if (pages.empty()) co_return failed("no app:// page targets");
    co_return pages;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<CdpTarget>>> list_page_targets(std::uint16_t port,
                                                                         std::uint64_t budget_ms) {
    // A default `ListingGiveUp` tests false in the loop, so only the budget ends the retries.
    const ListingGiveUp never;
    auto listing = list_page_targets(port, budget_ms, never);
    co_return co_await std::move(listing);
}

boost::asio::awaitable<Result<std::vector<CdpTarget>>> list_page_targets(
    std::uint16_t port, std::uint64_t budget_ms, const ListingGiveUp& give_up) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + cdp::time_limit(budget_ms);

    // Kept as the error text only when no attempt ran, for example with a budget of 0.
    std::string last_failure = "timed out";
    // The deadline is checked only here: with a 1200 ms budget, one attempt that takes its full
    // 1500 ms ends the loop after that attempt and its pause.
    while (Clock::now() < deadline) {
        auto trying = attempt(port);
        auto pages = co_await std::move(trying);
        if (pages) co_return std::move(*pages);
        bool giving_up = false;
        if (give_up) {
            auto asking = give_up(pages.error());
            giving_up = co_await std::move(asking);
        }
        // Moved only after the callback has seen the failure.
        last_failure = std::move(pages.error().text);
        if (giving_up) break;
        co_await sleep_for(kPause);
    }
    co_return fail("No Codex renderer target on 127.0.0.1:" + std::to_string(port) + ": " +
                   last_failure);
}

std::string write_target_reports(const std::vector<TargetReport>& reports) {
    std::string text = "[";
    for (const auto& report : reports) {
        // A comma goes before every report except the first, since the text is longer than "["
        // only after the first report.
        if (text.size() > 1) text += ',';
        text += "{\"targetId\":" + json::write_string(report.targetId);
        text += ",\"title\":" + json::write_string(report.title);
        text += ",\"url\":" + json::write_string(report.url);
        text += ",\"result\":" + json::write_sorted(report.result);
        text += '}';
    }
    text += ']';
    return text;
}

}  // namespace lorvanel::core
