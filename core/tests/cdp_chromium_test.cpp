// test-resource: chromium
// The DevTools client against a real headless Chromium.

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/chromium.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using lorvanel::Result;
using lorvanel::core::block_on;
using lorvanel::core::CdpSession;
namespace core = lorvanel::core;
namespace t = lorvanel::testing;
namespace bj = boost::json;

using Value = Result<bj::value>;

// Runs one evaluation to completion on the calling thread. The expression is moved into the
// coroutine's own parameter, so the string_view handed to evaluate_expression points into the
// coroutine frame and stays valid while the request is suspended.
Value evaluate(CdpSession& session, std::string expression) {
    return block_on([](CdpSession& s, std::string e) -> awaitable<Value> {
        std::string_view script = e;
        auto evaluating = core::evaluate_expression(s, script);
        co_return co_await std::move(evaluating);
    }(session, std::move(expression)));
}

// Sends a method with empty params and a load-scaled 10 s limit; the name lives in the coroutine
// frame for the same reason as in evaluate.
Value request(CdpSession& session, std::string method) {
    return block_on([](CdpSession& s, std::string m) -> awaitable<Value> {
        std::string_view name = m;
        auto sending = core::send_cdp_request(s, name, {}, t::patience_ms(10000));
        co_return co_await std::move(sending);
    }(session, std::move(method)));
}

// Reloads the page and waits until the new document has loaded.
void reload(CdpSession& session) {
    // Marks the current document; the flag vanishes only when a new window replaces it, which lets
    // the wait below tell the reloaded page from the old one.
    ASSERT_TRUE(evaluate(session, "window.__lrvBeforeReload = true"));
    ASSERT_TRUE(request(session, "Page.reload"));
    // A readyState of complete alone could still be the old document before the reload starts, so
    // both conditions are polled together for up to 10 s.
    const bool reloaded = t::eventually(
        [&] {
            auto loaded = evaluate(session,
                                   "window.__lrvBeforeReload === undefined && "
                                   "document.readyState === 'complete'");
            return loaded && *loaded == bj::value(true);
        },
        10s);
    if (!reloaded) FAIL() << "the page did not reload";
}

// One browser process serves the whole suite: it starts once before the first test and is deleted
// after the last; each test opens its own session on the browser's first page.
class ChromiumTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { chromium_ = new t::Chromium(); }
    static void TearDownTestSuite() {
        delete chromium_;
        chromium_ = nullptr;
    }

    // Records a non-fatal failure and returns null when connecting fails, so each test follows it
    // with ASSERT_TRUE before using the session.
    std::shared_ptr<CdpSession> open(std::uint64_t timeout_ms = t::patience_ms(10000)) {
        auto session = block_on(core::connect_cdp_session(chromium_->first_page(), timeout_ms));
        EXPECT_TRUE(session) << session.error();
        return session ? *session : nullptr;
    }

    static t::Chromium* chromium_;
};
t::Chromium* ChromiumTest::chromium_ = nullptr;

TEST_F(ChromiumTest, ListingFindsNoAppPages) {
    // The browser lists its blank page, which is no app:// page, on every attempt; the
    // budget grows with the load so that at least one attempt fits in.
    auto targets = block_on(core::list_page_targets(chromium_->port(), t::patience_ms(500)));
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error(), "No Codex renderer target on 127.0.0.1:" +
                                   std::to_string(chromium_->port()) + ": no app:// page targets");
}

struct EvaluationCase {
    std::string name;
    std::string expression;
    Value expected;
};

