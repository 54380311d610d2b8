// `cmake --install` of this build into a temporary prefix, as a packager or a user runs
// it: the desktop entry that desktops read, and the icons that it names.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/core/process.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using lorvanel::core::run_tool;

class Install : public ::testing::Test {
  protected:
    // One install for the whole suite; a blank in the prefix shows that the entry's Exec
    // value is quoted where the format needs it.
    static void SetUpTestSuite() {
        temp_ = new lorvanel::testing::TempDir("lorvanel-install-");
        prefix_ = temp_->path() / "pre fix";
        auto run = run_tool(LORVANEL_CMAKE_COMMAND,
                            {"--install", LORVANEL_BUILD_DIR, "--prefix", prefix_.string()});
        installed_ = run && run->exit_code == 0;
        if (!installed_) {
            install_output_ = run ? run->stdout_bytes + run->stderr_bytes : run.error();
        }
    }

    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(installed_) << install_output_; }

    static fs::path entry() {
        return prefix_ / "share" / "applications" /
               (std::string(lorvanel::app::kAppIdentifier) + ".desktop");
    }

    static inline lorvanel::testing::TempDir* temp_ = nullptr;
    static inline fs::path prefix_;
    static inline bool installed_ = false;
    static inline std::string install_output_;
};

TEST_F(Install, TheDesktopEntryIsValid) {
    ASSERT_TRUE(fs::is_regular_file(entry())) << entry();
    auto run = run_tool("desktop-file-validate", {entry().string()});
    ASSERT_TRUE(run) << "desktop-file-validate (Debian desktop-file-utils): " << run.error();
    EXPECT_EQ(run->exit_code, 0);
    // Warnings and hints count too: the entry is meant to be clean.
    EXPECT_EQ(run->stdout_bytes + run->stderr_bytes, "");
}

TEST_F(Install, TheDesktopEntryStartsTheInstalledWindow) {
    // Read as desktops read it.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    ASSERT_NE(info, nullptr);
    auto* app_info = G_APP_INFO(info);
    EXPECT_STREQ(g_app_info_get_name(app_info), "Lorvanel");
    const fs::path executable = prefix_ / "bin" / "lorvanel";
    // Split as GLib does when it launches the entry (its quoting rules are the shell's).
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(app_info), &argc, &argv, nullptr))
        << g_app_info_get_commandline(app_info);
    ASSERT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], executable.c_str());
    g_strfreev(argv);
    EXPECT_EQ(::access(executable.c_str(), X_OK), 0) << executable;
    char* icon = g_desktop_app_info_get_string(info, "Icon");
    EXPECT_STREQ(icon, "com.lorvanel.lrv");
    g_free(icon);
    char* categories = g_desktop_app_info_get_string(info, "Categories");
    EXPECT_STREQ(categories, "Utility;");
    g_free(categories);
    // The window's class (the shell sets both halves to the application identifier).
    EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info),
                 lorvanel::app::kAppIdentifier.data());
    g_object_unref(info);
}

TEST_F(Install, EachIconIsAPngOfItsDirectorysSize) {
    const fs::path hicolor = prefix_ / "share" / "icons" / "hicolor";
    std::set<std::string> sizes;
    for (const auto& size : fs::directory_iterator(hicolor)) {
        const std::string name = size.path().filename();
        sizes.insert(name);
        const fs::path icon = size.path() / "apps" / "com.lorvanel.lrv.png";
        SCOPED_TRACE(icon.string());
        int width = 0;
        int height = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(icon.c_str(), &width, &height);
        ASSERT_NE(format, nullptr);
        char* format_name = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(format_name, "png");
        g_free(format_name);
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), name);
    }
    EXPECT_EQ(sizes, (std::set<std::string>{"128x128", "256x256", "32x32"}));
    // Nothing is left where no desktop looks.
    EXPECT_FALSE(fs::exists(prefix_ / "share" / "lorvanel" / "icons"));
}

}  // namespace
