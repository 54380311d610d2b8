/*
 * Exercises the DevTools-protocol client: page-target listing over HTTP, sessions over a
 * WebSocket, Runtime evaluation, early scripts and the writing of target reports. Most tests run
 * against a FakeDevTools host, which answers listings from a queue of raw replies and answers each
 * WebSocket request through a page script that returns frames, pauses or a dropped socket. The
 * helpers below block on each coroutine, so a test reads as plain sequential calls. Connecting
 * sends Runtime.enable and Page.enable as ids 1 and 2, so a test's first own request carries id 3
 * and the host's message log starts with those two enables. Tests close their sessions so the host
 * sees a close frame.
 */
#include "lorvanel/core/cdp.hpp"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/fake_devtools.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using lorvanel::Result;
using lorvanel::core::block_on;
using lorvanel::core::CdpSession;
using lorvanel::core::CdpTarget;
namespace core = lorvanel::core;
namespace t = lorvanel::testing;
namespace bj = boost::json;

using Session = std::shared_ptr<CdpSession>;
using Value = Result<bj::value>;

// The budget is the whole time allowed for all listing attempts together, not a per-request limit;
// the tests below show a zero budget sends nothing and later attempts start at least 350 ms apart.
Result<std::vector<CdpTarget>> list(std::uint16_t port, std::uint64_t budget_ms) {
    return block_on(core::list_page_targets(port, budget_ms));
}

// The 5000 ms default also becomes the session's default request limit, which
// ConnectEnablesDomains checks.
Result<Session> connect(const CdpTarget& target, std::uint64_t timeout_ms = 5000) {
    return block_on(core::connect_cdp_session(target, timeout_ms));
}

// Method and params are moved into the coroutine's parameters so they live in its frame; the
// string_view passed to send_cdp_request then stays backed while the request is suspended.
Value request(CdpSession& session, std::string method, bj::object params = {},
              std::uint64_t timeout_ms = 5000) {
    return block_on(
        [](CdpSession& s, std::string m, bj::object p, std::uint64_t limit) -> awaitable<Value> {
            std::string_view name = m;
            auto sending = core::send_cdp_request(s, name, std::move(p), limit);
            co_return co_await std::move(sending);
        }(session, std::move(method), std::move(params), timeout_ms));
}

Value evaluate(CdpSession& session, std::string expression) {
    return block_on([](CdpSession& s, std::string e) -> awaitable<Value> {
        std::string_view script = e;
        auto evaluating = core::evaluate_expression(s, script);
        co_return co_await std::move(evaluating);
    }(session, std::move(expression)));
}

// Blocks until the client has finished its side of the close; calling it again on a closed session
// is allowed, as CloseFailsWaitingAndLaterRequests shows.
void close(CdpSession& session) {
    block_on(core::close_cdp_session(session));
}

// Binds an ephemeral loopback port and returns its number; the acceptor is destroyed on return, so
// the port most likely has no listener and a connection to it is refused.
std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// as_int64 throws if the id is not a signed integer; the page scripts rely on the client always
// sending integer ids.
std::int64_t id_of(const bj::object& request) {
    return request.at("id").as_int64();
}
std::string method_of(const bj::object& request) {
    return std::string(request.at("method").as_string());
}

// A 200 reply with a JSON content type; the body is sent as given, so malformed JSON can be served
// too.
t::RawReply json_reply(std::string body) {
    return t::respond(200, std::move(body), {{"Content-Type", "application/json"}});
}

// ---- target listing ----

TEST(ListPageTargets, ZeroBudgetMakesNoRequest) {
    t::FakeDevTools host;
    // With no budget left the listing gives up before its first attempt, so the reason is a
    // timeout and the host counts zero requests.
    auto result = list(host.port(), 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No Codex renderer target on 127.0.0.1:" +
                                  std::to_string(host.port()) + ": timed out");
    EXPECT_EQ(host.list_requests(), 0u);
}

TEST(ListPageTargets, NothingListening) {
    // No listener on the port, so the reason is the send failure, naming the exact /json/list URL
    // that was tried.
    const auto port = closed_port();
    auto result = list(port, 400);
    ASSERT_FALSE(result);
    const auto p = std::to_string(port);
    EXPECT_EQ(result.error(), "No Codex renderer target on 127.0.0.1:" + p +
                                  ": error sending request for url (http://127.0.0.1:" + p +
                                  "/json/list)");
}

TEST(ListPageTargets, RetriesEvery350MsUntilTheDeadline) {
    // Every attempt fails; attempts go on, at least 350 ms apart, until the deadline. The
    // budget grows with the machine's load so that it always has room for a second attempt.
    t::FakeDevTools host;
    // Every listing attempt meets a reset connection, so the final reason is the send failure
    // rather than a timeout.
    host.set_list_replies({t::RawReply{{t::reset()}}});
    const auto budget = t::patience(1000ms);
    const auto started = std::chrono::steady_clock::now();
    auto result = list(host.port(), static_cast<std::uint64_t>(budget.count()));
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_FALSE(result);
    const auto p = std::to_string(host.port());
    EXPECT_EQ(result.error(), "No Codex renderer target on 127.0.0.1:" + p +
                                  ": error sending request for url (http://127.0.0.1:" + p +
                                  "/json/list)");
    const auto times = host.list_request_times();
    ASSERT_GE(times.size(), 2u);
    // No attempt starts past the deadline, and attempts are 350 ms apart or more.
    EXPECT_LE(times.size(), static_cast<std::size_t>(budget / 350ms) + 1);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 350ms) << i;
    // The listing gives up only once the deadline has passed.
    EXPECT_GE(ended - started, budget);
}

