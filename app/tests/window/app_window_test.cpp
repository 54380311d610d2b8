// The application's own window: the embedded front end, the real command handler and the
// setup hook, under a private X server and a temporary home.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/startup.hpp"
#include "lorvanel/context/app_context.hpp"
#include "lorvanel/shell/native.hpp"
#include "support/environment.hpp"
#include "support/window.hpp"
#include "support/xvfb.hpp"

namespace lorvanel::context {
namespace {

namespace fs = std::filesystem;
using app::testing::TempHome;
using app::testing::write_file;
using shell::testing::evaluate;
using shell::testing::pump_until;

// A loopback port that nothing listens on once this returns.
std::uint16_t closed_port() {
    // Binding with sin_port left zero by the value-initialisation lets the kernel pick a free
    // ephemeral port. The socket never listens and is closed before returning, so connecting to
    // the returned port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads and updates the length, so it must start at the size of the buffer.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // getsockname gives the port in network byte order; ntohs turns it into the host number the
    // tests print and compare.
    return ntohs(address.sin_port);
}

// Records every "cdp-status" event from the start of each document, before the page's
// own scripts run.
constexpr const char* kRecorder = R"js(
  window.__statusEvents = [];
  window.__LRV__.event.listen("cdp-status", (e) => window.__statusEvents.push(e.payload));
)js";

// Each test gets a fresh temporary home, a settings file naming a closed CDP port, and a shown
// window whose first page has loaded.
class AppWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Called only so that the shared private X server runs before the shell opens a window;
        // the result is unused.
        shell::testing::shared_xvfb();
        port_ = closed_port();
        // Written before the context and shell are built. With port 40123 the file reads
        // {"cdpPort": 40123}, and the status tests below look for exactly that number.
        write_file(home_.path() / ".local" / "share" / "com.lorvanel.lrv" / "settings.json",
                   "{\"cdpPort\": " + std::to_string(port_) + "}");
        auto context = build_app_context();
        // Update checks go to a closed loopback port, never to the release server.
        context.updater.endpoints = {"https://127.0.0.1:" + std::to_string(closed_port()) +
                                     "/latest.json"};

        shell::ShellOptions options;
        options.window = context.window;
        options.assets = context.assets;
        // Website data stays inside the temporary home, so nothing from an earlier run or a user's
        // profile is loaded.
        options.website_data_dir = home_.path() / "webview";
        // Every __LRV__.core.invoke from the page reaches the real command handler, including
        // unknown names.
        options.invoke = &app::invoke_handler;
        app::SetupValues values{.max_level = app::LevelFilter::Info,
                                .log_filter = "info (default)",
                                .debug_assertions = false,
                                .updater = context.updater};
        // values is captured by copy, so the hook does not depend on SetUp's locals, whenever the
        // shell calls it.
        options.setup = [values](std::shared_ptr<app::AppHandle> handle) {
            app::setup_app(std::move(handle), values);
        };
        auto created = shell::Shell::create(std::move(options));
        // On failure ASSERT returns from SetUp and gtest skips the test body, so view() is never
        // reached with a null shell_.
        ASSERT_TRUE(created) << created.error();
        shell_ = std::move(*created);

        auto* content = webkit_web_view_get_user_content_manager(view());
        auto* script =
            webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // Added before show(), so the recorder runs in the very first document and no early status
        // event is lost.
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference, so dropping this one does not remove the
        // script.
        webkit_user_script_unref(script);

        shell_->show();
        ASSERT_TRUE(shell::testing::wait_for_page(view()));
    }

    WebKitWebView* view() const { return shell::native_webview(*shell_); }
    // Results come back serialised as JSON, so strings keep their quotes. A failed evaluation is
    // reported without stopping the test and yields "", which no expectation matches.
    std::string eval(const std::string& script) {
        auto value = evaluate(view(), script);
        EXPECT_TRUE(value) << value.error();
        return value.value_or("");
    }

    // Members are destroyed in reverse order, so shell_ closes before the temporary home is
    // deleted.
    TempHome home_;
    std::uint16_t port_ = 0;
    std::unique_ptr<shell::Shell> shell_;
};

TEST_F(AppWindowTest, TheEmbeddedPageLoadsOnTheStartupBackground) {
    EXPECT_EQ(eval("return location.href;"), "\"lrv://localhost/index.html\"");
    EXPECT_EQ(eval("return document.title;"), "\"Lorvanel\"");
    GdkRGBA colour;
    webkit_web_view_get_background_color(view(), &colour);
    // The view gives channels as 0 to 1. Scaled back, 248 is about 0.9725; 0.5 allows for
    // rounding.
    EXPECT_NEAR(colour.red * 255, 248, 0.5);
    EXPECT_NEAR(colour.green * 255, 250, 0.5);
    EXPECT_NEAR(colour.blue * 255, 246, 0.5);

    auto out = fs::path(LORVANEL_SHELL_OUTPUT_DIR);
    fs::create_directories(out);
    std::optional<shell::testing::Picture> screen;
    // Retried until the capture has more than 16 distinct colours, so a window still showing only
    // its background fails.
    EXPECT_TRUE(pump_until([&] {
        screen =
            shell::testing::capture_window(shell::native_window(*shell_), out / "app-window.png");
        return screen && screen->distinct_colours() > 16;
    }));
}

TEST_F(AppWindowTest, ThePagesStatusCallIsAnsweredThroughTheBridge) {
    auto answer = eval("return await __LRV__.core.invoke('cdp_status', {});");
    EXPECT_THAT(answer, ::testing::HasSubstr("\"port\":" + std::to_string(port_)));
    EXPECT_THAT(answer, ::testing::HasSubstr("\"connected\":false"));
    // The unknown command rejects its promise; the catch returns that error, so "resolved" would
    // mean the bridge accepted a name it should not.
    EXPECT_EQ(eval("try { await __LRV__.core.invoke('no_such_command', {}); return 'resolved'; }"
                   " catch (error) { return error; }"),
              "\"Command no_such_command not found\"");
}

TEST_F(AppWindowTest, TheMonitorsFirstStatusEventReachesThePage) {
    // Events arrive asynchronously from the monitor, so the event loop is pumped until at least
    // one has been recorded.
    ASSERT_TRUE(pump_until([&] { return eval("return __statusEvents.length;") != "0"; }));
    auto first = eval("return __statusEvents[0];");
    EXPECT_THAT(first, ::testing::HasSubstr("\"connected\":false"));
    EXPECT_THAT(first, ::testing::HasSubstr("\"port\":" + std::to_string(port_)));
}

}  // namespace
}  // namespace lorvanel::context
