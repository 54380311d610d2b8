// Injection and removal runs against the fake DevTools host: every request, reply, log event
// and report of the protocol, page by page.

#include "lorvanel/core/inject.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/page_scripts.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/fake_devtools.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using lorvanel::Result;
using lorvanel::core::block_on;
namespace core = lorvanel::core;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
namespace bj = boost::json;

// Log target under which logged() looks for the inject code's records.
constexpr std::string_view kTarget = "lorvanel_core::inject";
// Payload text given to every run; tests find it verbatim in the payload evaluate and in the early
// script, and its size appears in the opening log line.
constexpr std::string_view kPayload = "window.__applied = 1";

// ---- the scripted page ----

enum class Kind { Enable, Scope, Probe, Payload, Verify, Remove, AddScript, RemoveScript, Other };

// Sorts a request into the kind whose answer the scripted page gives: enables and the two
// early-script methods by method name, and Runtime.evaluate by comparing its expression with the
// known page scripts.
Kind kind_of(const bj::object& request) {
    const std::string_view method = request.at("method").as_string();
    if (method == "Runtime.enable" || method == "Page.enable") return Kind::Enable;
    if (method == "Page.addScriptToEvaluateOnNewDocument") return Kind::AddScript;
    if (method == "Page.removeScriptToEvaluateOnNewDocument") return Kind::RemoveScript;
    if (method != "Runtime.evaluate") return Kind::Other;
    const std::string_view expression = request.at("params").at("expression").as_string();
    // Verify is recognised by the template text before its first {} because the meta filled in
    // after it differs per run.
    const auto verify_head = core::VERIFY_TEMPLATE.substr(0, core::VERIFY_TEMPLATE.find("{}"));
    if (expression == core::PAGE_SCOPE_SCRIPT) return Kind::Scope;
    if (expression == core::PROBE_SCRIPT) return Kind::Probe;
    if (expression == core::REMOVE_SCRIPT) return Kind::Remove;
    if (expression.starts_with(verify_head)) return Kind::Verify;
    // Any evaluate that is none of the known scripts counts as the payload.
    return Kind::Payload;
}

using Actions = std::vector<t::WsAction>;
/// Answers the `call`-th request (from 0) of its kind.
using Answer = std::function<Actions(std::int64_t id, int call)>;

// Copies the value into the answer so it can serve every request of its kind; the call number is
// ignored.
Answer result(bj::value value) {
    return [value](std::int64_t id, int) { return Actions{t::ws_text(t::cdp_result(id, value))}; };
}
/// What Runtime.evaluate answers for a script whose value is `value`.
Answer evaluates_to(bj::value value) {
    // The value sits under result.value with type "object" whatever JSON type the value has.
    return result(bj::object{{"result", bj::object{{"type", "object"}, {"value", value}}}});
}
// Reply shape for a script that threw; the description is what the inject code reports after
// "Renderer evaluation failed: ".
bj::value exception(std::string description) {
    return bj::object{
        {"exceptionDetails",
         bj::object{{"exception", bj::object{{"description", description}}}, {"text", "Uncaught"}}},
        {"result", bj::object{{"type", "object"}}}};
}
Answer throws(std::string description) {
    return result(exception(std::move(description)));
}
// A protocol error reply with code -32000; the inject code logs it as "message (-32000)", as the
// registration and removal tests expect.
Answer cdp_error(std::string message) {
    return [message](std::int64_t id, int) {
        return Actions{
            t::ws_text(t::cdp_error(id, bj::object{{"code", -32000}, {"message", message}}))};
    };
}

bj::value parse(std::string_view text) {
    return bj::parse(text);
}