TEST(ListPageTargets, RecoversWhenALaterAttemptSucceeds) {
    t::FakeDevTools host;
    // Attempt one sees a 500, attempt two an empty list, which has no app page and counts as a
    // failure too; only the third, with page P, succeeds, so exactly three requests are made.
    host.set_list_replies({t::respond(500, "starting"), json_reply("[]"),
                           json_reply(t::FakeDevTools::list_body({host.page_target("P")}))});
    auto result = list(host.port(), t::patience_ms(5000));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0], host.page_target("P"));
    EXPECT_EQ(host.list_requests(), 3u);
}

struct ListFailureCase {
    std::string name;
    t::RawReply reply;
    std::string last_failure;
};

TEST(ListPageTargets, ReportsTheLastFailure) {
    const std::string ws = "ws://127.0.0.1:1/devtools/page/A";
    const std::vector<ListFailureCase> cases = {
        {"not found", t::respond(404, "nope"), "HTTP 404 Not Found"},
        {"unknown status", t::respond(599, "[]"), "HTTP 599 <unknown status code>"},
        {"empty list", json_reply("[]"), "no app:// page targets"},
        {"other types and schemes",
         json_reply(
             R"([{"id":"A","type":"service_worker","url":"app://-/sw.js","webSocketDebuggerUrl":")" +
             ws +
             R"("},{"id":"B","type":"page","url":"https://example.test/","webSocketDebuggerUrl":")" +
             ws + R"("},{"id":"C","type":"Page","url":"app://-/","webSocketDebuggerUrl":")" + ws +
             R"("},{"id":"D","type":"page","url":"app:/x","webSocketDebuggerUrl":")" + ws +
             R"("},{"id":"E","type":"page","webSocketDebuggerUrl":")" + ws + R"("}])"),
         "no app:// page targets"},
        {"one entry without a websocket URL",
         json_reply(R"([{"id":"A","type":"page","url":"app://-/","webSocketDebuggerUrl":")" + ws +
                    R"("},{"id":"B","type":"page","url":"app://-/"}])"),
         "error decoding response body"},
        {"a key twice",
         json_reply(
             R"([{"id":"A","id":"B","type":"page","url":"app://-/","webSocketDebuggerUrl":")" + ws +
             R"("}])"),
         "error decoding response body"},
        {"null title",
         json_reply(
             R"([{"id":"A","title":null,"type":"page","url":"app://-/","webSocketDebuggerUrl":")" +
             ws + R"("}])"),
         "error decoding response body"},
        {"numeric id",
         json_reply(R"([{"id":1,"type":"page","url":"app://-/","webSocketDebuggerUrl":")" + ws +
                    R"("}])"),
         "error decoding response body"},
        {"object instead of a list", json_reply(R"({"id":"A"})"), "error decoding response body"},
        {"an entry as an array", json_reply(R"([["A","Codex","app://-/","page",")" + ws + R"("]])"),
         "error decoding response body"},
        {"an array beside an object",
         json_reply(R"([{"id":"A","type":"page","url":"app://-/","webSocketDebuggerUrl":")" + ws +
                    R"("},["B","Codex","app://-/","page",")" + ws + R"("]])"),
         "error decoding response body"},
        {"not JSON", json_reply("<html>"), "error decoding response body"},
        {"body stalls past 1.5 s",
         t::RawReply{{t::write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{"), t::pause(10s)}},
         "request or response body error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        host.set_list_replies({c.reply});
        // The 100 ms budget is below the 350 ms spacing between attempts, so each case makes
        // exactly one request and its own failure is the one reported.
        auto result = list(host.port(), 100);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "No Codex renderer target on 127.0.0.1:" +
                                      std::to_string(host.port()) + ": " + c.last_failure);
        EXPECT_EQ(host.list_requests(), 1u);
    }
}

TEST(ListPageTargets, KeepsAppPagesInTheHostsOrder) {
    t::FakeDevTools host;
    const std::string ws = host.page_ws_url("A");
    // The list holds a null faviconUrl and an unknown nested field, which are ignored; a worker
    // entry, which is dropped; and a second page with a title. The missing title of A becomes an
    // empty string and websocket URLs are kept as given.
    host.set_list_replies({json_reply(
        R"([{"id":"A","type":"page","url":"app://-/index.html","webSocketDebuggerUrl":")" + ws +
        R"(","faviconUrl":null,"extra":{"x":[1,2]}},)" +
        R"({"id":"W","type":"worker","url":"app://-/w.js","webSocketDebuggerUrl":"ws://x/"},)" +
        R"({"id":"B","title":"Second","type":"page","url":"app://-/b","webSocketDebuggerUrl":"ws://y/"}])")});
    auto result = list(host.port(), t::patience_ms(1000));
    ASSERT_TRUE(result) << result.error();
    const std::vector<CdpTarget> expected = {
        {"A", "", "app://-/index.html", "page", ws},
        {"B", "Second", "app://-/b", "page", "ws://y/"},
    };
    EXPECT_EQ(*result, expected);
}

// ---- sessions ----

TEST(CdpSession, ConnectEnablesDomainsAndTheFirstRequestGetsId3) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // The connect timeout of 5000 ms from the helper becomes the session's default request limit.
    EXPECT_EQ((*session)->default_timeout(), 5000ms);
    EXPECT_FALSE((*session)->is_closed());

    // Keys are inserted zeta first, yet the expected wire text has alpha before zeta and b before
    // y: params are written with sorted keys at every depth, while the envelope keeps id, method,
    // params in that order. The é stays raw UTF-8; the quote and newline are escaped.
    bj::object params;
    params["zeta"] = 1;
    params["alpha"] = bj::object{{"y", true}, {"b", "é\"\n"}};
    auto reply = request(**session, "Target.test", std::move(params));
    ASSERT_TRUE(reply) << reply.error();
    // The fake host answers any request it has no script for with an empty object result.
    EXPECT_EQ(*reply, bj::value(bj::object{}));

    const std::vector<std::string> expected = {
        R"({"id":1,"method":"Runtime.enable","params":{}})",
        R"({"id":2,"method":"Page.enable","params":{}})",
        "{\"id\":3,\"method\":\"Target.test\",\"params\":{\"alpha\":{\"b\":\"é\\\"\\n\",\"y\":true}"
        ","
        "\"zeta\":1}}",
    };
    EXPECT_EQ(host.messages(), expected);

    // The only HTTP request the host saw is the WebSocket upgrade on the target's path, sent
    // without an Origin header and with a Host header naming the loopback address and port.
    auto requests = host.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/devtools/page/PAGE1");
    EXPECT_EQ(requests[0].header("Origin"), std::nullopt);
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(host.port()));
    close(**session);
}

