// The applied theme kept on the host's pages while Lorvanel runs: after Lorvanel was closed
// and started again, on a host window opened after the Apply, across a reload of a page
// without the sidebar, and never against a Restore. The keeping runs are driven as the
// monitor drives them: list the pages, keep, pause two seconds.
// test-resource: chromium

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/command_home.hpp"
#include "harness/fake_host.hpp"
#include "harness/skin_probe.hpp"
#include "lorvanel/app/theme_keeper.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/host_shell_fixture.hpp"
#include "support/patience.hpp"
#include "support/test_server.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
using core::block_on;
using lorvanel::e2e::kNoSkin;
using lorvanel::e2e::skinned;
using namespace std::chrono_literals;

constexpr std::string_view kMonitorTarget = "lorvanel_app_lib::cdp_monitor";

class KeepTheme : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
    }

    std::string call(std::string_view name, std::string_view args) {
        return home_.call(name, args);
    }

    /// Monitor rounds until `done` holds, at most `rounds` of them; whether it held.
    bool keep_until(app::ThemeKeeper& keeper, std::uint16_t port, const std::function<bool()>& done,
                    int rounds = 10) {
        for (int round = 0; round < rounds; ++round) {
            auto pages = block_on(core::list_page_targets(port, t::patience_ms(1'200)));
            if (pages) block_on(keeper.keep_now(port, std::move(*pages)));
            if (done()) return true;
            std::this_thread::sleep_for(2s);
        }
        return done();
    }

    std::size_t records_with(std::string_view text) const {
        std::size_t count = 0;
        for (const auto& record : capture_->records()) {
            if (record.target == kMonitorTarget && record.text.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    e2e::CommandHome home_{e2e::kUserConfig};
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink_{capture_};
};

TEST_F(KeepTheme, TheAppliedThemeComesBackAfterARestartAndReachesANewWindowUntilRestore) {
    e2e::FakeHost host({{"view=home-icon"}});
    home_.use_port(host.port());
    ASSERT_EQ(call("apply_theme", R"({"theme_id":"lorvanel-dawn"})"), "ok true");

    // Lorvanel closed: its sessions end, and with them the early scripts.
    e2e::close_registered_sessions(home_.early_scripts());
    ASSERT_TRUE(host.reload(0));
    ASSERT_EQ(e2e::page_skin(host, 0), kNoSkin);

    // Started again: a new monitor's keeper brings the theme back without a click, with an
    // early script that holds across the next reload.
    app::ThemeKeeper keeper(home_.handle());
    EXPECT_TRUE(keep_until(keeper, host.port(),
                           [&] { return e2e::page_skin(host, 0) == skinned("lorvanel-dawn"); }));
    EXPECT_EQ(records_with("kept theme `lorvanel-dawn` on " + host.target(0).id), 1u);
    ASSERT_TRUE(host.reload(0));
    EXPECT_TRUE(host.wait_for(0, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-dawn@1'"));

    // A host window opened now gets the theme; the themed page is left alone.
    const auto added = host.open_page({"view=chat"});
    EXPECT_TRUE(keep_until(keeper, host.port(), [&] {
        return e2e::page_skin(host, added) == skinned("lorvanel-dawn");
    }));
    EXPECT_EQ(records_with("kept theme `lorvanel-dawn` on " + host.target(0).id), 1u);

    // A Restore takes it off for good. (The stand-in was not started by Lorvanel, so the
    // restart that the restored appearance asks for fails; the pages are cleaned anyway.)
    const std::string restored = call("restore_theme", "{}");
    ASSERT_TRUE(restored.starts_with("err config restored, but Codex restart failed")) << restored;
    ASSERT_EQ(home_.applied_id(), std::nullopt);
    keep_until(
        keeper, host.port(), [] { return false; }, 2);
    EXPECT_EQ(e2e::page_skin(host, 0), kNoSkin);
    EXPECT_EQ(e2e::page_skin(host, added), kNoSkin);
    ASSERT_TRUE(host.reload(added));
    EXPECT_EQ(e2e::page_skin(host, added), kNoSkin);
}

TEST_F(KeepTheme, APageWithoutTheSidebarKeepsItsThemeAcrossAReload) {
    e2e::FakeHost host({{"layout=no-sidebar&view=chat"}});
    home_.use_port(host.port());
    ASSERT_EQ(call("apply_theme", R"({"theme_id":"lorvanel-dawn"})"), "ok true");
    ASSERT_EQ(e2e::page_skin(host, 0), skinned("lorvanel-dawn"));

    ASSERT_TRUE(host.reload(0));
    // The early script waits 15 s for a sidebar that never comes, then themes it anyway.
    EXPECT_TRUE(host.wait_for(0, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-dawn@1'",
                              t::patience(30s)));
    EXPECT_EQ(e2e::page_skin(host, 0), skinned("lorvanel-dawn"));
}

// A host window may go to a web page (a sign-in, a help page) that looks like the shell to
// the early script. Neither that script nor the keeper may theme it, and the theme's local
// addresses must not be fetched from that site.
TEST_F(KeepTheme, APageThatWentToAWebPageGetsNothingAndLosesItsEarlyScript) {
    std::atomic<int> other_requests{0};
    t::TestServer web([&](const t::Request& request) -> t::Reply {
        if (!request.target.starts_with("/signin") && request.target != "/favicon.ico") {
            ++other_requests;
        }
        return t::respond(200, "<!doctype html><title>Sign in</title><aside></aside><main></main>",
                          {{"Content-Type", "text/html"}});
    });
    e2e::FakeHost host({{"view=home-icon"}});
    home_.use_port(host.port());
    ASSERT_EQ(call("apply_theme", R"({"theme_id":"lorvanel-dawn"})"), "ok true");
    const auto themed_page = host.target(0);
    ASSERT_TRUE(home_.early_scripts().look_up(themed_page.id));

    const std::string nothing =
        "[typeof window.__LORVANEL__, typeof window.__LORVANEL_EARLY_GENERATION__, "
        "document.getElementById('lorvanel-theme-style-codex') === null].join()";
    auto went = host.page(0).navigate(web.url("/signin"), "document.readyState === 'complete'");
    ASSERT_TRUE(went) << went.error();
    EXPECT_EQ(host.evaluate(0, nothing).value_or(nullptr), "undefined,undefined,true");

    // The keeper still has the page as the listing showed it before it left.
    app::ThemeKeeper keeper(home_.handle());
    block_on(keeper.keep_now(host.port(), {themed_page}));
    EXPECT_FALSE(home_.early_scripts().look_up(themed_page.id));
    EXPECT_EQ(host.evaluate(0, nothing).value_or(nullptr), "undefined,undefined,true");
    EXPECT_EQ(other_requests.load(), 0);

    // Back on the host's page, the keeper themes it again.
    went = host.page(0).navigate(t::host_shell_fixture_url("view=home-icon"),
                                 std::string(t::kHostShellRendered));
    ASSERT_TRUE(went) << went.error();
    EXPECT_TRUE(keep_until(keeper, host.port(),
                           [&] { return e2e::page_skin(host, 0) == skinned("lorvanel-dawn"); }));
}

}  // namespace
