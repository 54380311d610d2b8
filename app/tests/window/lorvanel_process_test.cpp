// The `lorvanel` executable as a user starts it: without a display, and on a private X
// server with a temporary home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/environment.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using lorvanel::app::testing::read_file;
using lorvanel::app::testing::TempHome;

// A started `lorvanel`, its output in files; ended by its pid.
class App {
  public:
    App(std::vector<std::string> env, const fs::path& out_dir)
        : out_(out_dir / "stdout"), err_(out_dir / "stderr") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string program = LORVANEL_EXECUTABLE;
        char* argv[] = {program.data(), nullptr};
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~App() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status once the process has ended by itself.
    std::optional<int> wait_exit() {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    bool wait_for_stdout(std::string_view text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            if (stdout_text().find(text) != std::string::npos) return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                status_ = -1;
                return stdout_text().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool started() const { return pid_ > 0; }
    std::string stdout_text() const { return read_file(out_); }
    std::string stderr_text() const { return read_file(err_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_;
    fs::path err_;
};

std::vector<std::string> base_env(const TempHome& home) {
    return {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
            // Any HTTPS request goes to a closed loopback port instead of the network.
            "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1"};
}

TEST(LorvanelProcess, WithoutADisplayItSaysSoInOneLine) {
    TempHome home;
    App app(base_env(home), home.path());
    ASSERT_TRUE(app.started());
    auto status = app.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(app.stderr_text(),
              "lorvanel: cannot open a display: DISPLAY or WAYLAND_DISPLAY names no reachable "
              "display server\n");
}

TEST(LorvanelProcess, StartsOnADisplayAndLogsItsStart) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    TempHome home;
    auto env = base_env(home);
    env.push_back("DISPLAY=" + xvfb.display());
    env.push_back("LORVANEL_LOG=debug, lorvanel_shell=warn");
    App app(env, home.path());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_stdout("updater: checking for updates…"))
        << app.stdout_text() << app.stderr_text();
    EXPECT_THAT(
        app.stdout_text(),
        ::testing::HasSubstr(
            R"([INFO][lorvanel_app_lib] Lorvanel starting log_filter="debug, lorvanel_shell=warn" )"
            R"(max_level="DEBUG" debug_assertions=false)"
            "\n"));
    EXPECT_THAT(app.stdout_text(),
                ::testing::HasSubstr("[DEBUG][lorvanel_app_lib] CDP port from settings: 9335\n"));
    auto log_file = home.path() / ".local" / "state" / "com.lorvanel.lrv" / "lorvanel.log";
    EXPECT_THAT(read_file(log_file), ::testing::HasSubstr("Lorvanel starting"));
    const auto app_data = home.path() / ".local" / "share" / "com.lorvanel.lrv";
    EXPECT_TRUE(fs::is_directory(app_data / "themes"));
    EXPECT_TRUE(fs::is_directory(app_data / "webview"));
}

TEST(LorvanelProcess, ItsFilesFollowTheXdgVariables) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    TempHome home;
    auto env = base_env(home);
    env.push_back("DISPLAY=" + xvfb.display());
    env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
    env.push_back("XDG_STATE_HOME=" + (home.path() / "state").string());
    App app(env, home.path());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_stdout("updater: checking for updates…"))
        << app.stdout_text() << app.stderr_text();
    EXPECT_THAT(read_file(home.path() / "state" / "com.lorvanel.lrv" / "lorvanel.log"),
                ::testing::HasSubstr("Lorvanel starting"));
    const auto app_data = home.path() / "data" / "com.lorvanel.lrv";
    EXPECT_TRUE(fs::is_directory(app_data / "themes"));
    EXPECT_TRUE(fs::is_directory(app_data / "webview"));
    EXPECT_TRUE(fs::is_directory(app_data / "cache" / "webview"));
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

TEST(LorvanelProcess, WithoutItsLogFileItStillLogsToStandardOutput) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    TempHome home;
    lorvanel::app::testing::write_file(home.path() / ".local" / "state", "not a folder");
    auto env = base_env(home);
    env.push_back("DISPLAY=" + xvfb.display());
    App app(env, home.path());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_stdout("updater: checking for updates…"))
        << app.stdout_text() << app.stderr_text();
    EXPECT_THAT(app.stdout_text(),
                ::testing::HasSubstr("[INFO][lorvanel_app_lib] Lorvanel starting log_filter="));
    EXPECT_THAT(
        app.stderr_text(),
        ::testing::HasSubstr("warning: log writer: create log dir " +
                             (home.path() / ".local" / "state" / "com.lorvanel.lrv").string() +
                             ": Not a directory, logging without a file\n"));
}

}  // namespace