struct ReplyCase {
    std::string name;
    std::function<std::vector<t::WsAction>(std::int64_t id)> answer;
    Value expected;
};

TEST(CdpSession, RoutesRepliesAndErrors) {
    // Each case answers the request's own id; reply wraps a single text frame.
    auto reply = [](std::string text) { return std::vector<t::WsAction>{t::ws_text(text)}; };
    auto id = [](std::int64_t n) { return std::to_string(n); };
    // An error member, present even as null, wins over result and gives "message (code)". The
    // message falls back to "CDP error" when missing or not a string; the code falls back to 0
    // when missing, fractional or past the signed 64-bit range. A reply without result yields JSON
    // null.
    const std::vector<ReplyCase> cases = {
        {"result", [&](auto n) { return reply(t::cdp_result(n, bj::parse(R"({"a":[1,2]})"))); },
         bj::parse(R"({"a":[1,2]})")},
        {"no result", [&](auto n) { return reply("{\"id\":" + id(n) + "}"); }, bj::value(nullptr)},
        {"error with message and code",
         [&](auto n) {
             return reply(t::cdp_error(n, bj::parse(R"({"code":-32000,"message":"No target"})")));
         },
         lorvanel::fail("No target (-32000)")},
        {"empty error object", [&](auto n) { return reply(t::cdp_error(n, bj::object{})); },
         lorvanel::fail("CDP error (0)")},
        {"error as a string", [&](auto n) { return reply(t::cdp_error(n, "bad")); },
         lorvanel::fail("CDP error (0)")},
        {"error null wins over result",
         [&](auto n) { return reply("{\"id\":" + id(n) + ",\"result\":{},\"error\":null}"); },
         lorvanel::fail("CDP error (0)")},
        {"fractional code",
         [&](auto n) { return reply(t::cdp_error(n, bj::parse(R"({"code":1.5})"))); },
         lorvanel::fail("CDP error (0)")},
        {"code beyond 64 bits signed",
         [&](auto n) {
             return reply(
                 t::cdp_error(n, bj::parse(R"({"code":9223372036854775808,"message":"m"})")));
         },
         lorvanel::fail("m (0)")},
        {"non-string message",
         [&](auto n) { return reply(t::cdp_error(n, bj::parse(R"({"code":7,"message":5})"))); },
         lorvanel::fail("CDP error (7)")},
        {"events, noise and pings before the reply",
         [&](auto n) {
             // Only a text frame holding a JSON object whose id is the request's exact integer
             // settles it; the event, the non-JSON and array texts, the binary frame, the ping and
             // the ids written as n.0, -n, "n" and n+100 are all passed over, so the answer is 5.
             return std::vector<t::WsAction>{
                 t::ws_text(R"({"method":"Runtime.consoleAPICalled","params":{}})"),
                 t::ws_text("not json"),
                 t::ws_text("[1,2]"),
                 t::ws_binary("\x01\x02"),
                 t::ws_ping(),
                 t::ws_text("{\"id\":" + id(n) + ".0,\"result\":1}"),
                 t::ws_text("{\"id\":-" + id(n) + ",\"result\":2}"),
                 t::ws_text("{\"id\":\"" + id(n) + "\",\"result\":3}"),
                 t::ws_text("{\"id\":" + id(n + 100) + ",\"result\":4}"),
                 t::ws_text(t::cdp_result(n, 5))};
         },
         bj::value(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        auto session = connect(host.page_target());
        ASSERT_TRUE(session) << session.error();
        // The script is set after connecting, so the two enables already have their answers and
        // only Test.method meets this case's reply.
        host.set_page_script([&](const bj::object& r) { return c.answer(id_of(r)); });
        auto outcome = request(**session, "Test.method");
        EXPECT_EQ(outcome, c.expected);
        close(**session);
    }
}

TEST(CdpSession, ServerAnswersPingsByItself) {
    t::FakeDevTools host;
    // The script is set before connecting, so each of the three requests (two enables and
    // Test.method) draws a ping, and each ping needs a pong from the client.
    host.set_page_script([](const bj::object& r) {
        return std::vector<t::WsAction>{t::ws_ping(), t::ws_pause(20ms),
                                        t::ws_text(t::cdp_result(id_of(r), 1))};
    });
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(request(**session, "Test.method"), Value(bj::value(1)));
    close(**session);
    // The host reads the last pong before the close frame that follows it.
    for (int i = 0; i < 500 && host.server().ws_sessions_ended() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Three pings sent, three pongs counted: the client answered every ping itself without the
    // test asking.
    EXPECT_EQ(host.server().ws_pongs(), 3u);
}

TEST(CdpSession, AStringIdIsSkippedAndTheRequestTimesOut) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // A string id never matches the pending integer id, so the reply is treated as noise.
    host.set_page_script([](const bj::object& r) {
        return std::vector<t::WsAction>{
            t::ws_text("{\"id\":\"" + std::to_string(id_of(r)) + "\",\"result\":{}}")};
    });
    // The timeout text names the method that timed out; the 100 ms limit here overrides the
    // session's default.
    EXPECT_EQ(request(**session, "Slow.method", {}, 100),
              Value(lorvanel::fail("CDP request timed out: Slow.method")));
}

TEST(CdpSession, ALateReplyIsDroppedAndTheSessionStaysUsable) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // Slow.method answers only after a load-scaled 300 ms, well past its 50 ms limit, while
    // anything else answers at once.
    host.set_page_script([](const bj::object& r) {
        if (method_of(r) == "Slow.method")
            return std::vector<t::WsAction>{t::ws_pause(t::patience(300ms)),
                                            t::ws_text(t::cdp_result(id_of(r), "late"))};
        return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), "fast"))};
    });
    EXPECT_EQ(request(**session, "Slow.method", {}, 50),
              Value(lorvanel::fail("CDP request timed out: Slow.method")));
    // The late "late" reply for id 3 finds no waiting request and is dropped; Fast.method, id 4,
    // still gets its own "fast" answer.
    EXPECT_EQ(request(**session, "Fast.method"), Value(bj::value("fast")));
    close(**session);
}