// What the scope script returns for a host page; the same text is filled, quoted, into the early
// script.
constexpr std::string_view kHostScope = "app: app://-";
// Probe result that lets the run go on after a single probe.
const bj::value kCompatible =
    parse(R"({"appId":"codex","compatible":true,"shell":true,"sidebar":true,"composer":true,)"
          R"("missing":[],"readyState":"complete","href":"app://-/index.html"})");
// Probe result with the shell missing; a page answering this keeps being probed until the probe
// window ends.
const bj::value kIncompatible =
    parse(R"({"appId":"codex","compatible":false,"shell":false,"sidebar":true,"composer":false,)"
          R"("missing":[{"name":"shell","selectors":["main.main-surface","main"]}],)"
          R"("readyState":"loading","href":"app://-/index.html"})");
// Verify result with pass true, the default answer and the result a healthy page reports.
const bj::value kVerified =
    parse(R"({"appId":"codex","installed":true,"themeId":"aurora","version":3,"stylePresent":true,)"
          R"("classPresent":true,"images":["hero"],"imageVars":{"hero":true},"profile":null,)"
          R"("warnings":[],"pass":true})");
// Verify result with the style present but nothing installed; after every attempt is spent this
// becomes a soft pass.
const bj::value kStyleOnly = parse(
    R"({"appId":"codex","installed":false,"themeId":null,"version":null,"stylePresent":true,)"
    R"("classPresent":false,"images":[],"imageVars":{},"profile":null,"warnings":[],"pass":false})");
// Verify result with no trace of the theme; after every attempt is spent the run fails.
const bj::value kNothing = parse(
    R"({"appId":"codex","installed":false,"themeId":null,"version":null,"stylePresent":false,)"
    R"("classPresent":false,"images":[],"imageVars":{},"profile":null,"warnings":[],"pass":false})");

/// One behaviour shared by every page of the fake host: a healthy host by default, with
/// answers replaced per kind.
class ScriptedPages {
  public:
    // Defaults describe a host page that is compatible at the first probe, accepts the payload and
    // verifies at once.
    ScriptedPages() {
        answers_[Kind::Enable] = result(bj::object{});
        answers_[Kind::Scope] = evaluates_to(bj::string(kHostScope));
        answers_[Kind::Probe] = evaluates_to(kCompatible);
        answers_[Kind::Payload] = evaluates_to(parse(R"({"installed":true,"appId":"codex"})"));
        answers_[Kind::Verify] = evaluates_to(kVerified);
        answers_[Kind::Remove] = evaluates_to(true);
        // Identifiers are numbered by this object's AddScript count, early-1, early-2 and so on,
        // counted across every page and run on the same host.
        answers_[Kind::AddScript] = [](std::int64_t id, int call) {
            return Actions{t::ws_text(t::cdp_result(
                id, bj::object{{"identifier", "early-" + std::to_string(call + 1)}}))};
        };
        answers_[Kind::RemoveScript] = result(bj::object{});
        answers_[Kind::Other] = result(bj::object{});
    }

    // Takes the same lock as the installed callback so an answer can be swapped between or during
    // runs.
    void answer(Kind kind, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[kind] = std::move(answer);
    }

    // A kind never requested reads 0; find keeps this const and adds no map entry.
    int calls(Kind kind) const {
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(kind);
        return found == calls_.end() ? 0 : found->second;
    }

    // The callback captures this, so the object has to outlive the host that calls it.
    void install(t::FakeDevTools& host) {
        host.set_page_script([this](const bj::object& request) {
            const auto kind = kind_of(request);
            Answer answer;
            int call = 0;
            {
                std::lock_guard lock(mutex_);
                // Copies the answer and takes the call number under the lock, then runs the answer
                // outside it, so answer() and calls() are never blocked by a reply being built.
                answer = answers_.at(kind);
                // Post-increment numbers the first request of a kind 0, the next 1, and so on.
                call = calls_[kind]++;
            }
            return answer(request.at("id").as_int64(), call);
        });
    }

  private:
    mutable std::mutex mutex_;
    std::map<Kind, Answer> answers_;
    std::map<Kind, int> calls_;
};

// ---- running ----

core::ResolvedThemeMeta meta() {
    // Id and version match the verify replies, and verify_script() fills this same meta, so the
    // expected verify expression equals what the run sends.
    core::ResolvedThemeMeta meta;
    meta.id = "aurora";
    meta.displayName = "Aurora";
    meta.brandTitle = "Aurora";
    meta.ribbon = "*";
    meta.version = 3;
    return meta;
}

// Fills each {} in turn with the next value, searching after the text just put in, so a value
// holding {} is never filled itself; e.g. "a{}b{}" with "x" and "y" gives "axby".
std::string fill(std::string_view script, std::vector<std::string_view> values) {
    std::string out(script);
    std::size_t from = 0;
    for (auto value : values) {
        const auto at = out.find("{}", from);
        out.replace(at, 2, value);
        from = at + value.size();
    }
    return out;
}

// The early script the run is expected to register: key "aurora@3", the host scope as a JSON
// string, the page-scope script and the payload, in that order.
std::string early_script() {
    return fill(core::EARLY_TEMPLATE,
                {"\"aurora@3\"", "\"app: app://-\"", core::PAGE_SCOPE_SCRIPT, kPayload});
}
std::string verify_script() {
    return fill(core::VERIFY_TEMPLATE, {*core::theme_meta_json(meta())});
}

// A listing reply with status 200 and a JSON body naming the given targets.
t::RawReply list_of(const std::vector<core::CdpTarget>& targets) {
    return t::respond(200, t::FakeDevTools::list_body(targets),
                      {{"Content-Type", "application/json"}});
}

// Binds an ephemeral loopback port and returns it once the acceptor closes at scope end, so
// nothing in this process listens there afterwards.
std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

/// A page target whose socket refuses connections.
core::CdpTarget unreachable_target(std::string id) {
    // The WebSocket address points at that port, so opening a session on this target fails with a
    // refused connection.
    return core::CdpTarget{
        id, "Gone", "app://-/gone.html", "page",
        "ws://127.0.0.1:" + std::to_string(closed_port()) + "/devtools/page/" + id};
}

// Counts requests whose path starts with /devtools/page/, that is, sessions opened to pages over
// the host's lifetime, across every run of a test.
std::size_t page_connections(const t::FakeDevTools& host) {
    std::size_t n = 0;
    for (const auto& request : host.server().requests()) {
        if (request.target.starts_with("/devtools/page/")) ++n;
    }
    return n;
}

/// Waits, as long as the machine's load asks for, for something the other side does on its
/// own time.
bool eventually(const std::function<bool()>& condition) {
    return t::eventually(condition);
}

// One line per message the pages received: the method name, plus the script kind for Scope, Probe,
// Payload, Verify and Remove evaluates, so whole sequences can be compared.
std::vector<std::string> methods_and_scripts(const t::FakeDevTools& host) {
    std::vector<std::string> out;
    for (const auto& message : host.messages()) {
        const auto request = bj::parse(message).as_object();
        std::string line(request.at("method").as_string());
        switch (kind_of(request)) {
            case Kind::Scope:
                line += " scope";
                break;
            case Kind::Probe:
                line += " probe";
                break;
            case Kind::Payload:
                line += " payload";
                break;
            case Kind::Verify:
                line += " verify";
                break;
            case Kind::Remove:
                line += " remove";
                break;
            default:
                break;
        }
        out.push_back(line);
    }
    return out;
}

/// When the host received the `n`-th message (from 0) whose method and script read `line`.
std::chrono::steady_clock::time_point arrival(const t::FakeDevTools& host, std::string_view line,
                                              std::size_t n = 0) {
    // Lines and arrival times come from the same message order, so index i of both refers to one
    // message.
    const auto lines = methods_and_scripts(host);
    const auto times = host.server().ws_message_times();
    for (std::size_t i = 0; i < lines.size() && i < times.size(); ++i) {
        // n counts down on each match, so the n-th match counted from 0 returns; e.g. n = 1 skips
        // the first match (n becomes 0) and returns the second.
        if (lines[i] == line && n-- == 0) return times[i];
    }
    ADD_FAILURE() << "no message " << line;
    return {};
}

/// Makes the host end the socket of `session`'s page, as a crashed page would.
void end_the_pages_socket(ScriptedPages& pages, core::CdpSession& session) {
    // Any Other request now makes the host drop the socket; the answer stays in place for the rest
    // of the test.
    pages.answer(Kind::Other, [](std::int64_t, int) { return Actions{t::ws_drop()}; });
    // Sends Page.crash, an Other kind, to trigger the drop; the request's outcome is not checked,
    // only that the session ends up closed.
    block_on([](core::CdpSession& s) -> awaitable<void> {
        const std::string_view method = "Page.crash";
        auto sending = core::send_cdp_request(s, method, {}, 5000);
        co_await std::move(sending);
    }(session));
}

// Each test gets a fresh host with the scripted pages installed, a log capture, and one
// early-script registry that carries sessions and identifiers from one inject or remove call to
// the next.
class InjectRun : public ::testing::Test {
  protected:
    void SetUp() override { pages.install(host); }
    // The sessions that the runs kept open end with the test.
    void TearDown() override { close_registered_sessions(); }
    // take() empties the registry, so calling this inside a test and again in TearDown closes each
    // session only once.
    void close_registered_sessions() {
        for (auto& [id, script] : early_scripts.take()) {
            block_on(core::close_cdp_session(*script.session));
        }
    }

    // Runs inject_theme to completion through block_on with the fixed payload and meta; later
    // lookups in early_scripts see what the run registered.
    Result<core::InjectReport> inject(std::uint16_t port, std::uint64_t timeout_ms = 5000) {
        const auto theme = meta();
        // The request is a by-value coroutine parameter, so it is copied into the coroutine frame
        // and stays valid after the lambda expression ends.
        return block_on([](core::InjectRequest request) -> awaitable<Result<core::InjectReport>> {
            auto running = core::inject_theme(request);
            co_return co_await std::move(running);
        }(core::InjectRequest{.timeout_ms = timeout_ms,
                                                        .port = port,
                                                        .payload = kPayload,
                                                        .meta = theme,
                                                        .early_scripts = early_scripts}));
    }
    Result<void> remove(std::uint16_t port, std::uint64_t timeout_ms = 5000) {
        // Removal gets the same registry, so it can remove early scripts through the sessions the
        // runs kept.
        return block_on(core::remove_theme_from_targets(early_scripts, port, timeout_ms));
    }
    std::map<std::string, std::string> registry_ids() const {
        std::map<std::string, std::string> ids;
        for (const auto& [id, script] : early_scripts.entries()) ids.emplace(id, script.identifier);
        return ids;
    }

    bool logged(std::string_view text) const { return capture->contains(kTarget, text); }
    std::string port_text() const { return std::to_string(host.port()); }

    // Records every log line of the test; logged() searches it under kTarget.
    std::shared_ptr<log::CaptureSink> capture = std::make_shared<log::CaptureSink>();
    // Keeps the capture installed for the whole life of the fixture.
    log::ScopedSink sink{capture};
    ScriptedPages pages;  // outlives the host that calls it
    t::FakeDevTools host;
    // Declared last, so it is destroyed first; TearDown has already closed and taken its sessions
    // by then.
    core::EarlyScriptRegistry early_scripts;
};

// ---- injection ----

TEST_F(InjectRun, VerifiedPageKeepsItsSessionWithTheEarlyScript) {
    // With the default single page the run sends two enables, scope, probe, registration, payload
    // and verify, in that order.
    auto report = inject(host.port());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->mode, "once");
    EXPECT_EQ(report->port, host.port());
    EXPECT_EQ(report->themeId, "aurora");
    ASSERT_EQ(report->targets.size(), 1u);
    EXPECT_EQ(report->targets[0].targetId, "PAGE1");
    EXPECT_EQ(report->targets[0].title, "Codex");
    EXPECT_EQ(report->targets[0].url, "app://-/index.html");
    EXPECT_EQ(report->targets[0].result, kVerified);

    EXPECT_EQ(
        methods_and_scripts(host),
        (std::vector<std::string>{"Runtime.enable", "Page.enable", "Runtime.evaluate scope",
                                  "Runtime.evaluate probe", "Page.addScriptToEvaluateOnNewDocument",
                                  "Runtime.evaluate payload", "Runtime.evaluate verify"}));
    const auto messages = host.messages();
    // The registration is request id 5, and its params must hold exactly the filled early script
    // as a JSON string.
    EXPECT_EQ(messages[4], R"({"id":5,"method":"Page.addScriptToEvaluateOnNewDocument","params":)"
                           R"({"source":)" +
                               core::json::write_string(early_script()) + "}}");
    EXPECT_EQ(bj::parse(messages[5]).at("params").at("expression"), bj::value(kPayload));
    EXPECT_EQ(bj::parse(messages[6]).at("params").at("expression"), bj::value(verify_script()));

    // The verified page's session stays open in the registry, and no close frame reaches the host.
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE1", "early-1"}}));
    const auto registered = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(registered);
    EXPECT_FALSE(registered->session->is_closed());
    EXPECT_EQ(host.server().ws_close_frames(), 0u);

    EXPECT_TRUE(logged("CDP inject: 1 app:// target(s) on port " + port_text() + ", payload " +
                       std::to_string(kPayload.size()) + " bytes, theme=aurora"));
    EXPECT_TRUE(logged("Codex probe ok on PAGE1 (" + core::json::write_sorted(kCompatible) + ")"));
    EXPECT_TRUE(logged("registered early inject script on PAGE1 id=early-1"));
    EXPECT_TRUE(logged("inject evaluate ok on PAGE1"));
    EXPECT_TRUE(logged("theme inject verified on PAGE1"));
}

TEST_F(InjectRun, VerifyPausesAre400MsThen350MsBetweenAttempts) {
    // Verify fails twice and passes on the third attempt, so three verify requests are timed.
    pages.answer(Kind::Verify, [](std::int64_t id, int call) {
        const auto& value = call < 2 ? kNothing : kVerified;
        return Actions{t::ws_text(t::cdp_result(
            id, bj::object{{"result", bj::object{{"type", "object"}, {"value", value}}}}))};
    });
    ASSERT_TRUE(inject(host.port()));
    // Each pause starts after the host has answered the request before it.
    EXPECT_GE(
        arrival(host, "Runtime.evaluate verify", 0) - arrival(host, "Runtime.evaluate payload"),
        400ms);
    EXPECT_GE(
        arrival(host, "Runtime.evaluate verify", 1) - arrival(host, "Runtime.evaluate verify", 0),
        350ms);
    EXPECT_GE(
        arrival(host, "Runtime.evaluate verify", 2) - arrival(host, "Runtime.evaluate verify", 1),
        350ms);
}

TEST_F(InjectRun, VerifyPassingLaterStopsTheAttempts) {
    pages.answer(Kind::Verify, [](std::int64_t id, int call) {
        const auto& value = call < 2 ? kNothing : kVerified;
        return Actions{t::ws_text(t::cdp_result(
            id, bj::object{{"result", bj::object{{"type", "object"}, {"value", value}}}}))};
    });
    auto report = inject(host.port());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->targets[0].result, kVerified);
    // A pass on the third attempt ends verifying there, so no fourth verify request is sent.
    EXPECT_EQ(pages.calls(Kind::Verify), 3);
}

