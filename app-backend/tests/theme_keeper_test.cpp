// The keeping of the applied theme without a browser: the turns it takes with apply and
// restore, when it leaves the pages alone, and its back-off on a page that fails. What it
// does to real pages is in tests/e2e/keep_theme_e2e_test.cpp.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "cdp_monitor/keep_step.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_keeper.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/fake_devtools.hpp"
#include "support/patience.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
namespace bj = boost::json;
using core::block_on;
using namespace std::chrono_literals;

// Target of the records the keeper writes, which monitor_records() counts.
constexpr std::string_view kMonitorTarget = "lorvanel_app_lib::cdp_monitor";

TEST(ThemeChanges, CommandsTakeTurnsInTheirOrderAndKeepingOnlyWhenNoneWaits) {
    app::ThemeChanges changes;

    // The keeping turn is held for as long as this object lives. A second try while it is held
    // gets nothing.
    auto keeping = changes.try_keeping();
    ASSERT_TRUE(keeping);
    EXPECT_FALSE(changes.try_keeping()) << "two keeping runs at once";

    // Commands that come now are seen at once, wait for the keeping, then go one by one in
    // the order they asked.
    std::mutex order_mutex;
    std::vector<int> order;
    // Each command holds its turn until its promise is set, which lets the test check that keeping
    // stays refused during a command.
    std::vector<std::promise<void>> release(3);
    std::vector<std::future<void>> commands;
    for (int n = 0; n < 3; ++n) {
        commands.push_back(std::async(std::launch::async, [&, n] {
            auto turn = block_on(changes.command());
            {
                std::lock_guard lock(order_mutex);
                order.push_back(n);
            }
            release[n].get_future().wait();
        }));
        // Each has asked before the next starts.
        ASSERT_TRUE(t::eventually([&] { return changes.commands_waiting() == n + 1; }));
    }
    // Releasing the keeping turn lets the first waiting command go ahead, and the rest queue
    // behind it.
    keeping.reset();
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(t::eventually([&] {
            std::lock_guard lock(order_mutex);
            return order.size() == static_cast<std::size_t>(n + 1);
        }));
        EXPECT_FALSE(changes.try_keeping()) << "keeping during a command";
        release[n].set_value();
    }
    for (auto& command : commands) command.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(changes.commands_waiting(), 0);
    // With no command running or waiting, keeping can take its turn again.
    EXPECT_TRUE(changes.try_keeping());
}

TEST(KeepStep, ThePagesCheckAndHistoryDecide) {
    struct Case {
        const char* name;
        core::PageThemeCheck check;
        std::chrono::seconds bare_for;
        app::KeepStep step;
    };
    // What a page check reports: whether the page carries the theme, whether the early script is
    // installed, and, for web_page, that the page is not the host's own page.
    const core::PageThemeCheck themed{.carried = true, .early_script = true};
    const core::PageThemeCheck without_script{.carried = true, .early_script = false};
    const core::PageThemeCheck bare_with_script{.carried = false, .early_script = true};
    const core::PageThemeCheck bare{.carried = false, .early_script = false};
    const core::PageThemeCheck web_page{.carried = false, .early_script = true, .host_page = false};
    // The early script gets a grace period: a bare page that has been bare for 19 s still waits,
    // and at 20 s the theme is injected. A page that is not the host's drops the script, however
    // long it has been bare.
    const Case cases[] = {
        {"themed with its early script", themed, 0s, app::KeepStep::leave},
        {"themed, no early script", without_script, 0s, app::KeepStep::add_early_script},
        {"bare, early script may still run", bare_with_script, 19s,
         app::KeepStep::wait_for_early_script},
        {"bare, early script had its time", bare_with_script, 20s, app::KeepStep::inject},
        {"bare, no early script", bare, 0s, app::KeepStep::inject},
        {"a web page the host went to", web_page, 60s, app::KeepStep::drop_early_script},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::keep_step(c.check, c.bare_for), c.step);
    }
}

class Keeper : public ::testing::Test {
  protected:
    // By default every page drops its connection on the first message, so any keeping run that
    // reaches a page fails there.
    void SetUp() override {
        handle_->manage(state_);
        devtools_.set_page_script(
            [](const auto&) { return std::vector<t::WsAction>{t::ws_drop()}; });
    }

    void record_applied(std::optional<std::string> id) { state_->applied_theme.set(std::move(id)); }

