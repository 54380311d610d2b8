// test-resource: chromium
// The injection engine against the fake host: real built-in packages applied to real
// Chromium pages, their early scripts across reloads, a second theme, and removal.

#include <signal.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "harness/fake_host.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/patience.hpp"

namespace {

using boost::asio::awaitable;
using lorvanel::Result;
using lorvanel::core::block_on;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace bj = boost::json;
namespace t = lorvanel::testing;

// Evaluates the expression once and keeps it in `result_`. On failure it streams the error into
// the gtest message. The do/while(false) makes the macro a single statement, so it still works
// after an unbraced if.
#define EXPECT_RESULT(expression)                \
    do {                                         \
        const auto result_ = (expression);       \
        EXPECT_TRUE(result_) << result_.error(); \
    } while (false)

using Prepared = e2e::PreparedTheme;

// Builds a built-in package from themes/ by file name. `prepare_theme` throws std::runtime_error
// when the package does not build, and gtest then fails the test with that message.
Prepared prepare(std::string_view package) {
    return e2e::prepare_theme(e2e::builtin_theme(package));
}

/// What a page shows of an installed theme, as one JSON text.
constexpr std::string_view kSkinState = R"js(JSON.stringify({
  theme: document.documentElement.getAttribute("data-lorvanel-theme"),
  skin: document.documentElement.classList.contains("lorvanel-codex-skin"),
  styles: document.querySelectorAll("#lorvanel-theme-style-codex").length,
  styleVersion: document.getElementById("lorvanel-theme-style-codex")?.getAttribute("data-theme-version") ?? null,
  overlays: document.querySelectorAll("#lorvanel-codex-skin-chrome").length,
  hero: document.documentElement.style.getPropertyValue("--lorvanel-image-hero").startsWith('url("blob:'),
}))js";

// Returns the JSON text, or "evaluation failed: …" in its place. An EXPECT_EQ against `themed()`
// or `kClean` then shows the failure reason inside the mismatch.
std::string skin_state(e2e::FakeHost& host, std::size_t page) {
    auto state = host.evaluate(page, kSkinState);
    if (!state) return "evaluation failed: " + state.error();
    return std::string(state->as_string());
}

// Expected `kSkinState` text for theme `id`. For example, "lorvanel-dawn" gives theme
// "lorvanel-dawn" and styleVersion "lorvanel-dawn@1", with one style, one overlay, skin true and
// hero true. The comparison is on serialized text, so the key order must match the object literal
// in `kSkinState`.
std::string themed(std::string_view id) {
    return R"({"theme":")" + std::string(id) + R"(","skin":true,"styles":1,"styleVersion":")" +
           std::string(id) + R"(@1","overlays":1,"hero":true})";
}
// A page with no theme: no attribute, no version, no style or overlay element, and no blob: hero
// image.
constexpr std::string_view kClean =
    R"({"theme":null,"skin":false,"styles":0,"styleVersion":null,"overlays":0,"hero":false})";

// Gives "null" when `record_early_generations` was never registered for this document. It gives
// "[]" when the recorder ran but no early script assigned a generation.
std::string generations(e2e::FakeHost& host, std::size_t page) {
    auto seen = host.evaluate(page, "JSON.stringify(window.__harnessGenerations ?? null)");
    return seen ? std::string(seen->as_string()) : "evaluation failed: " + seen.error();
}

// Every test in this fixture shares one registry, which holds the sessions that keep early scripts
// alive. TearDown closes them, so no session of one test outlives it.
class FakeHostInjection : public ::testing::Test {
  protected:
    void TearDown() override { e2e::close_registered_sessions(early_scripts); }

