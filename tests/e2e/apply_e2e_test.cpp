// `apply_theme` and `restore_theme` through the command handler, end to end: a temporary
// HOME with the host's config.toml, the fake host tools first on PATH, and real headless
// Chromium as the host, either the harness's fake host or the fake host executable that the
// launch starts.
// test-resource: chromium

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/command_home.hpp"
#include "harness/fake_host.hpp"
#include "harness/skin_probe.hpp"
#include "lorvanel/app/commands.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/browser_page.hpp"
#include "support/fake_devtools.hpp"
#include "support/host_fakes.hpp"
#include "support/patience.hpp"
#include "support/theme_packages.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
using app::testing::read_file;
using app::testing::write_file;
using core::block_on;

constexpr std::string_view kConfig = lorvanel::e2e::kUserConfig;
constexpr std::string_view kInjectTarget = "lorvanel_core::inject";
constexpr std::string_view kCommandsTarget = "lorvanel_app_lib::commands";
// Far less than the removal's listing budget (120 s), far more than an answer needs.
constexpr std::chrono::seconds kWellWithinTheListingBudget{30};

using lorvanel::e2e::kNoSkin;
using lorvanel::e2e::skinned;

class ApplyEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
    }

    std::string call(std::string_view name, std::string_view args) {
        auto outcome = home_.call_outcome(name, args);
        EXPECT_TRUE(outcome.released) << name;
        return e2e::describe_reply(outcome);
    }
    /// Theme "plain", without base appearance, and the backup as the configuration is: a
    /// Restore then finds nothing to change and leaves the host running.
    void install_plain_theme() {
        write_file(home_.backup_file(), kConfig);
        write_file(home_.path() / app::testing::kUserThemes / "plain-1.lorvanel",
                   app::testing::theme_package("plain", "Plain", 1));
    }
    /// The configuration as the backup has it, no theme recorded and none on any page of
    /// `host`, before and after a reload.
    void expect_nothing_applied(e2e::FakeHost& host) {
        EXPECT_EQ(read_file(home_.config_file()), kConfig);
        EXPECT_EQ(home_.applied_id(), std::nullopt);
        EXPECT_TRUE(home_.early_scripts().entries().empty());
        for (std::size_t page = 0; page < host.page_count(); ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(e2e::page_skin(host, page), kNoSkin);
            ASSERT_TRUE(host.reload(page));
            EXPECT_EQ(e2e::page_skin(host, page), kNoSkin);
        }
    }
    std::string apply(std::string_view id) {
        return call("apply_theme", R"({"theme_id":")" + std::string(id) + R"("})");
    }

    e2e::CommandHome home_{kConfig};
    t::FakeTools& tools_ = home_.tools();
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink_{capture_};
};