TEST_F(ChromiumTest, EvaluatesValuesAndReportsExceptions) {
    auto session = open();
    ASSERT_TRUE(session);
    // Results come back by value as JSON: undefined becomes null, and a promise is awaited, so its
    // resolved string arrives rather than a promise object.
    const std::vector<EvaluationCase> cases = {
        {"number", "1 + 2", bj::value(3)},
        {"string", "'Lor' + 'vanel'", bj::value("Lorvanel")},
        {"object", "({ok: true, list: [1, 'two']})", bj::parse(R"({"ok":true,"list":[1,"two"]})")},
        {"undefined", "undefined", bj::value(nullptr)},
        {"awaited promise", "new Promise(r => setTimeout(() => r('later'), 10))",
         bj::value("later")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(*session, c.expression), c.expected);
    }

    // A thrown error, a rejected promise and a syntax error all become errors starting with the
    // renderer-evaluation prefix and the exception's description; only the start is checked
    // because a stack trace may follow.
    auto thrown = evaluate(*session, "throw new Error('bad theme')");
    ASSERT_FALSE(thrown);
    EXPECT_TRUE(thrown.error().starts_with("Renderer evaluation failed: Error: bad theme"))
        << thrown.error();

    auto rejected = evaluate(*session, "Promise.reject(new TypeError('no root'))");
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("Renderer evaluation failed: TypeError: no root"))
        << rejected.error();

    auto syntax = evaluate(*session, "let = ;");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().starts_with("Renderer evaluation failed: SyntaxError"))
        << syntax.error();
    block_on(core::close_cdp_session(*session));
}

TEST_F(ChromiumTest, EvaluatesA28MbExpression) {
    // The long-payload rule's 120 s, stretched on a loaded machine, short of ctest's limit.
    auto session = open(std::min<std::uint64_t>(t::patience_ms(120'000), 250'000));
    ASSERT_TRUE(session);
    // 28,000,000 'x' characters between quotes, so the string's length, and the expected result,
    // is exactly 28000000.
    const std::size_t length = 28'000'000;
    std::string expression = "'";
    expression.append(length, 'x');
    expression += "'.length";
    EXPECT_EQ(evaluate(*session, std::move(expression)), Value(bj::value(length)));
    block_on(core::close_cdp_session(*session));
}

TEST_F(ChromiumTest, EarlyScriptRunsOnNewDocumentsUntilRemoved) {
    auto session = open();
    ASSERT_TRUE(session);
    // The test needs an identifier, since removing the script later requires it.
    auto added = block_on([](CdpSession& s) -> awaitable<Result<std::optional<std::string>>> {
        const std::string_view source = "window.__lrvEarly = 'ran';";
        auto adding = core::add_early_script(s, source);
        co_return co_await std::move(adding);
    }(*session));
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(added->has_value());
    // The script runs only on new documents, so the page already loaded has not run it.
    EXPECT_EQ(evaluate(*session, "window.__lrvEarly ?? null"), Value(bj::value(nullptr)));

    reload(*session);
    EXPECT_EQ(evaluate(*session, "window.__lrvEarly ?? null"), Value(bj::value("ran")));

    // **added unwraps the Result and then the optional to the identifier string, which is copied
    // into the coroutine frame.
    auto removed = block_on([](CdpSession& s, std::string id) -> awaitable<Result<void>> {
        std::string_view identifier = id;
        auto removing = core::remove_early_script(s, identifier);
        co_return co_await std::move(removing);
    }(*session, **added));
    ASSERT_TRUE(removed) << removed.error();

    reload(*session);
    // After removal a freshly loaded document no longer runs the script.
    EXPECT_EQ(evaluate(*session, "window.__lrvEarly ?? null"), Value(bj::value(nullptr)));
    block_on(core::close_cdp_session(*session));
}

TEST_F(ChromiumTest, CloseEndsTheSessionAndANewOneOpens) {
    auto first = open();
    ASSERT_TRUE(first);
    block_on(core::close_cdp_session(*first));
    EXPECT_TRUE(first->is_closed());
    // A closed session fails every later request at once with this text instead of touching the
    // socket.
    EXPECT_EQ(evaluate(*first, "1"), Value(lorvanel::fail("CDP session is closed")));

    // Closing one session does not keep a new one from connecting to the same page.
    auto second = open();
    ASSERT_TRUE(second);
    EXPECT_EQ(evaluate(*second, "2"), Value(bj::value(2)));
    block_on(core::close_cdp_session(*second));
}

}  // namespace
