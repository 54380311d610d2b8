// The library's command bodies: the list reply, install and delete.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/log.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using app::ThemeMetadata;
using app::testing::read_file;
using app::testing::theme_package;
using app::testing::write_file;

namespace {

// The app data directory under HOME; its themes subdirectory is where installs land and where
// deletes act.
const fs::path kAppData = fs::path(".local") / "share" / "com.lorvanel.lrv";
// The log target that the install and delete success lines are written under.
constexpr std::string_view kCommands = "lorvanel_app_lib::commands";
constexpr std::string_view kProtected =
    "only installed themes can be deleted (built-in themes are protected)";

// Members are built in declaration order: the log capture is installed before HOME changes, and on
// teardown the handle and HOME go before the sink is removed.
class CommandsTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(builtin_dir());
        // Built-in packages are read from Resources/themes below this directory.
        handle_.set_resource_dir(home_.path() / "Resources");
    }

    fs::path builtin_dir() const { return home_.path() / "Resources" / "themes"; }
    fs::path user_dir() const { return home_.path() / kAppData / "themes"; }
    fs::path settings_file() const { return home_.path() / kAppData / "settings.json"; }

    std::vector<std::string> user_files() const { return app::testing::file_names(user_dir()); }

    // Ids in the order list_local_themes returns them.
    std::vector<std::string> listed_ids() const {
        std::vector<std::string> ids;
        for (const ThemeMetadata& theme : app::list_local_themes(handle_)) ids.push_back(theme.id);
        return ids;
    }

    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    app::testing::TestAppHandle handle_;
};

// ---- list and install ----

TEST_F(CommandsTest, ListReplyIsTheJsonOfTheLibrary) {
    write_file(builtin_dir() / "b.lorvanel", theme_package("b", "B", 1));
    write_file(user_dir() / "a-1.lorvanel", theme_package("a", "A", 1));
    // The user theme a must come first in the reply, even though the built-in b was written first.
    const std::string reply = app::retrieve_local_theme_list(handle_);
    EXPECT_EQ(reply, app::write_theme_list_json(app::list_local_themes(handle_)));
    EXPECT_TRUE(reply.starts_with(R"([{"id":"a",)")) << reply;
}

TEST_F(CommandsTest, InstallAnswersTheRecordAndLogsIt) {
    auto reply = app::install_theme(handle_, theme_package("aurora", "Aurora Night", 2));
    ASSERT_TRUE(reply) << reply.error();

    const auto themes = app::list_local_themes(handle_);
    ASSERT_EQ(themes.size(), 1u);
    // With exactly one theme listed after the install, the reply must describe the package that
    // was written, and the log line must name its location.
    EXPECT_EQ(*reply, app::write_theme_metadata_json(themes[0]));
    EXPECT_TRUE(capture_->contains(kCommands,
                                   "installed theme id=aurora name=Aurora Night "
                                   "location=" +
                                       themes[0].location));
}

TEST_F(CommandsTest, InstallFailureAnswersTheErrorText) {
    auto reply = app::install_theme(handle_, "{}");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "file is not a valid theme package (expected JSON with format lorvanel, theme, "
              "and targets.codex)");
    // A refused package writes no log record at all, not even a failure line.
    EXPECT_TRUE(capture_->records().empty());
}

// ---- delete ----

TEST_F(CommandsTest, DeleteRemovesEveryPackageOfTheId) {
    write_file(user_dir() / "t-5.lorvanel", theme_package("t", "Five", 5));
    // The id inside the package decides, not the file name, so this hand-named copy is deleted as
    // well.
    write_file(user_dir() / "hand-copied.lorvanel", theme_package("t", "Two", 2));
    // A hidden leftover with the same id is removed too.
    write_file(user_dir() / ".install-1.lorvanel", theme_package("t", "Left", 1));
    write_file(user_dir() / "other-1.lorvanel", theme_package("other", "Other", 1));
    write_file(user_dir() / ".extracted" / "assets" / "a.png", "png");

    auto reply = app::delete_theme(handle_, "t");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "true");
    // Only the other theme's package remains, so the .extracted directory is gone as well.
    EXPECT_EQ(user_files(), (std::vector<std::string>{"other-1.lorvanel"}));
    EXPECT_TRUE(capture_->contains(kCommands, "deleted installed theme id=t"));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"other"}));
}

struct RefusalCase {
    const char* name;
    const char* theme_id;
    std::string expected;
};

