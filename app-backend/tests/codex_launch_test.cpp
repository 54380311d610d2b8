// test-resource: chromium
#include "lorvanel/app/codex_launch.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/host_fakes.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = lorvanel::testing;
namespace log = lorvanel::core::log;
using lorvanel::core::block_on;

// Log target of the launch messages; `launch_events` keeps only records with this target.
const std::string kTarget = "lorvanel_core::launch";
// The process pattern `pgrep -f` is expected to receive when checking for a running host.
const std::string kPattern = "/ChatGPT.app/Contents/MacOS/ChatGPT";

class EnsureHostCdp : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a real app installed the lookups could find it instead of the fakes, so the test is
        // skipped.
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
    }

    // Where the FakeHost puts its executable, under the temporary home.
    fs::path bundle_executable() const {
        return home_.path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT";
    }
    fs::path app_log() const {
        return home_.path() / ".local/share/com.lorvanel.lrv/codex-launch.log";
    }
    // Runs `ensure_host_cdp` to completion on the test thread and returns its message or error.
    lorvanel::Result<std::string> ensure(std::uint16_t port) {
        return block_on(lorvanel::app::ensure_host_cdp(handle_, port));
    }
    std::vector<std::string> launch_events() const {
        std::vector<std::string> texts;
        // Besides filtering, every launch message must be logged at Info level.
        for (const auto& record : capture_->records()) {
            if (record.target == kTarget) {
                EXPECT_EQ(record.level, log::Level::Info) << record.text;
                texts.push_back(record.text);
            }
        }
        return texts;
    }

    t::FakeTools tools_;
    lorvanel::app::testing::TempHome home_;
    // USERPROFILE is unset for the fixture's lifetime, so only the temporary home is in play.
    t::ScopedEnv user_profile_{"USERPROFILE", std::nullopt};
    lorvanel::app::testing::TestAppHandle handle_;
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    // Declared after `capture_` because members are built in declaration order and this sink needs
    // it.
    log::ScopedSink sink_{capture_};
};

TEST_F(EnsureHostCdp, AHostAlreadyExposingDevToolsIsLeftAlone) {
    // A fake host already serving DevTools on its port; no tool is called at all, so reachability
    // is checked before any process lookup.
    t::RunningFakeHost running;
    tools_.set_host_running(true);

    auto outcome = ensure(running.port());

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, "Codex already exposing CDP on port " + std::to_string(running.port()));
    EXPECT_TRUE(tools_.calls().empty());
    EXPECT_TRUE(launch_events().empty());
    EXPECT_FALSE(fs::exists(app_log()));
}

TEST_F(EnsureHostCdp, AHostRunningWithoutDevToolsIsRestarted) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    // pgrep reports a running host, but nothing listens on the free port, which forces the restart
    // path.
    tools_.set_host_running(true);
    auto port = t::free_loopback_port();

    auto outcome = ensure(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port));
    EXPECT_EQ(launch_events(), (std::vector<std::string>{"ChatGPT is running without CDP on " +
                                                         std::to_string(port) +
                                                         "; restarting with remote debugging"}));
    auto called = tools_.tools_called();
    ASSERT_GE(called.size(), 5u);
    // Only the first five calls are pinned: two process checks, the bundle lookup, then quitting
    // and killing the old host.
    EXPECT_EQ(std::vector<std::string>(called.begin(), called.begin() + 5),
              (std::vector<std::string>{"pgrep", "pgrep", "mdfind", "osascript", "pkill"}));
    EXPECT_NE(t::read_file(app_log()).find("\n--- launch unix:"), std::string::npos);
    // Exactly one host process was started, and the test stops it before ending.
    EXPECT_EQ(host.pids().size(), 1u);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(EnsureHostCdp, AHostThatIsNotRunningIsOpenedWithItsOutputInTheAppLog) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();

    auto outcome = ensure(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port));
    EXPECT_EQ(launch_events(),
              (std::vector<std::string>{"Opening ChatGPT with remote debugging on port " +
                                        std::to_string(port)}));
    // On this path only the running check and the bundle lookup are called, with these exact
    // arguments.
    EXPECT_EQ(tools_.calls(),
              (std::vector<t::ToolCall>{
                  {"pgrep", {"-f", kPattern}},
                  {"mdfind", {"kMDItemCFBundleIdentifier == \"com.openai.codex\""}}}));
    std::string log_text = t::read_file(app_log());
    // The log opens with a launch separator and then holds the host's stderr line, so the host's
    // output goes into the app log.
    EXPECT_TRUE(log_text.starts_with("\n--- launch unix:")) << log_text;
    EXPECT_NE(log_text.find(std::string(t::FakeHost::kStderrLine)), std::string::npos);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(EnsureHostCdp, WithoutTheAppLogPathTheFallbackLogIsUsed) {
    // With the home directory unknown, the log goes to `.lorvanel/codex-launch.log` under the
    // temporary home instead.
    handle_.set_home_unknown(true);
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();

    auto outcome = ensure(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_FALSE(fs::exists(app_log()));
    EXPECT_TRUE(t::read_file(home_.path() / ".lorvanel/codex-launch.log")
                    .starts_with("\n--- launch unix:"));
    EXPECT_TRUE(host.stop_all());
}

TEST_F(EnsureHostCdp, ErrorsPassUpUnchanged) {
    // Without mdfind the bundle cannot be found, so the fixed "not found" error comes back
    // unchanged, after exactly one launch message was logged.
    tools_.remove("mdfind");

    auto outcome = ensure(t::free_loopback_port());

    ASSERT_FALSE(outcome.has_value()) << *outcome;
    EXPECT_EQ(outcome.error(),
              "Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)");
    EXPECT_EQ(launch_events().size(), 1u);
}

}  // namespace