struct VerdictCase {
    std::string name;
    Answer verify;
    // Whether the inject call itself returns an error.
    bool run_fails;
    /// The page's report result.
    bj::value expected_result;
    std::string expected_log;
};

// None of these verify answers passes, so all eight attempts are spent; the last answer then
// decides between a soft pass and a failed run.
TEST_F(InjectRun, VerdictAfterEightVerifyAttempts) {
    // Soft-pass results are the last verify value with pass and softPass both set to true.
    auto soft = kStyleOnly.as_object();
    soft["pass"] = true;
    soft["softPass"] = true;
    auto installed_only = kNothing.as_object();
    installed_only["installed"] = true;
    auto installed_soft = installed_only;
    installed_soft["pass"] = true;
    installed_soft["softPass"] = true;
    const std::vector<VerdictCase> cases = {
        {"style present", evaluates_to(kStyleOnly), false, soft,
         "theme inject on PAGE1 soft-pass (skin present, verify incomplete): " +
             core::json::write_sorted(kStyleOnly)},
        {"installed", evaluates_to(installed_only), false, installed_soft,
         "theme inject on PAGE1 soft-pass (skin present, verify incomplete): " +
             core::json::write_sorted(installed_only)},
        {"nothing there", evaluates_to(kNothing), true, kNothing,
         "theme inject hard-fail on PAGE1: " + core::json::write_sorted(kNothing)},
        {"not an object", evaluates_to("odd"), true, "odd",
         "theme inject hard-fail on PAGE1: \"odd\""},
        {"last evaluation failed", throws("boom"), true,
         parse(R"({"error":"verify: Renderer evaluation failed: boom","pass":false})"),
         R"(theme inject hard-fail on PAGE1: {"error":"verify: Renderer evaluation failed: boom","pass":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host and pages per case so every call count starts at zero; the fixture's own
        // host is not used here.
        ScriptedPages scripted;
        t::FakeDevTools page_host;
        scripted.answer(Kind::Verify, c.verify);
        scripted.install(page_host);
        auto report = inject(page_host.port());
        // Eight verify requests in every case, whether the answers are objects, odd values or
        // exceptions.
        EXPECT_EQ(scripted.calls(Kind::Verify), 8);
        EXPECT_TRUE(logged(c.expected_log));
        // A failed run's error lists the page report with the last verify value as its result.
        if (c.run_fails) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error(),
                      "theme apply failed: " +
                          core::write_target_reports(
                              {{"PAGE1", "Codex", "app://-/index.html", c.expected_result}}));
        } else {
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(report->targets[0].result, c.expected_result);
        }
        // Closes this case's session before page_host is destroyed at the end of the iteration.
        close_registered_sessions();
    }
}