/// The skin of every page that the host on `port` lists.
std::vector<std::string> listed_skins(std::uint16_t port) {
    return e2e::listed_skins(port, 20'000);
}

/// The stand-in's one page themed as `id`, and verified by the injection.
void expect_stand_in_themed(std::uint16_t port, std::string_view id,
                            const log::CaptureSink& capture) {
    EXPECT_EQ(listed_skins(port), std::vector<std::string>{skinned(id)});
    auto targets = block_on(core::list_page_targets(port, 20'000));
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_TRUE(capture.contains(kInjectTarget, "theme inject verified on " + targets->front().id));
}

TEST_F(ApplyEndToEnd, AHostExposingDevToolsIsThemedInPlaceAcrossReloadsAndThemes) {
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    home_.use_port(host.port());

    EXPECT_EQ(apply("lorvanel-dawn"), "ok true");

    EXPECT_TRUE(tools_.calls().empty()) << "the host was touched";
    EXPECT_TRUE(capture_->contains(
        kCommandsTarget, "Codex already exposing CDP on port " + std::to_string(host.port())));
    for (std::size_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(e2e::page_skin(host, page), skinned("lorvanel-dawn"));
        EXPECT_TRUE(
            capture_->contains(kInjectTarget, "theme inject verified on " + host.target(page).id));
    }
    EXPECT_EQ(home_.applied_id(), "lorvanel-dawn");
    EXPECT_EQ(read_file(home_.backup_file()), kConfig);
    const std::string themed_config = read_file(home_.config_file());
    EXPECT_NE(themed_config.find("appearanceTheme = \"light\""), std::string::npos)
        << themed_config;

    ASSERT_TRUE(host.reload(0));
    ASSERT_TRUE(host.wait_for(0, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-dawn@1'"));
    EXPECT_EQ(e2e::page_skin(host, 0), skinned("lorvanel-dawn"));

    EXPECT_EQ(apply("lorvanel-moss"), "ok true");
    for (std::size_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(e2e::page_skin(host, page), skinned("lorvanel-moss"));
        ASSERT_TRUE(host.reload(page));
        ASSERT_TRUE(host.wait_for(page, "window.__LORVANEL_EARLY_APPLIED__ === 'lorvanel-moss@1'"));
        EXPECT_EQ(e2e::page_skin(host, page), skinned("lorvanel-moss"));
    }
    EXPECT_EQ(home_.applied_id(), "lorvanel-moss");
    EXPECT_EQ(read_file(home_.backup_file()), kConfig) << "the backup is made once";
}

TEST_F(ApplyEndToEnd, RestoreOfAnUnchangedConfigCleansEveryPageInPlace) {
    // A theme without base appearance leaves the configuration as the backup has it, so
    // the restore only makes sure of the host and takes the skin off the running pages.
    install_plain_theme();
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    home_.use_port(host.port());
    ASSERT_EQ(apply("plain"), "ok true");
    for (std::size_t page = 0; page < 2; ++page) {
        ASSERT_EQ(e2e::page_skin(host, page), skinned("plain"));
        ASSERT_TRUE(host.record_early_generations(page));
    }

    EXPECT_EQ(call("restore_theme", "{}"), "ok true");

    EXPECT_TRUE(tools_.calls().empty()) << "the host was touched";
    expect_nothing_applied(host);
    for (std::size_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        auto generations = host.evaluate(page, "JSON.stringify(window.__harnessGenerations)");
        ASSERT_TRUE(generations) << generations.error();
        EXPECT_EQ(generations->as_string(), "[]") << "an early script ran after the restore";
    }
}

TEST_F(ApplyEndToEnd, RestoreAfterApplyPutsTheConfigBackByteForByteAndRestartsTheHost) {
    t::FakeHost host(home_.bundle_executable(), t::FakeHostBehaviour::DevTools);
    const std::uint16_t port = t::free_loopback_port();
    home_.use_port(port);
    ASSERT_EQ(apply("lorvanel-nocturne"), "ok true");
    ASSERT_NE(read_file(home_.config_file()), kConfig);
    ASSERT_EQ(host.pids().size(), 1u);
    // Quitting the host ends the running stand-in, as the real tools end the real host.
    tools_.set_running_host(host.pids().front());

    EXPECT_EQ(call("restore_theme", "{}"), "ok true");

    EXPECT_EQ(read_file(home_.config_file()), kConfig);
    EXPECT_EQ(home_.applied_id(), std::nullopt);
    ASSERT_EQ(host.pids().size(), 2u) << "the host was not restarted";
    EXPECT_TRUE(capture_->contains(
        kCommandsTarget, "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port)));
    EXPECT_EQ(listed_skins(port), std::vector<std::string>{std::string(kNoSkin)});
    EXPECT_TRUE(host.stop_all());
}

TEST_F(ApplyEndToEnd, AHostThatIsNotRunningIsLaunchedAndThemed) {
    t::FakeHost host(home_.bundle_executable(), t::FakeHostBehaviour::DevTools);
    const std::uint16_t port = t::free_loopback_port();
    home_.use_port(port);

    EXPECT_EQ(apply("lorvanel-dawn"), "ok true");

    ASSERT_EQ(host.pids().size(), 1u);
    EXPECT_EQ(tools_.tools_called().front(), "pgrep");
    EXPECT_TRUE(capture_->contains(
        kCommandsTarget, "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port)));
    expect_stand_in_themed(port, "lorvanel-dawn", *capture_);
    EXPECT_EQ(home_.applied_id(), "lorvanel-dawn");
    e2e::close_registered_sessions(home_.early_scripts());
    EXPECT_TRUE(host.stop_all());
}

TEST_F(ApplyEndToEnd, AHostRunningWithoutDevToolsIsRestartedAndThemed) {
    t::FakeHost host(home_.bundle_executable(), t::FakeHostBehaviour::DevTools);
    tools_.set_host_running(true);
    const std::uint16_t port = t::free_loopback_port();
    home_.use_port(port);

    EXPECT_EQ(apply("lorvanel-moss"), "ok true");

    const auto called = tools_.tools_called();
    EXPECT_NE(std::find(called.begin(), called.end(), "pkill"), called.end());
    ASSERT_EQ(host.pids().size(), 1u);
    expect_stand_in_themed(port, "lorvanel-moss", *capture_);
    e2e::close_registered_sessions(home_.early_scripts());
    EXPECT_TRUE(host.stop_all());
}

TEST_F(ApplyEndToEnd, AThemeWithARemoteResourceFailsBeforeTheConfigOrTheHost) {
    std::string text = app::testing::theme_package("remote", "Remote", 1);
    text.replace(text.find(":root{--x:1}"), 12,
                 ":root{--x:1;background:url(https://cdn.example/skin.png)}");
    write_file(home_.path() / app::testing::kUserThemes / "remote-1.lorvanel", text);
    home_.use_port(t::free_loopback_port());

    EXPECT_EQ(apply("remote"),
              "err targets.codex.css contains an external resource; only embedded data URLs are "
              "supported");
    EXPECT_EQ(read_file(home_.config_file()), kConfig);
    EXPECT_FALSE(fs::exists(home_.backup_file()));
    EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(ApplyEndToEnd, RestoreWhileNoPageCanBeReachedStillAnswersTrue) {
    // A host whose list names a page that drops every connection.
    t::FakeDevTools devtools;
    devtools.set_page_script([](const auto&) { return std::vector<t::WsAction>{t::ws_drop()}; });
    home_.use_port(devtools.port());
    write_file(home_.backup_file(), kConfig);
    write_file(home_.settings_file(), R"({"cdpPort": )" + std::to_string(devtools.port()) +
                                          R"(, "appliedThemeId": "lorvanel-dawn"})");

    EXPECT_EQ(call("restore_theme", "{}"), "ok true");

    EXPECT_EQ(home_.applied_id(), std::nullopt);
    EXPECT_EQ(read_file(home_.config_file()), kConfig);
    bool logged = false;
    for (const auto& record : capture_->records()) {
        if (record.target == kCommandsTarget &&
            record.text.starts_with(
                "CDP remove after restore: restore completed with failures: ")) {
            EXPECT_EQ(record.level, log::Level::Warn);
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

// Commands that change the theme take turns: a Restore asked for while an Apply injects
// starts from what the Apply left, so the pages, the configuration and the settings agree
// that nothing is applied, and the early scripts are gone.
TEST_F(ApplyEndToEnd, ARestoreAskedForDuringAnApplyRunsAfterItAndHasTheLastWord) {
    install_plain_theme();
    e2e::FakeHost host({{"view=home-icon"}, {"view=chat"}});
    home_.use_port(host.port());

    auto applying = std::async(std::launch::async, [&] { return apply("plain"); });
    ASSERT_TRUE(t::eventually([&] {
        const auto records = capture_->records();
        return std::ranges::any_of(records, [](const log::Record& record) {
            return record.target == kInjectTarget && record.text.starts_with("CDP inject: ");
        });
    }));
    const std::string restored = call("restore_theme", "{}");
    EXPECT_EQ(applying.get(), "ok true");
    EXPECT_EQ(restored, "ok true");

    expect_nothing_applied(host);
}

TEST_F(ApplyEndToEnd, ARestoreWhoseRestartFailsStillTakesTheThemeOffThePages) {
    // The host runs with its DevTools port open, but it cannot be quit (no quit tool, as
    // on a machine where Lorvanel did not start it), so the restart that the restored
    // appearance asks for fails.
    e2e::FakeHost host({{"view=home-icon"}});
    home_.use_port(host.port());
    ASSERT_EQ(apply("lorvanel-nocturne"), "ok true");
    ASSERT_NE(read_file(home_.config_file()), kConfig);
    ASSERT_EQ(e2e::page_skin(host, 0), skinned("lorvanel-nocturne"));
    tools_.set_host_running(true);
    tools_.remove("pkill");
    tools_.remove("osascript");

    const std::string restored = call("restore_theme", "{}");

    EXPECT_TRUE(
        restored.starts_with("err config restored, but Codex restart failed "
                             "(appearance may not update until restart): "))
        << restored;
    EXPECT_EQ(read_file(home_.config_file()), kConfig);
    EXPECT_EQ(e2e::page_skin(host, 0), kNoSkin);
    EXPECT_EQ(home_.applied_id(), std::nullopt);
    ASSERT_TRUE(host.reload(0));
    EXPECT_EQ(e2e::page_skin(host, 0), kNoSkin);
}

TEST_F(ApplyEndToEnd, ARestoreThatCannotStartTheHostAgainAnswersSoonAndEndsTheEarlyScripts) {
    // The host's executable has gone since the apply (moved, uninstalled), so the host cannot
    // be started again: a running host is kept, and the removal does not wait out its
    // listing budget (120 s) on a port that nothing is going to open.
    const std::string restart_failed =
        "err config restored, but Codex restart failed (appearance may not update until "
        "restart): Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)";
    struct Case {
        const char* name;
        const char* theme;
        bool host_keeps_running;
        std::string reply;
    };
    const Case cases[] = {
        {"the host runs: it is kept and its pages are cleaned", "lorvanel-nocturne", true,
         restart_failed},
        {"the host has gone and the restart fails", "lorvanel-nocturne", false, restart_failed},
        // No base appearance: the configuration stays as the backup has it.
        {"the host has gone and the appearance is unchanged", "plain", false, "ok true"},
    };
    write_file(home_.path() / app::testing::kUserThemes / "plain-1.lorvanel",
               app::testing::theme_package("plain", "Plain", 1));
    const std::uint16_t port = t::free_loopback_port();
    home_.use_port(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::close_registered_sessions(home_.early_scripts());
        tools_.set_host_running(false);
        t::FakeHost host(home_.bundle_executable(), t::FakeHostBehaviour::DevTools);
        ASSERT_EQ(apply(c.theme), "ok true");
        ASSERT_EQ(host.pids().size(), 1u);
        std::vector<std::shared_ptr<core::CdpSession>> sessions;
        for (auto& [id, script] : home_.early_scripts().entries()) {
            sessions.push_back(script.session);
        }
        ASSERT_FALSE(sessions.empty());
        if (c.host_keeps_running) {
            tools_.set_running_host(host.pids().front());
        } else {
            ASSERT_TRUE(host.stop_all());
        }
        fs::remove(home_.bundle_executable());
        const auto calls_before = tools_.calls().size();
        const auto records_before = capture_->records().size();

        app::testing::ReplyProbe probe;
        ASSERT_TRUE(app::invoke_handler(home_.handle(), "restore_theme", "{}", probe.channel()));
        const bool answered_soon = probe.wait_answered(kWellWithinTheListingBudget);
        ASSERT_TRUE(probe.wait_released());

        EXPECT_TRUE(answered_soon) << "no answer within the time a listing budget would take";
        ASSERT_EQ(probe.replies().size(), 1u);
        EXPECT_EQ(app::testing::describe(probe.replies().front()), c.reply);
        const auto calls = tools_.calls();
        for (auto call = calls.begin() + calls_before; call != calls.end(); ++call) {
            EXPECT_NE(call->tool, "osascript") << "the host was asked to quit";
            EXPECT_NE(call->tool, "pkill") << "the host was asked to quit";
        }
        EXPECT_TRUE(home_.early_scripts().entries().empty());
        for (const auto& session : sessions) EXPECT_TRUE(session->is_closed());
        if (c.host_keeps_running) {
            EXPECT_EQ(listed_skins(port), std::vector<std::string>{std::string(kNoSkin)});
        } else {
            // The removal gave up on the closed port instead of waiting out its budget.
            const std::string gave_up =
                "CDP remove after restore: No Codex renderer target on 127.0.0.1:" +
                std::to_string(port) +
                ": error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                "/json/list)";
            const auto records = capture_->records();
            EXPECT_TRUE(std::any_of(records.begin() + records_before, records.end(),
                                    [&](const log::Record& record) {
                                        return record.target == kCommandsTarget &&
                                               record.text == gave_up;
                                    }))
                << gave_up;
        }
        EXPECT_EQ(read_file(home_.config_file()), kConfig);
        EXPECT_EQ(home_.applied_id(), std::nullopt);
        EXPECT_TRUE(host.stop_all());
    }
}

}  // namespace
