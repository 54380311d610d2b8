// Library operations when the file system refuses a rename or an unlink, and imports that
// meet links planted at their hidden names. This program replaces the C library's rename()
// and unlink() with versions that fail on request and otherwise pass the call on, so it
// must stay a program of its own.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/text.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace {

// Given a path, the errno to fail with, or 0 to let the call through.
std::function<int(std::string_view)> rename_fault;
std::function<int(std::string_view)> unlink_fault;
// How many calls the faults failed.
int injected = 0;

// Looks up the next definition of the named symbol after this program's own with dlsym(RTLD_NEXT),
// which is the C library's, so the replacements below can hand calls on to it.
template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Replaces the C library's rename(). The real function is resolved once, into a function-local
// static, on the first call. Only the source path is shown to the fault. A nonzero errno from the
// fault is counted and returned the way the C library reports failure: errno set and -1. Otherwise
// the call goes to the real rename unchanged.
extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto pass = real<int (*)(const char*, const char*)>("rename");
    if (rename_fault) {
        if (int error = rename_fault(from)) {
            ++injected;
            errno = error;
            return -1;
        }
    }
    return pass(from, to);
}

// Replaces unlink() in the same way as rename() above. The fault sees the path exactly as the
// caller spelled it, so a fault that compares strings matches only that spelling.
extern "C" int unlink(const char* path) noexcept {
    static const auto pass = real<int (*)(const char*)>("unlink");
    if (unlink_fault) {
        if (int error = unlink_fault(path)) {
            ++injected;
            errno = error;
            return -1;
        }
    }
    return pass(path);
}

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using app::testing::read_file;
using app::testing::theme_package;
using app::testing::write_file;

using app::testing::kUserThemes;
// Log target of the catalog's records, which the superseded-package log check below looks for.
constexpr std::string_view kTarget = app::testing::kCatalogLogTarget;

std::string file_name(std::string_view path) {
    return fs::path(path).filename().string();
}

// True for the import's hidden staged name but not its copy: ".install-123.lorvanel" is staged,
// and ".install-123-copy.lorvanel" is not.
bool is_staged(std::string_view path) {
    const std::string name = file_name(path);
    return name.starts_with(".install-") && !name.ends_with("-copy.lorvanel");
}

// True only for the hidden name of the fallback copy, such as ".install-123-copy.lorvanel".
bool is_copy(std::string_view path) {
    const std::string name = file_name(path);
    return name.starts_with(".install-") && name.ends_with("-copy.lorvanel");
}

// Each test gets a temporary home with an empty Resources/themes directory that the handle points
// at, so bundled themes never show up in the user directory.
class FileFaultsTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.path() / "Resources" / "themes");
        handle_.set_resource_dir(home_.path() / "Resources");
    }
    // The faults and the counter are globals shared by every test in this program, so they are
    // cleared here or they would fail calls in later tests.
    void TearDown() override {
        injected = 0;
        rename_fault = nullptr;
        unlink_fault = nullptr;
    }

    fs::path user_dir() const { return home_.path() / kUserThemes; }

    std::vector<std::string> user_files() const { return app::testing::file_names(user_dir()); }

    // Declared before sink_, because members are built in declaration order and sink_ is built
    // from capture_.
    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    app::testing::TestAppHandle handle_;
};

// ---- the final rename ----

TEST_F(FileFaultsTest, FailedRenameFallsBackToACopyRenamedIntoPlace) {
    // The fallback replaces an existing file here, so it is tested as an overwrite, not only as a
    // first install.
    ASSERT_TRUE(app::import_theme_package(handle_, theme_package("t", "Old", 2)));
    // EXDEV makes the rename of the staged file fail as a cross-device rename would, which sends
    // the import down its copy path. The copy's own rename is let through, so injected ends at
    // exactly 1.
    rename_fault = [](std::string_view from) { return is_staged(from) ? EXDEV : 0; };

    const std::string newer = theme_package("t", "New", 2);
    auto imported = app::import_theme_package(handle_, newer);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->name, "New");
    EXPECT_EQ(read_file(user_dir() / "t-2.lorvanel"), newer);
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-2.lorvanel"}));  // nothing left over
    EXPECT_EQ(injected, 1);
}

TEST_F(FileFaultsTest, FailedRenameAndFallbackKeepTheInstalledPackage) {
    const std::string installed = theme_package("t", "Installed", 2);
    ASSERT_TRUE(app::import_theme_package(handle_, installed));
    // Both the staged rename and the copy's rename fail with EIO. The error text is the system's
    // message for that errno, added after the fixed prefix.
    rename_fault = [](std::string_view from) { return is_staged(from) || is_copy(from) ? EIO : 0; };

    auto imported = app::import_theme_package(handle_, theme_package("t", "New", 2));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "failed to save theme package: Input/output error");
    EXPECT_EQ(read_file(user_dir() / "t-2.lorvanel"), installed);

    // Neither the staged file nor the copy stays behind.
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-2.lorvanel"}));
    // Listing the library as well as reading the file shows that the catalog still sees the old
    // name.
    const auto themes = app::list_local_themes(handle_);
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].name, "Installed");
}