TEST(CdpSession, ConcurrentRequestsGetTheirOwnReplies) {
    // The host holds every reply until four requests are in, then answers in reverse.
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    auto held = std::make_shared<std::vector<std::int64_t>>();
    // Each reply's result is its own id, so a reply routed to the wrong request would show up as a
    // wrong value.
    host.set_page_script([held](const bj::object& r) {
        held->push_back(id_of(r));
        std::vector<t::WsAction> actions;
        if (held->size() == 4) {
            for (auto it = held->rbegin(); it != held->rend(); ++it)
                actions.push_back(t::ws_text(t::cdp_result(*it, *it)));
        }
        return actions;
    });
    auto results = block_on([](CdpSession& s) -> awaitable<std::vector<Value>> {
        // Four requests run at once in one task set; the host holds them all before answering,
        // which proves they were all in flight together.
        core::TaskSet<std::pair<int, Value>> set;
        for (int i = 0; i < 4; ++i) {
            set.spawn([](CdpSession& s, int index) -> awaitable<std::pair<int, Value>> {
                const std::string_view method = "Test.parallel";
                auto sending = core::send_cdp_request(s, method, {}, 5000);
                co_return std::pair{index, co_await std::move(sending)};
            }(s, i));
        }
        std::vector<Value> values(4);
        while (auto outcome = co_await set.next()) values[(*outcome)->first] = (*outcome)->second;
        co_return values;
    }(**session));
    std::set<std::int64_t> ids;
    for (const auto& value : results) {
        ASSERT_TRUE(value) << value.error();
        ids.insert(value->as_int64());
    }
    // Ids 3 to 6 follow the two enables, and each request received exactly the reply bearing its
    // own id even though the host answered them in reverse.
    EXPECT_EQ(ids, (std::set<std::int64_t>{3, 4, 5, 6}));
    close(**session);
}

TEST(CdpSession, CloseFailsWaitingAndLaterRequests) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // The host never answers, so the request below can only end through the close.
    host.set_page_script([](const bj::object&) { return std::vector<t::WsAction>{}; });
    auto outcome = block_on([](CdpSession& s, t::FakeDevTools& h) -> awaitable<Value> {
        core::TaskSet<Value> set;
        set.spawn([](CdpSession& s) -> awaitable<Value> {
            const std::string_view method = "Never.answered";
            auto sending = core::send_cdp_request(s, method, {}, 60000);
            co_return co_await std::move(sending);
        }(s));
        // Close once the request has reached the host and waits for its reply.
        while (h.messages().size() < 3) co_await core::sleep_for(5ms);
        co_await core::close_cdp_session(s);
        auto waited = co_await set.next();
        co_return (*waited).value();
    }(**session, host));
    // A request waiting at close time fails with "CDP session closed", while a request made after
    // the close fails with "CDP session is closed"; the two texts tell those cases apart.
    EXPECT_EQ(outcome, Value(lorvanel::fail("CDP session closed")));
    EXPECT_TRUE((*session)->is_closed());
    EXPECT_EQ(request(**session, "After.close"), Value(lorvanel::fail("CDP session is closed")));
    close(**session);  // a second close changes nothing
    EXPECT_EQ(request(**session, "After.close"), Value(lorvanel::fail("CDP session is closed")));
    // The host saw the close frame and answered it; the messages stop at the waiting one.
    for (int i = 0; i < 200 && host.server().ws_sessions_ended() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The second close sent no further close frame, and the host received nothing after the
    // unanswered request.
    EXPECT_EQ(host.server().ws_close_frames(), 1u);
    EXPECT_EQ(host.messages().size(), 3u);
}

struct SocketEndCase {
    std::string name;
    t::WsAction ending;
};