    // Keeps the theme on the one default page and blocks until the run is over.
    void keep() { block_on(keeper_.keep_now(devtools_.port(), {devtools_.page_target()})); }

    /// Page sessions the keeper opened.
    std::size_t opened_pages() const {
        std::size_t opened = 0;
        for (const auto& request : devtools_.server().requests()) {
            // Counts only requests to page endpoints, which is how the keeper opening a page
            // session shows up at the fake server.
            opened += request.target.starts_with("/devtools/page/");
        }
        return opened;
    }

    std::size_t monitor_records() const {
        std::size_t count = 0;
        for (const auto& record : capture_->records()) count += record.target == kMonitorTarget;
        return count;
    }

    app::testing::TempHome home_;
    t::FakeDevTools devtools_;
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(9335);
    // Declared after handle_, so the keeper is built from a handle that already exists.
    app::ThemeKeeper keeper_{handle_};
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink_{capture_};
};

TEST_F(Keeper, LeavesThePagesAloneWithoutARecordedThemeOrDuringACommand) {
    record_applied(std::nullopt);
    keep();
    // No recorded theme means no message reaches the page.
    EXPECT_TRUE(devtools_.messages().empty());

    record_applied("lorvanel-dawn");
    {
        auto turn = block_on(state_->theme_changes->command());
        // Keeping while a command holds its turn leaves the pages alone too, and it writes no log
        // record.
        keep();
    }
    EXPECT_TRUE(devtools_.messages().empty());
    EXPECT_EQ(monitor_records(), 0u);
}

TEST_F(Keeper, APageThatFailedIsTriedAgainOnlyAfterABackOff) {
    record_applied("lorvanel-dawn");

    // The first run fails on the page and logs it. The next two come within the 10 s back-off, so
    // they skip the page and log nothing more.
    keep();
    keep();
    keep();

    ASSERT_EQ(monitor_records(), 1u);
    const auto record = capture_->records().back();
    EXPECT_EQ(record.level, log::Level::Warn);
    EXPECT_TRUE(record.text.starts_with("keeping theme `lorvanel-dawn` on PAGE1 failed: "))
        << record.text;
    EXPECT_TRUE(record.text.ends_with("; next try in 10 s")) << record.text;
}

TEST_F(Keeper, AThemeThatIsNotInTheLibraryIsLoggedOnceAndWaitedFor) {
    record_applied("gone-theme");

    keep();
    keep();

    ASSERT_EQ(monitor_records(), 1u);
    EXPECT_EQ(capture_->records().back().text,
              "keeping theme `gone-theme` failed: theme `gone-theme` is not in the library; "
              "next try in 10 s");
    EXPECT_TRUE(devtools_.messages().empty());
}

// A command waits for the page a keeping run is on, never for the run's other pages.
TEST_F(Keeper, GivesWayToACommandBetweenTwoPages) {
    // Every page takes its time to answer an evaluation, and then fails it.
    devtools_.set_page_script([](const bj::object& request) {
        // Replies to anything but an evaluation at once with an empty result. An evaluation is
        // answered only after 300 ms, and then with an error.
        const auto id = static_cast<std::uint64_t>(request.at("id").as_int64());
        if (request.at("method").as_string() != "Runtime.evaluate") {
            return std::vector<t::WsAction>{t::ws_text(t::cdp_result(id, bj::object{}))};
        }
        return std::vector<t::WsAction>{
            t::ws_pause(300ms),
            t::ws_text(t::cdp_error(id, bj::object{{"code", -32000}, {"message", "busy"}}))};
    });
    record_applied("lorvanel-dawn");
    const std::vector<core::CdpTarget> pages{devtools_.page_target("PAGE1"),
                                             devtools_.page_target("PAGE2"),
                                             devtools_.page_target("PAGE3")};
    // The run goes on its own thread, and the test waits until it has opened the first of its
    // three pages.
    auto keeping = std::async(std::launch::async,
                              [&] { block_on(keeper_.keep_now(devtools_.port(), pages)); });
    ASSERT_TRUE(t::eventually([&] { return opened_pages() == 1; }));

    {
        // The command is asked for while the keeper is on PAGE1. It is granted once that page is
        // done, and by then no second page has been opened.
        auto turn = block_on(state_->theme_changes->command());
        EXPECT_EQ(opened_pages(), 1u) << "the command waited for more than one page";
    }
    keeping.get();
    // After the command, the run has ended without opening PAGE2 or PAGE3.
    EXPECT_EQ(opened_pages(), 1u);
}

}  // namespace
