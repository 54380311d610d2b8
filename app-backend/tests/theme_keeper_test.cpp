// The keeping of the applied theme without a browser: the turns it takes with apply and
// restore, when it leaves the pages alone, and its back-off on a page that fails. What it
// does to real pages is in tests/e2e/keep_theme_e2e_test.cpp.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
using core::block_on;
using namespace std::chrono_literals;

constexpr std::string_view kMonitorTarget = "lorvanel_app_lib::cdp_monitor";

TEST(ThemeChanges, KeepingStepsAsideForACommandAndACommandWaitsForKeeping) {
    app::ThemeChanges changes;

    {
        auto turn = block_on(changes.command());
        EXPECT_FALSE(changes.try_keeping()) << "keeping while a command is under way";
    }
    auto keeping = changes.try_keeping();
    ASSERT_TRUE(keeping);
    EXPECT_FALSE(changes.try_keeping()) << "two keeping runs at once";

    // A command that comes now counts at once and waits for the keeping run to end.
    auto command = std::async(std::launch::async, [&] { return block_on(changes.command()); });
    EXPECT_EQ(command.wait_for(t::patience(200ms)), std::future_status::timeout);
    keeping.reset();
    ASSERT_EQ(command.wait_for(t::patience(20s)), std::future_status::ready);
    auto turn = command.get();
    EXPECT_FALSE(changes.try_keeping());
}

class Keeper : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_->manage(state_);
        devtools_.set_page_script(
            [](const auto&) { return std::vector<t::WsAction>{t::ws_drop()}; });
    }

    void record_applied(std::string_view json_value) {
        auto path = app::settings_path(*handle_);
        ASSERT_TRUE(path) << path.error();
        app::testing::write_file(
            *path, R"({"cdpPort": 9335, "appliedThemeId": )" + std::string(json_value) + "}");
    }

    void keep() { block_on(keeper_.keep_now(devtools_.port(), {devtools_.page_target()})); }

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
    app::ThemeKeeper keeper_{handle_};
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink_{capture_};
};

TEST_F(Keeper, LeavesThePagesAloneWithoutARecordedThemeOrDuringACommand) {
    record_applied("null");
    keep();
    EXPECT_TRUE(devtools_.messages().empty());

    record_applied(R"("lorvanel-dawn")");
    {
        auto turn = block_on(state_->theme_changes->command());
        keep();
    }
    EXPECT_TRUE(devtools_.messages().empty());
    EXPECT_EQ(monitor_records(), 0u);
}

TEST_F(Keeper, APageThatFailedIsTriedAgainOnlyAfterABackOff) {
    record_applied(R"("lorvanel-dawn")");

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
    record_applied(R"("gone-theme")");

    keep();
    keep();

    ASSERT_EQ(monitor_records(), 1u);
    EXPECT_EQ(capture_->records().back().text,
              "keeping theme `gone-theme` failed: theme `gone-theme` is not in the library; "
              "next try in 10 s");
    EXPECT_TRUE(devtools_.messages().empty());
}

}  // namespace