TEST(CdpSession, TheHostEndingTheSocketFailsTheWaitingRequest) {
    // Three ways the host ends the socket: a close frame, a dropped TCP connection, and a text
    // frame of (64 << 20) + 1 = 67,108,865 bytes, one byte past 64 MiB, which the client refuses
    // and treats as the socket ending.
    const std::vector<SocketEndCase> cases = {
        {"close frame", t::ws_close()},
        {"dropped connection", t::ws_drop()},
        {"message over 64 MiB", t::ws_text(std::string((64u << 20) + 1, ' '))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        auto session = connect(host.page_target());
        ASSERT_TRUE(session) << session.error();
        // The pause lets the request finish its send and wait, as in the case under test.
        host.set_page_script([&](const bj::object&) {
            return std::vector<t::WsAction>{t::ws_pause(200ms), c.ending};
        });
        // The long, load-scaled limit keeps the timer out of the way, so the failure comes from
        // the socket ending.
        EXPECT_EQ(request(**session, "Page.reload", {}, t::patience_ms(30000)),
                  Value(lorvanel::fail("CDP socket closed")));
        EXPECT_TRUE((*session)->is_closed());
        EXPECT_EQ(request(**session, "Page.reload"),
                  Value(lorvanel::fail("CDP session is closed")));
        close(**session);
    }
}

TEST(CdpSession, AReplyNested30LevelsDeepIsNotDropped) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // 30 levels with the envelope: {"id":…,"result":[[…[1]…]]}.
    std::string nested = "1";
    // 28 array wrappers around the 1, inside the result member and the reply object, make up the
    // 30 levels.
    for (int level = 0; level < 28; ++level) nested = "[" + nested + "]";
    host.set_page_script([&](const bj::object& r) {
        return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), bj::parse(nested)))};
    });
    EXPECT_EQ(request(**session, "Deep.reply"), Value(bj::parse(nested)));
    close(**session);
}

TEST(CdpSession, TheTimeLimitCoversTheWrite) {
    // The host stops reading after the third message; the next one, far larger than the
    // socket's buffers, cannot be written. Its time limit ends it while the host still
    // reads nothing, and the session, whose stream now holds half a message, ends too.
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    host.set_page_script([](const bj::object& r) {
        // Host.stopReading never gets an answer; per the test's comment, the host reads nothing
        // more after it.
        if (method_of(r) == "Host.stopReading") return std::vector<t::WsAction>{t::ws_pause(600s)};
        return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), bj::object{}))};
    });
    auto stop = block_on([](CdpSession& s) -> awaitable<Value> {
        const std::string_view method = "Host.stopReading";
        // The 50 ms limit ends this request while the host stays stalled on it.
        auto sending = core::send_cdp_request(s, method, {}, 50);
        co_return co_await std::move(sending);
    }(**session));
    EXPECT_EQ(stop, Value(lorvanel::fail("CDP request timed out: Host.stopReading")));

    bj::object params;
    // 28,000,000 bytes of payload, far more than socket buffers hold, so the write blocks and the
    // 500 ms limit expires during the write itself.
    params["data"] = std::string(28'000'000, 'x');
    EXPECT_EQ(request(**session, "Big.write", std::move(params), 500),
              Value(lorvanel::fail("CDP request timed out: Big.write")));
    // The host never received the big message: only the two enables and Host.stopReading arrived.
    EXPECT_EQ(host.messages().size(), 3u);
    // A half-written message leaves the stream unusable, so the session closes itself shortly
    // after the timeout; eventually polls for that.
    EXPECT_TRUE(t::eventually([&] { return (*session)->is_closed(); }));
    EXPECT_EQ(request(**session, "After.stall"), Value(lorvanel::fail("CDP session is closed")));
}

TEST(CdpSession, SendFailsWhenTheHostGoesAwayDuringTheWrite) {
    t::FakeDevTools host;
    // Per the test's name, the host goes away partway through a message larger than 1 << 20 =
    // 1,048,576 bytes, which the 28,000,000-byte request below is.
    host.set_drop_inside_message_over(1u << 20);
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    bj::object params;
    params["data"] = std::string(28'000'000, 'x');
    auto sent = request(**session, "Big.write", std::move(params), t::patience_ms(60'000));
    ASSERT_FALSE(sent);
    // Which of the client's descriptions comes depends on who sees the reset first: the
    // write itself (broken pipe or reset), or the reader, which ends the stream under it.
    const std::set<std::string> texts = {"CDP send failed: IO error: Broken pipe",
                                         "CDP send failed: IO error: Connection reset by peer",
                                         "CDP send failed: Trying to work with closed connection"};
    // Any of the three texts is accepted, as the comment above explains.
    EXPECT_TRUE(texts.contains(sent.error())) << sent.error();
    EXPECT_TRUE(t::eventually([&] { return (*session)->is_closed(); }));
    EXPECT_EQ(request(**session, "After.drop"), Value(lorvanel::fail("CDP session is closed")));
}

// The inner scope drops the only shared_ptr to the session.
TEST(CdpSession, DroppingTheLastOwnerClosesTheSession) {
    t::FakeDevTools host;
    {
        auto session = connect(host.page_target());
        ASSERT_TRUE(session) << session.error();
    }
    // With its last owner gone the session still sends a close frame and ends its socket, without
    // any explicit close call.
    EXPECT_TRUE(t::eventually([&] { return host.server().ws_close_frames() == 1; }));
    EXPECT_TRUE(t::eventually([&] { return host.server().ws_sessions_ended() == 1; }));
}

TEST(ConnectCdpSession, AFailedEnableClosesTheNewSession) {
    t::FakeDevTools host;
    // Runtime.enable succeeds but Page.enable fails, so connecting fails after the socket is
    // already open.
    host.set_page_script([](const bj::object& r) {
        if (method_of(r) == "Page.enable")
            return std::vector<t::WsAction>{
                t::ws_text(t::cdp_error(id_of(r), bj::parse(R"({"code":-32601,"message":"no"})")))};
        return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), bj::object{}))};
    });
    auto session = connect(host.page_target());
    ASSERT_FALSE(session);
    // The connect error is the enable's CDP error text, "message (code)".
    EXPECT_EQ(session.error(), "no (-32601)");
    // The partly set up session is closed, not left open: the host gets one close frame and its
    // session ends.
    EXPECT_TRUE(t::eventually([&] { return host.server().ws_close_frames() == 1; }));
    EXPECT_TRUE(t::eventually([&] { return host.server().ws_sessions_ended() == 1; }));
}

