#include "lorvanel/app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"

namespace app = lorvanel::app;
namespace corelog = lorvanel::core::log;
namespace fs = std::filesystem;
using app::testing::write_file;
using ::testing::ElementsAre;

namespace {

const fs::path kAppData = fs::path("Library") / "Application Support" / "com.lorvanel.lrv";
constexpr app::Rgba kBackground{248, 250, 246, 255};

class StartupTest : public testing::Test {
  protected:
    StartupTest() : capture_(std::make_shared<corelog::CaptureSink>()), sink_(capture_) {}

    app::SetupValues values(app::LevelFilter level = app::LevelFilter::Info, std::string filter = "info (default)") {
        return {.max_level = level, .log_filter = std::move(filter), .debug_assertions = false, .updater = {}};
    }

    // The texts of the start-up target's records, once `last` has been logged.
    std::vector<std::string> texts_until(std::string_view last) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!capture_->contains(app::kStartupLogTarget, last) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::string> texts;
        for (const auto& record : capture_->records()) {
            if (record.target == app::kStartupLogTarget) {
                texts.push_back(std::string(corelog::level_name(record.level)) + " " + record.text);
            }
        }
        return texts;
    }

    app::testing::TempHome home_;
    std::shared_ptr<app::testing::TestAppHandle> handle_ = std::make_shared<app::testing::TestAppHandle>();
    std::shared_ptr<corelog::CaptureSink> capture_;
    corelog::ScopedSink sink_;
};

TEST_F(StartupTest, PreparesWindowStateAndDirectoriesThenRunsTheUpdateFlow) {
    write_file(home_.path() / kAppData / "settings.json", R"({"cdpPort": 9444, "appliedThemeId": null})");
    app::setup_app(handle_, values(app::LevelFilter::Debug, "info,lorvanel_app_lib=debug"));

    EXPECT_THAT(handle_->window_backgrounds(), ElementsAre(kBackground));
    EXPECT_THAT(handle_->webview_backgrounds(), ElementsAre(kBackground));
    ASSERT_NE(handle_->state(), nullptr);
    EXPECT_EQ(app::current_cdp_port(*handle_->state()), 9444);
    EXPECT_EQ(app::current_cdp_status(*handle_->state()), app::starting_cdp_status(9444));
    EXPECT_TRUE(fs::is_directory(home_.path() / kAppData / "themes"));

    EXPECT_THAT(texts_until("updater: no update available (already up to date)"),
                ElementsAre("INFO Lorvanel starting log_filter=info,lorvanel_app_lib=debug max_level=DEBUG "
                            "debug_assertions=false",
                            "DEBUG CDP port from settings: 9444", "INFO updater: checking for updates…",
                            "INFO updater: no update available (already up to date)"));
}

TEST_F(StartupTest, WindowProblemsAreIgnored) {
    struct Case {
        const char* name;
        bool window;
        std::optional<std::string> window_error;
        std::size_t window_calls;
        std::size_t webview_calls;
    };
    for (const auto& c : {Case{"no main window", false, std::nullopt, 0, 0},
                          Case{"window colour fails", true, "unsupported", 1, 0}}) {
        auto handle = std::make_shared<app::testing::TestAppHandle>();
        handle->set_main_window(c.window);
        handle->fail_window_background(c.window_error);
        app::setup_app(handle, values());
        EXPECT_EQ(handle->webview_backgrounds().size(), c.webview_calls) << c.name;
        EXPECT_NE(handle->state(), nullptr) << c.name;
    }
}

TEST_F(StartupTest, AThemesDirectoryThatCannotBeMadeIsOnlyWarnedAbout) {
    write_file(home_.path() / kAppData / "themes", "a file where the directory belongs");
    app::setup_app(handle_, values());
    auto texts = texts_until("updater: no update available (already up to date)");
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[1], "DEBUG CDP port from settings: 9335");
    EXPECT_THAT(texts[2], ::testing::StartsWith("WARN user themes dir: "));
    EXPECT_EQ(app::current_cdp_port(*handle_->state()), 9335);
}

}  // namespace