// Printing only the case name keeps parameter dumps short in failure messages.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class DeleteRefusal : public CommandsTest, public testing::WithParamInterface<RefusalCase> {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        write_file(builtin_dir() / "dawn.lorvanel", theme_package("dawn", "Dawn", 1));
        // A higher built-in version shadows the installed package.
        write_file(builtin_dir() / "moss.lorvanel", theme_package("moss", "Moss", 4));
        // Built-in moss version 4 beats this installed version 2, so deleting moss is refused as
        // protected even though an installed file exists.
        write_file(user_dir() / "moss-2.lorvanel", theme_package("moss", "Moss", 2));
        write_file(user_dir() / "mine-1.lorvanel", theme_package("mine", "Mine", 1));
        // A link to a package outside the directory.
        write_file(home_.path() / "elsewhere" / "far.lorvanel", theme_package("far", "Far", 1));
        // The link lies inside the user directory but resolves outside it, and the delete refuses
        // it.
        fs::create_symlink(home_.path() / "elsewhere" / "far.lorvanel",
                           user_dir() / "far.lorvanel");
    }
};

TEST_P(DeleteRefusal, DeletesNothing) {
    const auto before = user_files();
    auto reply = app::delete_theme(handle_, GetParam().theme_id);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), GetParam().expected);
    // Comparing the listing before and after shows that no refusal removes anything; the built-in
    // file and the link target are checked separately.
    EXPECT_EQ(user_files(), before);
    EXPECT_TRUE(fs::exists(builtin_dir() / "dawn.lorvanel"));
    EXPECT_TRUE(fs::exists(home_.path() / "elsewhere" / "far.lorvanel"));
}

// Each case's name becomes the test suffix, so names must stay identifier characters; the MINE
// case shows that ids match case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DeleteRefusal,
    testing::Values(RefusalCase{"unknown_id", "nope", "theme id `nope` not found"},
                    RefusalCase{"letter_case_differs", "MINE", "theme id `MINE` not found"},
                    RefusalCase{"builtin", "dawn", std::string(kProtected)},
                    RefusalCase{"installed_but_shadowed_by_builtin", "moss",
                                std::string(kProtected)},
                    RefusalCase{"link_outside_the_directory", "far",
                                "refusing to delete theme outside user themes directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, DeleteOfTheAppliedThemeClearsTheSetting) {
    write_file(user_dir() / "t-1.lorvanel", theme_package("t", "T", 1));
    // Port 9400 with t applied; after the delete the port stays and only the applied id is
    // cleared.
    ASSERT_TRUE(app::save_settings(handle_, {9400, "t"}));
    ASSERT_TRUE(app::delete_theme(handle_, "t"));
    EXPECT_EQ(app::load_settings(handle_), (app::AppSettings{9400, std::nullopt}));
}

TEST_F(CommandsTest, DeleteOfAnotherThemeLeavesTheSettingAlone) {
    write_file(user_dir() / "t-1.lorvanel", theme_package("t", "T", 1));
    ASSERT_TRUE(app::delete_theme(handle_, "t"));
    EXPECT_FALSE(fs::exists(settings_file()));  // nothing to clear, nothing written

    write_file(user_dir() / "u-1.lorvanel", theme_package("u", "U", 1));
    ASSERT_TRUE(app::save_settings(handle_, {9400, "other"}));
    const std::string saved = read_file(settings_file());
    ASSERT_TRUE(app::delete_theme(handle_, "u"));
    // A setting that names another theme is left byte for byte as it was.
    EXPECT_EQ(read_file(settings_file()), saved);
}

TEST_F(CommandsTest, FailedSettingsSaveFailsAfterThePackagesAreGone) {
    write_file(user_dir() / "t-1.lorvanel", theme_package("t", "T", 1));
    ASSERT_TRUE(app::save_settings(handle_, {9400, "t"}));
    lorvanel::Result<std::string> reply;
    {
        // The limit lives only inside the braces, so the later checks read and list files without
        // it; at 16 bytes the settings write fails.
        app::testing::FileSizeLimit limit(16);
        reply = app::delete_theme(handle_, "t");
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "write settings " + settings_file().string() + ": File too large");
    // The packages are already gone when the save fails, and the success log line is never
    // written.
    EXPECT_TRUE(user_files().empty());
    EXPECT_FALSE(capture_->contains(kCommands, "deleted installed theme id=t"));
}

TEST_F(CommandsTest, LinkInsideTheDirectoryDeletesThePackageItPointsTo) {
    write_file(user_dir() / "kept" / "t.lorvanel", theme_package("t", "T", 1));
    fs::create_symlink(user_dir() / "kept" / "t.lorvanel", user_dir() / "t-1.lorvanel");
    ASSERT_TRUE(app::delete_theme(handle_, "t"));
    // Deleting through a link inside the directory removes the target file under kept, not the
    // link itself.
    EXPECT_FALSE(fs::exists(user_dir() / "kept" / "t.lorvanel"));
    EXPECT_TRUE(fs::is_symlink(user_dir() / "t-1.lorvanel"));  // dangling now, never listed
    EXPECT_TRUE(listed_ids().empty());
}

}  // namespace