struct ConnectFailureCase {
    std::string name;
    std::function<CdpTarget(t::FakeDevTools&)> target;
    std::function<void(t::FakeDevTools&)> setup;
    std::uint64_t timeout_ms;
    std::string expected;
};

TEST(ConnectCdpSession, Failures) {
    // Builds a target with only a websocket URL; the other fields play no part in connecting.
    auto with_url = [](std::string url) {
        return [url](t::FakeDevTools&) { return CdpTarget{"X", "", "", "page", url}; };
    };
    const auto refused = "ws://127.0.0.1:" + std::to_string(closed_port()) + "/devtools/page/X";
    auto no_setup = [](t::FakeDevTools&) {};
    const std::vector<ConnectFailureCase> cases = {
        {"refused", with_url(refused), no_setup, 5000,
         "CDP connect failed: IO error: Connection refused"},
        {"upgrade refused",
         [](t::FakeDevTools& host) {
             auto target = host.page_target();
             target.webSocketDebuggerUrl =
                 "ws://127.0.0.1:" + std::to_string(host.port()) + "/json/other";
             return target;
         },
         no_setup, 5000, "CDP connect failed: HTTP error: 404 Not Found"},
        {"http scheme", with_url("http://127.0.0.1:1/devtools/page/X"), no_setup, 5000,
         "CDP connect failed: URL error: URL scheme not supported"},
        {"no host", with_url("ws:///devtools"), no_setup, 5000,
         "CDP connect failed: URL error: No host name in the URL"},
        {"empty url", with_url(""), no_setup, 5000,
         "CDP connect failed: URL error: relative URL without a base"},
        // A target list may name any host; a session goes to this machine only.
        {"another address", with_url("ws://203.0.113.7:9222/devtools/page/X"), no_setup, 5000,
         "CDP connect failed: URL error: host \"203.0.113.7\" is not 127.0.0.1, localhost or "
         "[::1]"},
        {"a name", with_url("ws://devtools.example.com/devtools/page/X"), no_setup, 5000,
         "CDP connect failed: URL error: host \"devtools.example.com\" is not 127.0.0.1, "
         "localhost or [::1]"},
        {"IPv6 without brackets", with_url("ws://::1:9222/devtools/page/X"), no_setup, 5000,
         "CDP connect failed: URL error: host \"::1\" is not 127.0.0.1, localhost or [::1]"},
        {"user info", with_url("ws://user@10.0.0.1/devtools/page/X"), no_setup, 5000,
         "CDP connect failed: URL error: user info is not allowed"},
        {"user info before this machine",
         [](t::FakeDevTools& host) {
             auto target = host.page_target();
             target.webSocketDebuggerUrl =
                 "ws://user:secret@127.0.0.1:" + std::to_string(host.port()) + "/devtools/page/X";
             return target;
         },
         no_setup, 5000, "CDP connect failed: URL error: user info is not allowed"},
        {"enable refused", [](t::FakeDevTools& host) { return host.page_target(); },
         [](t::FakeDevTools& host) {
             host.set_page_script([](const bj::object& r) {
                 if (method_of(r) == "Page.enable")
                     return std::vector<t::WsAction>{t::ws_text(t::cdp_error(
                         id_of(r), bj::parse(R"({"code":-32601,"message":"no Page"})")))};
                 return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), bj::object{}))};
             });
         },
         5000, "no Page (-32601)"},
        {"enable unanswered", [](t::FakeDevTools& host) { return host.page_target(); },
         [](t::FakeDevTools& host) {
             // Nothing is answered, so the first enable sent, Runtime.enable, is the one reported
             // as timed out, at a load-scaled 1000 ms limit.
             host.set_page_script([](const bj::object&) { return std::vector<t::WsAction>{}; });
         },
         t::patience_ms(1000), "CDP request timed out: Runtime.enable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        // setup runs before the target is built, so a case may install its page script first.
        c.setup(host);
        auto session = connect(c.target(host), c.timeout_ms);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.expected);
    }
}

TEST(ConnectCdpSession, ThisMachineByEachOfItsNames) {
    struct Case {
        std::string name;
        std::string listen_on;
        std::string url_host;
    };
    // Every accepted loopback name works, IPv6 only in brackets; localhost connects whether the
    // host listens on IPv4 or IPv6, and the name is matched without regard to case.
    const std::vector<Case> cases = {
        {"IPv4 loopback", "127.0.0.1", "127.0.0.1"},
        {"IPv6 loopback", "::1", "[::1]"},
        {"localhost on IPv4", "127.0.0.1", "localhost"},
        {"localhost on IPv6", "::1", "localhost"},
        {"localhost in capitals", "127.0.0.1", "LocalHost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host(c.listen_on);
        auto target = host.page_target();
        target.webSocketDebuggerUrl =
            "ws://" + c.url_host + ":" + std::to_string(host.port()) + "/devtools/page/PAGE1";
        auto session = connect(target);
        ASSERT_TRUE(session) << session.error();
        // A request succeeding shows the session truly reached the host, not just passed the URL
        // check.
        EXPECT_TRUE(request(**session, "Runtime.evaluate"));
        close(**session);
    }
}

TEST(ConnectCdpSession, AHandshakeThatStallsTimesOut) {
    // This server accepts the connection but sends nothing for 10 s, so the WebSocket handshake
    // never completes.
    t::TestServer silent([](const t::Request&) { return t::RawReply{{t::pause(10s)}}; });
    CdpTarget target{"X", "", "", "page",
                     "ws://127.0.0.1:" + std::to_string(silent.port()) + "/devtools/page/X"};
    // The 200 ms connect limit covers the handshake too, giving the socket-open timeout text.
    auto session = connect(target, 200);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "CDP socket open timed out");
}