    // The lambda has no captures and takes the request by value, so the request is stored in the
    // coroutine frame. Nothing in it refers to a temporary that ends with the full expression.
    // `block_on` then drives the injection to completion within a 120 s timeout.
    Result<core::InjectReport> inject(const e2e::FakeHost& host, const Prepared& theme) {
        return block_on([](core::InjectRequest request) -> awaitable<Result<core::InjectReport>> {
            auto running = core::inject_theme(request);
            co_return co_await std::move(running);
        }(core::InjectRequest{.timeout_ms = 120'000,
                                                        .port = host.port(),
                                                        .payload = theme.payload,
                                                        .meta = theme.meta,
                                                        .early_scripts = early_scripts}));
    }
    // The removal test expects this call to leave `early_scripts` with no entries.
    Result<void> remove(const e2e::FakeHost& host) {
        return block_on(core::remove_theme_from_targets(early_scripts, host.port(), 120'000));
    }

    // Holds the sessions that keep each target's early script. Later inject and remove calls in
    // the same test see what earlier ones registered.
    core::EarlyScriptRegistry early_scripts;
};

// Checks a strict pass on each page: no softPass, version 1 and an empty warnings list. It also
// checks the DOM state that the injection reports.
TEST_F(FakeHostInjection, RealPackageOnTwoPagesIsVerifiedOnBoth) {
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    const auto dawn = prepare("lorvanel-dawn.lorvanel");

    auto report = inject(host, dawn);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->mode, "once");
    EXPECT_EQ(report->port, host.port());
    EXPECT_EQ(report->themeId, "lorvanel-dawn");
    ASSERT_EQ(report->targets.size(), 2u);
    for (const auto& target : report->targets) {
        SCOPED_TRACE(target.url);
        // Reports come in the host's order, which lists the newest page first.
        const std::size_t page = target.targetId == host.target(0).id ? 0 : 1;
        EXPECT_EQ(target.targetId, host.target(page).id);
        EXPECT_EQ(target.title, host.target(page).title);
        EXPECT_EQ(target.url, host.target(page).url);
        const auto& result = target.result.as_object();
        EXPECT_EQ(result.at("pass"), true);
        EXPECT_FALSE(result.contains("softPass"));
        EXPECT_EQ(result.at("themeId"), "lorvanel-dawn");
        EXPECT_EQ(result.at("version"), 1);
        EXPECT_EQ(bj::serialize(result.at("warnings")), "[]");
        EXPECT_EQ(skin_state(host, page), themed("lorvanel-dawn"));
        // Each themed target has a registered session, and that session is what lets its early
        // script run again after a reload.
        EXPECT_TRUE(early_scripts.look_up(target.targetId));
    }
    // The home view gets the home decorations, the thread view does not.
    EXPECT_TRUE(
        host.check(0, "document.querySelector('[role=main]').classList.contains('ossel-home')"));
    // The home decorations depend on the view: only the "view=home-icon" page gets `ossel-home`.
    EXPECT_FALSE(
        host.check(1, "document.querySelector('[role=main]').classList.contains('ossel-home')"));
}

TEST_F(FakeHostInjection, ReloadedPageGetsTheThemeBackFromItsEarlyScript) {
    e2e::FakeHost host({{"view=home-icon"}});
    ASSERT_TRUE(inject(host, prepare("lorvanel-dawn.lorvanel")));

    // The test waits for the flag that the early script sets before reading the skin. The skin is
    // then read after the new document has been themed by that script, not by a fresh injection.
    EXPECT_RESULT(host.reload(0));
    EXPECT_RESULT(host.wait_for(0, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-dawn@1'"));
    EXPECT_EQ(skin_state(host, 0), themed("lorvanel-dawn"));
    // And again: the session that keeps the script is still open.
    EXPECT_RESULT(host.reload(0));
    EXPECT_RESULT(host.wait_for(0, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-dawn@1'"));
    EXPECT_EQ(skin_state(host, 0), themed("lorvanel-dawn"));
}

// The recorders are registered before either injection, so each one runs first in every new
// document and sees every generation assigned there.
TEST_F(FakeHostInjection, SecondThemeReplacesTheFirstAndItsEarlyScript) {
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    for (std::size_t page = 0; page < 2; ++page) ASSERT_TRUE(host.record_early_generations(page));
    ASSERT_TRUE(inject(host, prepare("lorvanel-dawn.lorvanel")));
    const auto moss = prepare("lorvanel-moss.lorvanel");
    auto report = inject(host, moss);
    ASSERT_TRUE(report) << report.error();

    for (std::size_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(skin_state(host, page), themed("lorvanel-moss"));
        EXPECT_RESULT(host.reload(page));
        EXPECT_RESULT(
            host.wait_for(page, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-moss@1'"));
        EXPECT_EQ(skin_state(host, page), themed("lorvanel-moss"));
        // Only the second theme's early script ran in the new document.
        EXPECT_EQ(generations(host, page), R"(["lorvanel-moss@1"])");
    }
}

TEST_F(FakeHostInjection, RemovalCleansEveryPageAndAReloadStaysClean) {
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    for (std::size_t page = 0; page < 2; ++page) ASSERT_TRUE(host.record_early_generations(page));
    ASSERT_TRUE(inject(host, prepare("lorvanel-dawn.lorvanel")));

    auto removed = remove(host);
    ASSERT_TRUE(removed) << removed.error();
    // An empty registry means every session that held an early script was closed, so no theme
    // script can return on a reload.
    EXPECT_TRUE(early_scripts.entries().empty());
    for (std::size_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(skin_state(host, page), kClean);
        EXPECT_FALSE(host.check(page, "Boolean(window.__LORVANEL__.hosts.codex)"));
        EXPECT_FALSE(
            host.check(page, "document.querySelector('.ossel-home, .ossel-home-shell') !== null"));
        // The harness's own recorder session stays open. Because of that, "[]" rather than "null"
        // shows that the recorder ran and nothing assigned a generation.
        EXPECT_RESULT(host.reload(page));
        // The shell has rendered, so an early script would have run by now.
        EXPECT_EQ(generations(host, page), "[]");
        EXPECT_EQ(skin_state(host, page), kClean);
    }
}

TEST(FakeHost, ProxyGivesFixturePagesAppUrlsAndFiltersNothing) {
    e2e::FakeHost host({{"view=home-icon"}, {}});
    auto client = core::HttpClient::create({});
    ASSERT_TRUE(client) << client.error();
    auto listed =
        client->get_blocking("http://127.0.0.1:" + std::to_string(host.port()) + "/json/list");
    ASSERT_TRUE(listed) << listed.error().message();
    std::multiset<std::string> urls;
    const auto list = bj::parse(listed->body);
    for (const auto& entry : list.as_array()) {
        const auto& target = entry.as_object();
        urls.insert(std::string(target.at("url").as_string()));
        if (target.at("url") != "about:blank") {
            // The proxy rewrites only the URL. The websocket URL still points at Chromium's real
            // DevTools port and the target's own id, not at the proxy.
            EXPECT_TRUE(
                std::string_view(target.at("webSocketDebuggerUrl").as_string())
                    .starts_with("ws://127.0.0.1:" + std::to_string(host.chromium().port()) +
                                 "/devtools/page/" + std::string(target.at("id").as_string())));
        }
    }
    // Chromium's own tabs (its first about:blank, WebUI helpers) stay in the list with their
    // own URLs; the client leaves them out as no app pages.
    EXPECT_EQ(urls.count("about:blank"), 1u);
    EXPECT_EQ(urls.count("app://-/index.html"), 1u);
    EXPECT_EQ(urls.count("app://-/index.html?view=home-icon"), 1u);
    // The fixtures' file: URLs must never reach the listing.
    for (const auto& url : urls) EXPECT_FALSE(url.starts_with("file:")) << url;
    auto targets = block_on(core::list_page_targets(host.port(), t::patience_ms(5000)));
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_EQ(targets->size(), 2u);
}

// Why a themed page keeps its session: Chromium runs a session's early script only while
// that session is open.
TEST(FakeHost, EarlyScriptsLiveOnlyWhileTheirSessionIsOpen) {
    // This test opens its own sessions instead of using the harness's. Closing one of them then
    // affects only that page's early script.
    e2e::FakeHost host({{}, {}});
    std::vector<std::unique_ptr<lorvanel::testing::BrowserPage>> sessions;
    for (std::size_t page = 0; page < 2; ++page) {
        auto session = lorvanel::testing::BrowserPage::open(host.target(page));
        ASSERT_TRUE(session) << session.error();
        auto added = (*session)->add_early_script("window.__marked = true");
        ASSERT_TRUE(added) << added.error();
        sessions.push_back(std::move(*session));
    }
    // Page 0 keeps its open session, so after the reloads only page 0 should carry the mark.
    sessions[1].reset();  // closes its session
    for (std::size_t page = 0; page < 2; ++page) EXPECT_RESULT(host.reload(page));
    EXPECT_TRUE(host.check(0, "window.__marked === true"));
    EXPECT_TRUE(host.check(1, "window.__marked === undefined"));
}

TEST(FakeHost, LeavesNoProcessBehind) {
    pid_t pid = 0;
    std::uint16_t proxy_port = 0;
    {
        e2e::FakeHost host;
        pid = host.chromium().pid();
        proxy_port = host.port();
        ASSERT_GT(pid, 0);
        // Signal 0 to -pid only checks whether the process group exists; it sends nothing.
        EXPECT_EQ(kill(-pid, 0), 0);
    }
    // Neither the browser's process group nor the proxy is left.
    EXPECT_EQ(kill(-pid, 0), -1);
    // With the proxy gone, a short 400 ms listing must fail to connect at all, not time out or
    // return an empty list.
    auto targets = block_on(core::list_page_targets(proxy_port, 400));
    ASSERT_FALSE(targets);
    EXPECT_NE(targets.error().find("error sending request"), std::string::npos) << targets.error();
}

}  // namespace
