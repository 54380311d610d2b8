/*
 * Tests the bridge between the page and native code. A JSON message holding cmd and optional args
 * arrives together with the sending page's URI. It is checked for origin and shape, then goes to
 * the window calls or to the command handler, or is answered at once with an error envelope. The
 * fixture's handler accepts only the twelve listed names and replies from a joined worker thread.
 * Its post-to-main function only queues, and send drains that queue so replies arrive in order.
 * Origin matching, envelope escaping, event scripts and navigation verdicts are tested on their
 * own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <thread>

#include "lorvanel/shell/bridge.hpp"
#include "lorvanel/shell/navigation.hpp"

namespace lorvanel::shell {
namespace {

using ::testing::ElementsAre;

// The only names the fixture's handler accepts. For any other name it returns false, and the
// bridge then answers "Command … not found".
constexpr std::array<std::string_view, 12> kCommands{"retrieve_local_theme_list",
                                                     "fetch_remote_theme_catalog",
                                                     "resolve_cached_image",
                                                     "cdp_status",
                                                     "set_window_appearance",
                                                     "get_cdp_port",
                                                     "set_cdp_port",
                                                     "apply_theme",
                                                     "restore_theme",
                                                     "download_theme",
                                                     "install_theme",
                                                     "delete_theme"};

// A bridge whose commands are the twelve names, answered from a worker thread, and whose
// main thread is a queue the test drains.
struct BridgeFixture : ::testing::Test {
    // Records each accepted command so that tests can check the name and the raw argument text.
    struct Call {
        std::string name;
        std::string args;
    };
    std::vector<Call> calls;
    std::deque<std::function<void()>> main_queue;
    std::vector<std::string> window_calls;
    // When set, the drag call fails with this text instead of succeeding.
    std::optional<std::string> drag_error;

    Bridge bridge{
        [this](std::string name, std::string args, std::function<void(Result<std::string>)> reply) {
            if (std::ranges::find(kCommands, name) == kCommands.end()) return false;
            calls.push_back({name, args});
            // The reply is produced on a different thread, which is joined before returning. The
            // bridge therefore has to move delivery onto the main queue itself.
            std::thread([name, reply] {
                // delete_theme always fails, giving one error path among the twelve commands.
                reply(name == "delete_theme" ? Result<std::string>(fail("theme not found: x"))
                                             : Result<std::string>("{\"name\":\"" + name + "\"}"));
            }).join();
            return true;
        },
        WindowCalls{[this]() -> Result<void> {
                        window_calls.push_back("drag");
                        if (drag_error) return fail(*drag_error);
                        return {};
                    },
                    [this]() -> Result<void> {
                        window_calls.push_back("maximize");
                        return {};
                    }},
        [this](std::function<void()> fn) { main_queue.push_back(std::move(fn)); }};

    // Handles one message and drains the main queue; answers the envelopes in order.
    std::vector<std::string> send(std::string_view uri, std::string_view message) {
        std::vector<std::string> replies;
        bridge.handle(uri, message,
                      [&](std::string envelope) { replies.push_back(std::move(envelope)); });
        // Loops until the queue is empty rather than over a snapshot of it, so work queued while
        // draining also runs.
        while (!main_queue.empty()) {
            auto fn = std::move(main_queue.front());
            main_queue.pop_front();
            fn();
        }
        return replies;
    }
};

constexpr std::string_view kPage = "lrv://localhost/index.html";

TEST_F(BridgeFixture, PassesTheTwelveCommandsToTheHandler) {
    for (auto name : kCommands) {
        std::string message =
            "{\"cmd\":\"" + std::string(name) + "\",\"args\":{\"theme_id\":\"a\"}}";
        auto expected = name == "delete_theme"
                            ? std::string("{\"err\":\"theme not found: x\"}")
                            : "{\"ok\":{\"name\":\"" + std::string(name) + "\"}}";
        // Each command yields exactly one reply: ok wraps the handler's JSON unchanged, and err
        // carries the failure text as a JSON string.
        EXPECT_THAT(send(kPage, message), ElementsAre(expected)) << name;
    }
    ASSERT_EQ(calls.size(), kCommands.size());
    EXPECT_EQ(calls[0].args, "{\"theme_id\":\"a\"}");
}

TEST_F(BridgeFixture, RepliesReachTheMainThreadQueue) {
    std::vector<std::string> replies;
    bridge.handle(kPage, R"({"cmd":"cdp_status"})",
                  [&](std::string envelope) { replies.push_back(envelope); });
    EXPECT_TRUE(replies.empty()) << "a command's reply must not be delivered on the worker";
    // Exactly one queued function, namely the reply posted from the worker thread.
    ASSERT_EQ(main_queue.size(), 1u);
    main_queue.front()();
    EXPECT_THAT(replies, ElementsAre(R"({"ok":{"name":"cdp_status"}})"));
}

TEST_F(BridgeFixture, MissingArgumentsTravelAsAnEmptyObject) {
    send(kPage, R"({"cmd":"get_cdp_port"})");
    ASSERT_EQ(calls.size(), 1u);
    // Absent args reach the handler as the text {}, not as empty text or null.
    EXPECT_EQ(calls[0].args, "{}");
}

TEST_F(BridgeFixture, RejectsEveryOtherName) {
    // Names must match exactly. A plugin-style name, a dotted name that is not a window call,
    // upper case, the empty name and a trailing space are all refused.
    for (std::string_view name :
         {"plugin:updater|check", "open_url", "window.close", "CDP_STATUS", "", "cdp_status "}) {
        std::string message = "{\"cmd\":\"" + std::string(name) + "\"}";
        EXPECT_THAT(send(kPage, message),
                    ElementsAre("{\"err\":\"Command " + std::string(name) + " not found\"}"))
            << name;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeFixture, WindowCallsRunWithoutTheHandler) {
    // Window calls bypass the command handler, and a success answers ok with null.
    EXPECT_THAT(send(kPage, R"({"cmd":"window.startDragging"})"), ElementsAre(R"({"ok":null})"));
    EXPECT_THAT(send(kPage, R"({"cmd":"window.toggleMaximize","args":{}})"),
                ElementsAre(R"({"ok":null})"));
    drag_error = "no pointer press to drag the window from";
    EXPECT_THAT(send(kPage, R"({"cmd":"window.startDragging"})"),
                ElementsAre(R"({"err":"no pointer press to drag the window from"})"));
    // The failing drag still reached the window function, so its error text comes from that
    // function and not from a refusal.
    EXPECT_THAT(window_calls, ElementsAre("drag", "maximize", "drag"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeFixture, RefusesPagesOfOtherOrigins) {
    // A host that merely starts with localhost, another host, an explicit port, other schemes and
    // an empty URI are all refused before either handler sees the message.
    for (std::string_view uri :
         {"https://example.com/", "lrv://localhost.example.com/", "lrv://other/index.html",
          "lrv://localhost:8080/", "file:///index.html", "about:blank", ""}) {
        auto replies = send(uri, R"({"cmd":"cdp_status"})");
        ASSERT_EQ(replies.size(), 1u) << uri;
        EXPECT_THAT(replies[0], ::testing::StartsWith("{\"err\":\"calls from ")) << uri;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(window_calls.empty());
}

TEST_F(BridgeFixture, MalformedMessagesAreAnsweredWithAnError) {
    for (std::string_view message :
         {"", "cdp_status", "[]", R"({"args":{}})", R"({"cmd":12})", R"({"cmd":"x")"}) {
        auto replies = send(kPage, message);
        ASSERT_EQ(replies.size(), 1u) << message;
        EXPECT_THAT(replies[0], ::testing::StartsWith("{\"err\":\"invalid bridge message: "))
            << message;
    }
    EXPECT_TRUE(calls.empty());
}

TEST(AppOrigin, OnlyTheSchemeAndHostOfTheApp) {
    struct Case {
        std::string_view uri;
        bool app;
    };
    // The scheme compares without case. The host must end right after localhost, at the end of the
    // URI or at a slash, query or fragment. A longer host, a dotted suffix, an IP address or
    // another scheme does not count.
    for (auto [uri, app] : std::array<Case, 10>{{
             {"lrv://localhost/index.html", true},
             {"lrv://localhost", true},
             {"LRV://localhost/x", true},
             {"lrv://localhost?x", true},
             {"lrv://localhost#top", true},
             {"lrv://localhostx/", false},
             {"lrv://localhost.evil/", false},
             {"lrv://127.0.0.1/", false},
             {"lrvx://localhost/", false},
             {"https://localhost/", false},
         }}) {
        EXPECT_EQ(is_app_origin(uri), app) << uri;
    }
}

TEST(Envelopes, EscapeTheErrorText) {
    EXPECT_EQ(ok_envelope("[1,2]"), R"({"ok":[1,2]})");
    // A quote, a newline and a backslash each come out escaped as in a JSON string, while ok
    // passes its JSON through untouched.
    EXPECT_EQ(err_envelope("bad \"name\"\n\\"), R"({"err":"bad \"name\"\n\\"})");
}

TEST(EventScript, CarriesNameAndPayloadAsJson) {
    auto script =
        event_script("cdp-status", R"({ "connected" : false, "message": "</script>\u2028" })");
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ(
        *script,
        R"(window.__LRV__&&window.__LRV__.__deliver("cdp-status",{"connected":false,"message":"</script>)"
        "\u2028"
        R"("});)");
    auto quoted = event_script("a\");alert(1);//", "1");
    ASSERT_TRUE(quoted);
    // The name is JSON-quoted, so the quote inside it stays within the string literal and cannot
    // end the call.
    EXPECT_THAT(*quoted, ::testing::HasSubstr(R"(__deliver("a\");alert(1);//",1))"));
    // Payloads that are not valid JSON are refused instead of being pasted into the script.
    EXPECT_FALSE(event_script("log://log", "{not json"));
    EXPECT_FALSE(event_script("log://log", "1); alert(2"));
}

TEST(Navigation, Verdicts) {
    using enum NavigationVerdict;
    struct Case {
        std::string_view uri;
        bool new_window;
        bool modified;
        NavigationVerdict verdict;
    };
    // App links are allowed. Any other plain navigation is refused. A new-window or modified click
    // opens web, mailto and tel links externally, but still refuses file, javascript and even app
    // URIs.
    for (auto [uri, new_window, modified, verdict] : std::array<Case, 14>{{
             {"lrv://localhost/index.html", false, false, Allow},
             {"lrv://localhost/settings#x", false, false, Allow},
             {"https://example.com/", false, false, Refuse},
             {"http://127.0.0.1:9335/json", false, false, Refuse},
             {"about:blank", false, false, Refuse},
             {"file:///etc/passwd", false, false, Refuse},
             {"https://example.com/", true, false, OpenExternally},
             {"HTTPS://example.com/", false, true, OpenExternally},
             {"http://example.com/", false, true, OpenExternally},
             {"mailto:someone@example.com", true, false, OpenExternally},
             {"tel:+123", false, true, OpenExternally},
             {"file:///etc/passwd", false, true, Refuse},
             {"javascript:alert(1)", true, false, Refuse},
             {"lrv://localhost/index.html", true, false, Refuse},
         }}) {
        EXPECT_EQ(navigation_verdict({uri, new_window, modified}), verdict)
            << uri << new_window << modified;
    }
}

}  // namespace
}  // namespace lorvanel::shell