// ---- evaluation and early scripts ----

struct EvaluateCase {
    std::string name;
    std::string reply_result;
    Value expected;
};

TEST(EvaluateExpression, ValuesAndExceptions) {
    // The value comes from result.value; a missing result, a non-object result or a non-object
    // reply gives null. Any exceptionDetails member, even null, is a failure whose text is
    // exception.description when it is a string, else details.text, else "unknown evaluation
    // error".
    const std::vector<EvaluateCase> cases = {
        {"number", R"({"result":{"type":"number","value":2,"description":"2"}})", bj::value(2)},
        {"object", R"({"result":{"type":"object","value":{"ok":true}}})",
         bj::parse(R"({"ok":true})")},
        {"undefined", R"({"result":{"type":"undefined"}})", bj::value(nullptr)},
        {"no result", R"({})", bj::value(nullptr)},
        {"result not an object", R"({"result":5})", bj::value(nullptr)},
        {"reply not an object", R"([1])", bj::value(nullptr)},
        {"exception with description",
         R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})",
         lorvanel::fail("Renderer evaluation failed: Error: boom\n    at <anonymous>:1:7")},
        {"exception with text only",
         R"j({"exceptionDetails":{"text":"Uncaught (in promise)","exception":{"description":5}}})j",
         lorvanel::fail("Renderer evaluation failed: Uncaught (in promise)")},
        {"exception without either", R"({"exceptionDetails":{"exception":[]}})",
         lorvanel::fail("Renderer evaluation failed: unknown evaluation error")},
        {"exception details null", R"({"result":{"value":1},"exceptionDetails":null})",
         lorvanel::fail("Renderer evaluation failed: unknown evaluation error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        auto session = connect(host.page_target());
        ASSERT_TRUE(session) << session.error();
        host.set_page_script([&](const bj::object& r) {
            return std::vector<t::WsAction>{
                t::ws_text(t::cdp_result(id_of(r), bj::parse(c.reply_result)))};
        });
        EXPECT_EQ(evaluate(**session, "1+1"), c.expected);
        close(**session);
    }
}

TEST(EvaluateExpression, SendsTheParametersInKeyOrder) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    // The script holds a quote, a control byte, a tab, non-ASCII letters, an emoji and a closing
    // script tag, all of which must reach the host intact.
    const std::string script = "(() => \"quote\\\" \x01 tab\t ü 🎨 </script>\")()";
    ASSERT_TRUE(evaluate(**session, script));
    // Keys are given out of order here; the wire text must carry them sorted, as write_sorted
    // writes them, and awaitPromise and returnByValue true with userGesture false.
    bj::object expected{{"id", 3},
                        {"method", "Runtime.evaluate"},
                        {"params", bj::object{{"userGesture", false},
                                              {"returnByValue", true},
                                              {"expression", script},
                                              {"awaitPromise", true}}}};
    ASSERT_EQ(host.messages().size(), 3u);
    EXPECT_EQ(host.messages()[2], R"({"id":3,"method":"Runtime.evaluate","params":)" +
                                      core::json::write_sorted(expected["params"]) + "}");
    // The parse comparison checks the values themselves, independent of key order and escaping.
    EXPECT_EQ(bj::parse(host.messages()[2]), bj::value(expected));
    close(**session);
}