// The error text is "theme apply failed: " followed by the compact JSON list of every page's
// report in listing order.
TEST_F(InjectRun, HardFailTextHoldsTheJsonReportList) {
    pages.answer(Kind::Verify, throws("boom"));
    auto report = inject(host.port());
    ASSERT_FALSE(report);
    EXPECT_EQ(
        report.error(),
        R"(theme apply failed: [{"targetId":"PAGE1","title":"Codex","url":"app://-/index.html",)"
        R"("result":{"error":"verify: Renderer evaluation failed: boom","pass":false}}])");
    // The early script was registered all the same and stays with its session.
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE1", "early-1"}}));
}

// The unreachable page is listed first; its connect failure becomes its report without stopping
// PAGE2.
TEST_F(InjectRun, PageThatCannotBeOpenedDoesNotStopTheNext) {
    const auto gone = unreachable_target("GONE");
    host.set_list_replies({list_of({gone, host.page_target("PAGE2")})});
    auto report = inject(host.port());
    ASSERT_FALSE(report);
    const std::string open_error = "CDP connect failed: IO error: Connection refused";
    EXPECT_EQ(report.error(),
              "theme apply failed: " + core::write_target_reports(
                                           {{"GONE", "Gone", "app://-/gone.html",
                                             bj::object{{"error", open_error}, {"pass", false}}},
                                            {"PAGE2", "Codex", "app://-/index.html", kVerified}}));
    EXPECT_TRUE(logged("CDP open failed on GONE: " + open_error));
    EXPECT_TRUE(logged("theme inject verified on PAGE2"));
    // PAGE2's identifier is early-1 because the unreachable page never reached registration.
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE2", "early-1"}}));
}