/// Symbolic links in `dir`, all naming `target`, at the import's hidden names
/// ".install-{ms}{suffix}.lorvanel" for the next `count` millisecond stamps from now.
void plant_links(const fs::path& dir, const fs::path& target, std::string_view suffix, int count) {
    // Milliseconds since the epoch. The links cover stamps now through now+count-1, so an import
    // started within count milliseconds of planting meets a link at whatever stamp it picks.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string name =
            ".install-" + std::to_string(now + i) + std::string(suffix) + ".lorvanel";
        fs::create_symlink(target, dir / name);
    }
}

TEST_F(FileFaultsTest, NothingIsWrittenThroughALinkPlantedAtAHiddenName) {
    struct Case {
        const char* name;
        std::string_view suffix;  // of the hidden names that get links
        bool rename_fails;        // so that the copy is made
    };
    // In the first case the links sit at staged names. In the second they sit at copy names, and
    // the staged rename is made to fail so that a copy is actually written.
    const Case cases[] = {{"the staged file", "", false}, {"the copy", "-copy", true}};
    // 300 links give the import 300 ms after planting in which each stamp it could use is already
    // taken by a link.
    constexpr int kPlanted = 300;
    const fs::path victim = home_.path() / "victim.txt";
    const fs::path stored = user_dir() / "t-1.lorvanel";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty directory, so the previous case's links and stored file
        // don't count toward the file total.
        fs::remove_all(user_dir());
        write_file(victim, "keep me");
        plant_links(user_dir(), victim, c.suffix, kPlanted);
        rename_fault = [fails = c.rename_fails](std::string_view from) {
            return fails && is_staged(from) ? EXDEV : 0;
        };

        const std::string text = theme_package("t", "T", 1);
        auto imported = app::import_theme_package(handle_, text);
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(read_file(victim), "keep me");
        EXPECT_FALSE(fs::is_symlink(stored));
        EXPECT_EQ(read_file(stored), text);
        // Every link stays as it was; nothing else is left behind.
        EXPECT_EQ(user_files().size(), kPlanted + 1u);
        for (const auto& entry : fs::directory_iterator(user_dir())) {
            // symlink_status looks at the entry itself, not the file it points to, so a link that
            // had been replaced by a regular file would fail here.
            if (entry.path() != stored) EXPECT_TRUE(fs::is_symlink(entry.symlink_status()));
        }
    }
}

TEST_F(FileFaultsTest, StagedFileThatCannotBeRemovedAfterTheCopyFailsTheImport) {
    // The staged rename fails, so the import copies. Then removing the staged file fails with
    // EPERM, and the import reports that failure even though the copy is already in place.
    rename_fault = [](std::string_view from) { return is_staged(from) ? EXDEV : 0; };
    unlink_fault = [](std::string_view path) { return is_staged(path) ? EPERM : 0; };

    const std::string text = theme_package("t", "T", 1);
    auto imported = app::import_theme_package(handle_, text);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "failed to save theme package: Operation not permitted");
    EXPECT_EQ(read_file(user_dir() / "t-1.lorvanel"), text);  // the copy did land
}

// ---- unlinks that fail ----

TEST_F(FileFaultsTest, SupersededPackageThatCannotBeRemovedIsLogged) {
    // The version-5 file is written directly, not imported. Importing version 3 then has to remove
    // it as superseded.
    write_file(user_dir() / "t-5.lorvanel", theme_package("t", "Five", 5));
    const std::string stuck = (user_dir() / "t-5.lorvanel").string();
    // Only the unlink of this exact path spelling fails. The import still succeeds, so a failed
    // removal only leads to the warning checked below.
    unlink_fault = [stuck](std::string_view path) { return path == stuck ? EPERM : 0; };

    auto imported = app::import_theme_package(handle_, theme_package("t", "Three", 3));
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-3.lorvanel", "t-5.lorvanel"}));
    EXPECT_TRUE(capture_->contains(
        kTarget, "failed to remove superseded theme package path=" + core::text::quoted(stuck) +
                     R"( error="Operation not permitted")"));
}

TEST_F(FileFaultsTest, DeleteStopsAtTheFirstFailedUnlink) {
    write_file(user_dir() / "t-1.lorvanel", theme_package("t", "T", 1));
    ASSERT_TRUE(app::save_applied_theme_id(handle_, "t"));
    // Canonical form, because that is the path spelling that appears in the delete's error text
    // and that the fault must match.
    const std::string stuck = fs::canonical(user_dir() / "t-1.lorvanel").string();
    unlink_fault = [stuck](std::string_view path) { return path == stuck ? EPERM : 0; };

    auto reply = app::delete_theme(handle_, "t");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "failed to delete theme package " + stuck + ": Operation not permitted");
    // The failed unlink stops the delete before the applied theme setting changes, so the setting
    // still names the theme.
    EXPECT_EQ(app::load_settings(handle_).appliedThemeId, "t");
    // The success record is absent, so the command did not log a deletion that never happened.
    EXPECT_FALSE(capture_->contains("lorvanel_app_lib::commands", "deleted installed theme id=t"));
}

}  // namespace
