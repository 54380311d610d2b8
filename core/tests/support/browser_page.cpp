/*
 * `BrowserPage` lets synchronous test code drive one page over the core DevTools client; each
 * method runs a core coroutine to completion with `block_on`. Navigation and reload first set a
 * global flag in the current document, then poll until a document without that flag satisfies the
 * `ready` condition. That way the old document cannot be mistaken for the new one.
 */
#include "support/browser_page.hpp"
#include "support/patience.hpp"

#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/runtime.hpp"

namespace lorvanel::testing {

namespace bj = boost::json;
namespace core = lorvanel::core;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
// Set in the old document before a navigation; a document without it is the new one.
constexpr const char* kStaleMark = "window.__staleTestDocument";
}  // namespace

Result<std::unique_ptr<BrowserPage>> BrowserPage::open(const core::CdpTarget& target) {
    // Connecting is bounded by a 10 s limit stretched by `patience_ms`; a failure names the
    // target's URL.
    auto session = core::block_on(core::connect_cdp_session(target, patience_ms(10000)));
    if (!session) return fail("connect to " + target.url + ": " + session.error());
    return std::unique_ptr<BrowserPage>(new BrowserPage(std::move(*session)));
}

BrowserPage::~BrowserPage() {
    // Closing blocks until the session is closed, which also drops its early scripts.
    core::block_on(core::close_cdp_session(*session_));
}

Result<bj::value> BrowserPage::evaluate(std::string expression) {
    return core::block_on(
        [](core::CdpSession& session, std::string script) -> awaitable<Result<bj::value>> {
            std::string_view text = script;
            auto evaluating = core::evaluate_expression(session, text);
            co_return co_await std::move(evaluating);
        }(*session_, std::move(expression)));
}

Result<bj::value> BrowserPage::request(std::string method, bj::object params) {
    return core::block_on([](core::CdpSession& session, std::string name,
                             bj::object values) -> awaitable<Result<bj::value>> {
        std::string_view method_name = name;
        auto sending =
            core::send_cdp_request(session, method_name, std::move(values), patience_ms(10000));
        co_return co_await std::move(sending);
    }(*session_, std::move(method), std::move(params)));
}

Result<void> BrowserPage::wait_until(std::string condition, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + patience(deadline);
    // Only a strict `=== true` counts as done. A thrown error becomes its string, so for a
    // condition like `document.body.dataset.ready` on a page without a body, `last` shows the
    // error text.
    const auto check = "(() => { try { return (" + condition +
                       ") === true; } catch (e) { return String(e); } })()";
    std::string last;
    while (true) {
        auto value = evaluate(check);
        if (value && value->is_bool() && value->get_bool()) return {};
        last = value ? bj::serialize(*value) : value.error();
        // The deadline is checked after an evaluation, so at least one attempt is made even with a
        // zero deadline.
        if (Clock::now() >= until)
            return fail("still not true: " + condition + " (last: " + last + ")");
        std::this_thread::sleep_for(20ms);
    }
}

Result<void> BrowserPage::mark_document() {
    auto marked = evaluate(std::string(kStaleMark) + " = true");
    if (!marked) return fail(marked.error());
    return {};
}

Result<void> BrowserPage::await_new_document(std::string ready) {
    // In the old document the flag is true, so the check is false. A new document has no flag,
    // `!undefined` is true, and only then does `ready` decide.
    return wait_until("!" + std::string(kStaleMark) + " && (" + ready + ")");
}

Result<void> BrowserPage::navigate(const std::string& url, std::string ready) {
    // The mark must be set before the navigation starts; otherwise the old document could still
    // satisfy `ready` and end the wait early.
    if (auto marked = mark_document(); !marked) return marked;
    bj::object params;
    params["url"] = url;
    auto navigated = request("Page.navigate", std::move(params));
    if (!navigated) return fail("navigate to " + url + ": " + navigated.error());
    return await_new_document(std::move(ready));
}

Result<void> BrowserPage::reload(std::string ready) {
    if (auto marked = mark_document(); !marked) return marked;
    auto reloaded = request("Page.reload");
    if (!reloaded) return fail("reload: " + reloaded.error());
    return await_new_document(std::move(ready));
}

Result<std::string> BrowserPage::add_early_script(std::string source) {
    auto added =
        core::block_on([](core::CdpSession& session,
                          std::string text) -> awaitable<Result<std::optional<std::string>>> {
            std::string_view script = text;
            auto adding = core::add_early_script(session, script);
            co_return co_await std::move(adding);
        }(*session_, std::move(source)));
    if (!added) return fail(added.error());
    // The core call can succeed without an identifier; that counts as failure here, since the
    // caller needs one to remove the script.
    if (!*added) return fail("no identifier for the early script");
    return **added;
}

Result<void> BrowserPage::remove_early_script(std::string identifier) {
    return core::block_on([](core::CdpSession& session, std::string id) -> awaitable<Result<void>> {
        std::string_view name = id;
        auto removing = core::remove_early_script(session, name);
        co_return co_await std::move(removing);
    }(*session_, std::move(identifier)));
}

}  // namespace lorvanel::testing