// A payload that throws makes the page's result an "inject: " error, and no verify follows.
TEST_F(InjectRun, PayloadEvaluationFailure) {
    pages.answer(Kind::Payload, throws("SyntaxError: nope"));
    auto report = inject(host.port());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "theme apply failed: " +
                                  core::write_target_reports(
                                      {{"PAGE1", "Codex", "app://-/index.html",
                                        parse(R"({"error":"inject: Renderer evaluation failed: )"
                                              R"(SyntaxError: nope","pass":false})")}}));
    EXPECT_TRUE(
        logged("inject evaluate failed on PAGE1: Renderer evaluation failed: SyntaxError: nope"));
    EXPECT_EQ(pages.calls(Kind::Verify), 0);
    // The registration answered, so its session stays open with the early script.
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE1", "early-1"}}));
    EXPECT_EQ(host.server().ws_close_frames(), 0u);
}

struct RegistrationCase {
    std::string name;
    Answer answer;
    std::string expected_log;
};

// A registration reply without a string identifier, or a protocol error, is only logged; the run
// still verifies and succeeds, nothing is registered, and the session is closed.
TEST_F(InjectRun, RegistrationProblemsAreOnlyLoggedAndCloseTheSession) {
    const std::vector<RegistrationCase> cases = {
        {"no identifier", result(bj::object{{"identifier", 5}}),
         "early inject on PAGE1 returned no identifier"},
        {"not an object", result(bj::value(nullptr)),
         "early inject on PAGE1 returned no identifier"},
        {"host error", cdp_error("Not allowed"),
         "early inject register failed on PAGE1: Not allowed (-32000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPages scripted;
        t::FakeDevTools page_host;
        scripted.answer(Kind::AddScript, c.answer);
        scripted.install(page_host);
        auto report = inject(page_host.port());
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->targets[0].result, kVerified);
        EXPECT_TRUE(logged(c.expected_log));
        EXPECT_TRUE(registry_ids().empty());
        // The close frame may reach the host after the run has returned, so the count is awaited.
        EXPECT_TRUE(eventually([&] { return page_host.server().ws_close_frames() == 1; }));
    }
}

// A probe that throws is not retried; the payload follows right away.
TEST_F(InjectRun, ProbeOutcomesNeverStopTheInjection) {
    pages.answer(Kind::Probe, throws("probe broke"));
    ASSERT_TRUE(inject(host.port()));
    EXPECT_EQ(pages.calls(Kind::Probe), 1);
    EXPECT_TRUE(logged("Codex probe error on PAGE1: Renderer evaluation failed: probe broke"));
    EXPECT_EQ(pages.calls(Kind::Payload), 1);
}

// Incompatible twice, then compatible: three probes, after which the run injects.
TEST_F(InjectRun, ProbeRetriesUntilThePageIsCompatible) {
    pages.answer(Kind::Probe, [](std::int64_t id, int call) {
        const auto& value = call < 2 ? kIncompatible : kCompatible;
        return Actions{t::ws_text(t::cdp_result(
            id, bj::object{{"result", bj::object{{"type", "object"}, {"value", value}}}}))};
    });
    ASSERT_TRUE(inject(host.port()));
    EXPECT_EQ(pages.calls(Kind::Probe), 3);
    EXPECT_TRUE(logged("Codex probe ok on PAGE1 (" + core::json::write_sorted(kCompatible) + ")"));
}

struct ProbeWindowCase {
    std::uint64_t timeout_ms;
    // Probes are at least 300 ms apart, so a window allows at most window / 300 + 1 of them.
    int at_most;
    // The page never turns compatible, so probing lasts the whole window.
    std::chrono::milliseconds window;
};

// A 500 ms timeout is raised to a 2 s window and 120 s is cut to 8 s; the page never turns
// compatible, so the run probes for the whole window and then injects anyway.
TEST_F(InjectRun, ProbeWindowIsTheTimeoutClampedToTwoToEightSeconds) {
    for (const auto& c : {ProbeWindowCase{500, 7, 2000ms}, ProbeWindowCase{120'000, 27, 8000ms}}) {
        SCOPED_TRACE(c.timeout_ms);
        ScriptedPages scripted;
        t::FakeDevTools page_host;
        scripted.answer(Kind::Probe, evaluates_to(kIncompatible));
        scripted.install(page_host);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(inject(page_host.port(), c.timeout_ms));
        EXPECT_LE(scripted.calls(Kind::Probe), c.at_most);
        EXPECT_GE(scripted.calls(Kind::Probe), 1);
        // The registration follows the window's end; the window starts after `started`.
        EXPECT_GE(arrival(page_host, "Page.addScriptToEvaluateOnNewDocument") - started, c.window);
        EXPECT_TRUE(logged("Codex probe incomplete on PAGE1 (injecting anyway): " +
                           core::json::write_sorted(kIncompatible)));
        close_registered_sessions();
    }
}

// An empty listing ends the run with the listing's error as it stands; the short budget keeps the
// listing retries brief.
TEST_F(InjectRun, ListingErrorIsReturnedUnchanged) {
    host.set_list_replies({list_of({})});
    auto report = inject(host.port(), t::patience_ms(500));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              "No Codex renderer target on 127.0.0.1:" + port_text() + ": no app:// page targets");
}

// ---- the early script across runs ----

TEST_F(InjectRun, NextRunReplacesTheEarlyScriptThroughTheRegisteredSession) {
    // The second run reuses the session: one page connection in total, and no enables are sent
    // again.
    ASSERT_TRUE(inject(host.port()));
    const auto first = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(inject(host.port()));

    EXPECT_EQ(page_connections(host), 1u);
    const auto second = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->session, first->session);
    EXPECT_EQ(second->identifier, "early-2");
    const auto methods = methods_and_scripts(host);
    // Seven messages from the first run, then scope, probe, removal of early-1 as request id 10,
    // registration, payload and verify.
    ASSERT_EQ(methods.size(), 13u);
    EXPECT_EQ(methods[7], "Runtime.evaluate scope");
    EXPECT_EQ(methods[8], "Runtime.evaluate probe");
    EXPECT_EQ(
        host.messages()[9],
        R"({"id":10,"method":"Page.removeScriptToEvaluateOnNewDocument","params":{"identifier":"early-1"}})");
    EXPECT_EQ(methods[10], "Page.addScriptToEvaluateOnNewDocument");
    EXPECT_EQ(host.server().ws_close_frames(), 0u);
}

// A failed removal of the old identifier is only logged; the new script is still registered as
// early-2.
TEST_F(InjectRun, FailedRemovalOfTheOldScriptIsOnlyLogged) {
    ASSERT_TRUE(inject(host.port()));
    pages.answer(Kind::RemoveScript, cdp_error("Script not found"));
    ASSERT_TRUE(inject(host.port()));
    EXPECT_TRUE(logged("remove old early script on PAGE1: Script not found (-32000)"));
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE1", "early-2"}}));
}

// Once the registered socket has ended, the next run opens a second connection and registers
// afresh.
TEST_F(InjectRun, EndedRegisteredSessionIsReplacedByANewOne) {
    ASSERT_TRUE(inject(host.port()));
    const auto first = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(first);
    end_the_pages_socket(pages, *first->session);
    ASSERT_TRUE(first->session->is_closed());

    ASSERT_TRUE(inject(host.port()));
    EXPECT_EQ(page_connections(host), 2u);
    const auto second = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(second);
    EXPECT_NE(second->session, first->session);
    EXPECT_FALSE(second->session->is_closed());
    // The dead session's script ended with it; its identifier means nothing to the new one.
    const auto methods = methods_and_scripts(host);
    EXPECT_EQ(
        std::count(methods.begin(), methods.end(), "Page.removeScriptToEvaluateOnNewDocument"), 0);
    // The new session runs through verify without any attempt to remove the old identifier.
    EXPECT_EQ(methods.back(), "Runtime.evaluate verify");
}

// Removal after the session ended skips early-script removal but still runs the remove script on a
// fresh session and empties the registry.
TEST_F(InjectRun, RemovalAfterTheRegisteredSessionEndedSkipsItsScript) {
    ASSERT_TRUE(inject(host.port()));
    const auto first = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(first);
    end_the_pages_socket(pages, *first->session);
    ASSERT_TRUE(first->session->is_closed());

    ASSERT_TRUE(remove(host.port()));
    const auto methods = methods_and_scripts(host);
    EXPECT_EQ(
        std::count(methods.begin(), methods.end(), "Page.removeScriptToEvaluateOnNewDocument"), 0);
    EXPECT_EQ(methods.back(), "Runtime.evaluate remove");
    EXPECT_TRUE(registry_ids().empty());
}

// PAGE1 is missing from the second listing, so its session is closed and dropped; PAGE2 gets
// early-3 because the identifier count is shared by both pages.
TEST_F(InjectRun, PagesLeftOutOfALaterRunLoseTheirSessions) {
    host.set_list_replies({list_of({host.page_target("PAGE1"), host.page_target("PAGE2")})});
    ASSERT_TRUE(inject(host.port()));
    EXPECT_EQ(registry_ids(),
              (std::map<std::string, std::string>{{"PAGE1", "early-1"}, {"PAGE2", "early-2"}}));
    const auto page1 = early_scripts.look_up("PAGE1");

    host.set_list_replies({list_of({host.page_target("PAGE2")})});
    ASSERT_TRUE(inject(host.port()));
    EXPECT_EQ(registry_ids(), (std::map<std::string, std::string>{{"PAGE2", "early-3"}}));
    EXPECT_TRUE(page1->session->is_closed());
    EXPECT_TRUE(eventually([&] { return host.server().ws_close_frames() == 1; }));
}

// The listing names what a page was. A window the host just opened shows a blank document
// before the host's page; a page may also have gone to a web page since.
TEST_F(InjectRun, APageGetsTheThemeOnlyOnceItShowsAHostPage) {
    // A page's scope is read again while it shows a blank document; a page showing a web address
    // is skipped without registration or payload.
    struct Case {
        const char* name;
        std::vector<std::string> scopes;  // what the page's address reads as, read after read
        bool injected;
    };
    const Case cases[] = {
        {"a window still loading the host's page", {"about: ", "about: ", "app: app://-"}, true},
        {"a web page", {"http: http://127.0.0.1:1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPages scripted;
        scripted.answer(Kind::Scope, [scopes = c.scopes](std::int64_t id, int call) {
            // Reads past the end of the list repeat its last entry, so the loading case keeps
            // answering the host scope from the third read on.
            const auto& scope = scopes[std::min<std::size_t>(call, scopes.size() - 1)];
            return evaluates_to(bj::string(scope))(id, call);
        });
        t::FakeDevTools page_host;
        scripted.install(page_host);
        auto report = inject(page_host.port(), 2'000);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(scripted.calls(Kind::AddScript), c.injected ? 1 : 0);
        EXPECT_EQ(scripted.calls(Kind::Payload), c.injected ? 1 : 0);
        if (c.injected) {
            EXPECT_EQ(report->targets[0].result, kVerified);
        } else {
            // The skipped page's report gives the reason and the address the scope script read.
            EXPECT_EQ(
                report->targets[0].result,
                parse(R"({"skipped":"not a host page","address":"http: http://127.0.0.1:1"})"));
            EXPECT_TRUE(
                logged(R"(inject skipped on PAGE1: not a host page ("http: http://127.0.0.1:1"))"));
        }
        EXPECT_EQ(registry_ids().size(), c.injected ? 1u : 0u);
        close_registered_sessions();
    }
}

// ---- removal ----

TEST_F(InjectRun, RemovalWithAnEmptyRegistryStillCleansEveryPage) {
    host.set_list_replies({list_of({host.page_target("PAGE1"), host.page_target("PAGE2")})});
    ASSERT_TRUE(remove(host.port()));
    EXPECT_EQ(
        methods_and_scripts(host),
        (std::vector<std::string>{"Runtime.enable", "Page.enable", "Runtime.evaluate remove",
                                  "Runtime.enable", "Page.enable", "Runtime.evaluate remove"}));
    EXPECT_TRUE(eventually([&] { return host.server().ws_close_frames() == 2; }));
}

// Removal reuses the registered session: no second connection, early-1 removed as request 8, then
// the remove script, then the session closed.
TEST_F(InjectRun, RemovalTakesTheEarlyScriptOutThroughItsSessionAndClosesIt) {
    ASSERT_TRUE(inject(host.port()));
    const auto registered = early_scripts.look_up("PAGE1");
    ASSERT_TRUE(registered);
    ASSERT_TRUE(remove(host.port()));

    EXPECT_EQ(page_connections(host), 1u);
    EXPECT_TRUE(registry_ids().empty());
    EXPECT_TRUE(registered->session->is_closed());
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(
        messages[7],
        R"({"id":8,"method":"Page.removeScriptToEvaluateOnNewDocument","params":{"identifier":"early-1"}})");
    EXPECT_EQ(methods_and_scripts(host)[8], "Runtime.evaluate remove");
    EXPECT_TRUE(eventually([&] { return host.server().ws_close_frames() == 1; }));
}

// PAGE1 is no longer listed, so its session is only closed; the early-script removal and the
// remove script run once, for PAGE2.
TEST_F(InjectRun, RemovalClosesSessionsOfPagesNoLongerListed) {
    host.set_list_replies({list_of({host.page_target("PAGE1"), host.page_target("PAGE2")})});
    ASSERT_TRUE(inject(host.port()));
    const auto page1 = early_scripts.look_up("PAGE1");
    host.set_list_replies({list_of({host.page_target("PAGE2")})});
    ASSERT_TRUE(remove(host.port()));
    EXPECT_TRUE(page1->session->is_closed());
    EXPECT_EQ(pages.calls(Kind::RemoveScript), 1);
    EXPECT_EQ(pages.calls(Kind::Remove), 1);
    EXPECT_TRUE(registry_ids().empty());
}

// Per-page failures are gathered into the error in listing order; the failed early-script removal
// for PAGE1 is only logged.
TEST_F(InjectRun, RemovalFailures) {
    ASSERT_TRUE(inject(host.port()));
    pages.answer(Kind::RemoveScript, cdp_error("Script not found"));
    pages.answer(Kind::Remove, throws("cleanup broke"));
    const auto gone = unreachable_target("GONE");
    host.set_list_replies({list_of({gone, host.page_target("PAGE1")})});
    auto removed = remove(host.port());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "restore completed with failures: " +
                  core::write_target_reports(
                      {{"GONE", "Gone", "app://-/gone.html",
                        parse(R"({"error":"CDP connect failed: IO error: Connection refused",)"
                              R"("pass":false})")},
                       {"PAGE1", "Codex", "app://-/index.html",
                        parse(R"({"error":"Renderer evaluation failed: cleanup broke",)"
                              R"("pass":false})")}}));
    EXPECT_TRUE(logged("remove early script on restore PAGE1: Script not found (-32000)"));
    // The unreachable page appears only in the returned error; no log record names it.
    for (const auto& record : capture->records()) {
        EXPECT_EQ(record.text.find("GONE"), std::string::npos) << record.text;
    }
}

// A remove script returning false fails the page, and its report result is the bare false.
TEST_F(InjectRun, RemoveScriptAnsweringFalseFailsThePage) {
    pages.answer(Kind::Remove, evaluates_to(false));
    auto removed = remove(host.port());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "restore completed with failures: " +
                  core::write_target_reports({{"PAGE1", "Codex", "app://-/index.html", false}}));
}

// The first listing serves the inject and the next ones answer 404; removal fails with that
// listing's error either when the budget runs out or when give_up returns true.
TEST_F(InjectRun, RemovalWhoseListingFailsStillEndsTheRegisteredEarlyScripts) {
    struct Case {
        const char* name;
        std::uint64_t budget_ms;
        bool give_up;
    };
    const Case cases[] = {
        {"its budget runs out", t::patience_ms(300), false},
        {"the caller gives up after the first attempt", 120'000, true},
    };
    const auto listed = t::respond(200, t::FakeDevTools::list_body({host.page_target("PAGE1")}),
                                   {{"Content-Type", "application/json"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.set_list_replies({listed, t::respond(404, "nope")});
        ASSERT_TRUE(inject(host.port()));
        const auto registered = early_scripts.look_up("PAGE1");
        ASSERT_TRUE(registered);
        const auto listings_before = host.list_requests();
        core::ListingGiveUp give_up;
        if (c.give_up) {
            give_up = [](const core::ListingFailure&) -> awaitable<bool> { co_return true; };
        }

        auto removed = block_on(
            core::remove_theme_from_targets(early_scripts, host.port(), c.budget_ms, give_up));

        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(),
                  "No Codex renderer target on 127.0.0.1:" + port_text() + ": HTTP 404 Not Found");
        // Even with the listing failed, the registry is emptied and the registered session is
        // closed.
        EXPECT_TRUE(registry_ids().empty());
        EXPECT_TRUE(registered->session->is_closed());
        if (c.give_up) {
            // A give_up returning true ends removal after a single listing attempt.
            EXPECT_EQ(host.list_requests() - listings_before, 1u);
        }
    }
    // One close frame per case, each from the session its inject registered.
    EXPECT_TRUE(eventually([&] { return host.server().ws_close_frames() == 2; }));
}

// ---- the registry ----

TEST(EarlyScriptRegistry, ReplaceHandsBackOnlyEntriesWhoseSessionsLeft) {
    // Sessions built from nullptr serve only as distinct pointers to compare.
    auto session = [] { return std::make_shared<core::CdpSession>(nullptr); };
    const auto kept = session();
    const auto dropped = session();
    core::EarlyScriptRegistry registry;
    // The first replace has nothing earlier to hand back.
    EXPECT_TRUE(registry.replace({{"A", {"1", kept}}, {"B", {"2", dropped}}}).empty());

    // replace hands back the earlier entries whose page ids are not in the new map: B, with its
    // old identifier and session; A stays and takes identifier "3".
    auto left = registry.replace({{"A", {"3", kept}}, {"C", {"4", session()}}});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at("B").identifier, "2");
    EXPECT_EQ(left.at("B").session, dropped);
    EXPECT_EQ(registry.look_up("A")->identifier, "3");
    EXPECT_FALSE(registry.look_up("B"));

    // take returns every entry and leaves the registry empty.
    auto taken = registry.take();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_TRUE(registry.entries().empty());
    EXPECT_FALSE(registry.look_up("A"));
}

}  // namespace