TEST(LongPayloadRule, PicksTheTimeLimit) {
    // A payload over 500,000 bytes raises the limit to at least 120,000 ms: 5000 with 500,001
    // bytes gives 120,000, while a larger limit of 150,000 is kept either way.
    EXPECT_EQ(core::long_payload_timeout_ms(5000, 500'000), 5000u);
    EXPECT_EQ(core::long_payload_timeout_ms(5000, 500'001), 120'000u);
    EXPECT_EQ(core::long_payload_timeout_ms(150'000, 500'001), 150'000u);
    EXPECT_EQ(core::long_payload_timeout_ms(150'000, 10), 150'000u);
}

// The long-payload rule at work: a default limit far below the host's answer time ends a
// script of 500,000 bytes, while one of 500,001 bytes gets its 120 s and its answer.
struct LongPayloadCase {
    std::string name;
    std::function<Value(CdpSession&, std::string)> send;
    std::string method;
};

TEST(LongPayloadRule, AppliesToEvaluationsAndEarlyScripts) {
    const std::vector<LongPayloadCase> cases = {
        {"evaluate_expression",
         [](CdpSession& s, std::string script) { return evaluate(s, script); }, "Runtime.evaluate"},
        {"add_early_script",
         [](CdpSession& s, std::string script) -> Value {
             auto added =
                 block_on([](CdpSession& session,
                             std::string source) -> awaitable<Result<std::optional<std::string>>> {
                     std::string_view view = source;
                     auto adding = core::add_early_script(session, view);
                     co_return co_await std::move(adding);
                 }(s, std::move(script)));
             // Both kinds of send are mapped to one Value shape, "none" standing for a reply
             // without identifier, so one loop tests both.
             if (!added) return lorvanel::fail(added.error());
             return bj::value(added->value_or("none"));
         },
         "Page.addScriptToEvaluateOnNewDocument"},
    };
    // The default limit stays well below 120 s however slow the machine; the host answers
    // two and a half default limits late.
    const std::uint64_t default_ms = std::min<std::uint64_t>(t::patience_ms(500), 20'000);
    // With an unloaded patience of 500 ms the host answers after 500 * 5 / 2 = 1250 ms: past the
    // 500 ms default, well within 120 s.
    const auto answer_after = std::chrono::milliseconds(default_ms * 5 / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::FakeDevTools host;
        auto session = connect(host.page_target(), default_ms);
        ASSERT_TRUE(session) << session.error();
        host.set_page_script([&](const bj::object& r) {
            return std::vector<t::WsAction>{
                t::ws_pause(answer_after),
                t::ws_text(t::cdp_result(
                    id_of(r),
                    bj::object{{"identifier", "9"}, {"result", bj::object{{"value", 1}}}}))};
        });
        // Both texts are scripts of the given length: a comment that fills them up.
        const auto script = [](std::size_t bytes) {
            // A 1 followed by a line comment padded with x to exactly the given byte count, so
            // length alone decides which limit applies.
            std::string text = "1//";
            text.resize(bytes, 'x');
            return text;
        };
        // 500,000 bytes is not over the threshold, so the default limit applies and the request
        // times out.
        EXPECT_EQ(c.send(**session, script(500'000)),
                  Value(lorvanel::fail("CDP request timed out: " + c.method)));
        // One byte more gets the 120 s limit, so the late answer arrives in time.
        auto long_one = c.send(**session, script(500'001));
        EXPECT_TRUE(long_one) << long_one.error();
        close(**session);
    }
}

TEST(EarlyScripts, AddAndRemove) {
    t::FakeDevTools host;
    auto session = connect(host.page_target());
    ASSERT_TRUE(session) << session.error();
    host.set_page_script([](const bj::object& r) {
        const auto method = method_of(r);
        if (method == "Page.addScriptToEvaluateOnNewDocument")
            return std::vector<t::WsAction>{
                t::ws_text(t::cdp_result(id_of(r), bj::object{{"identifier", "7"}}))};
        // Remove requests naming "missing" get a CDP error; every other remove succeeds with an
        // empty result.
        if (r.at("params").at("identifier") == "missing")
            return std::vector<t::WsAction>{t::ws_text(t::cdp_error(
                id_of(r), bj::parse(R"({"code":-32000,"message":"Script not found"})")))};
        return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id_of(r), bj::object{}))};
    });
    auto added = block_on([](CdpSession& s) -> awaitable<Result<std::optional<std::string>>> {
        const std::string_view source = "window.__early = 1;";
        auto adding = core::add_early_script(s, source);
        co_return co_await std::move(adding);
    }(**session));
    ASSERT_TRUE(added) << added.error();
    // The identifier is taken from the reply's identifier member as a string.
    EXPECT_EQ(*added, std::optional<std::string>("7"));

    auto remove = [&](std::string identifier) {
        return block_on([](CdpSession& s, std::string id) -> awaitable<Result<void>> {
            std::string_view view = id;
            auto removing = core::remove_early_script(s, view);
            co_return co_await std::move(removing);
        }(**session, std::move(identifier)));
    };
    EXPECT_TRUE(remove("7"));
    auto missing = remove("missing");
    ASSERT_FALSE(missing);
    // A failed remove reports the CDP error as "message (code)".
    EXPECT_EQ(missing.error(), "Script not found (-32000)");

    const auto messages = host.messages();
    // Five messages: the two enables, the add and the two removes, in that order with ids 3 to 5
    // for this test's own.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(
        messages[2],
        R"({"id":3,"method":"Page.addScriptToEvaluateOnNewDocument","params":{"source":"window.__early = 1;"}})");
    EXPECT_EQ(
        messages[3],
        R"({"id":4,"method":"Page.removeScriptToEvaluateOnNewDocument","params":{"identifier":"7"}})");
    close(**session);
}

TEST(EarlyScripts, IdentifierFromTheReply) {
    // An identifier is returned only when the reply is an object with a string identifier member;
    // an empty string is still returned as is, and a number, a missing member or a non-object
    // reply give none.
    EXPECT_EQ(core::early_script_identifier(bj::parse(R"({"identifier":"12"})")), "12");
    EXPECT_EQ(core::early_script_identifier(bj::parse(R"({"identifier":""})")), "");
    EXPECT_EQ(core::early_script_identifier(bj::parse(R"({"identifier":12})")), std::nullopt);
    EXPECT_EQ(core::early_script_identifier(bj::parse(R"({})")), std::nullopt);
    EXPECT_EQ(core::early_script_identifier(bj::parse(R"("12")")), std::nullopt);
}

// ---- reports ----

TEST(WriteTargetReports, DeclaredOrderOutsideSortedKeysInside) {
    std::vector<core::TargetReport> reports;
    // The report's result is an object whose keys are given unsorted here.
    reports.push_back(
        {"A1", "Codex", "app://-/index.html", bj::object{{"pass", true}, {"error", "x"}}});
    reports.push_back({"B2", "Zweite Seite ü", "app://-/b", bj::value("removed")});
    // Each report is written with targetId, title, url and result in that fixed order, while keys
    // inside result come out sorted; non-ASCII title text stays raw UTF-8.
    EXPECT_EQ(
        core::write_target_reports(reports),
        R"([{"targetId":"A1","title":"Codex","url":"app://-/index.html","result":{"error":"x","pass":true}},)"
        R"({"targetId":"B2","title":"Zweite Seite ü","url":"app://-/b","result":"removed"}])");
}

}  // namespace
