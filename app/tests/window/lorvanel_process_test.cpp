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

#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/patience.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using lorvanel::app::testing::read_file;
using lorvanel::app::testing::TempHome;

// A started `lorvanel`, its output in files; ended by its pid.
class App {
  public:
    // The child inherits no environment: it sees exactly the entries of env. Stdin is /dev/null,
    // and stdout and stderr are truncated files in out_dir that are read back as the tests poll.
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
        // argv holds the program path as argv[0] and nothing else; data() gives posix_spawn the
        // writable char* it requires.
        char* argv[] = {program.data(), nullptr};
        std::vector<char*> envp;
        // The pointers stay valid only while env lives; it does so until the constructor returns,
        // after posix_spawn has copied them.
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // posix_spawn returns an error number rather than setting errno; any failure leaves pid_
        // at -1, so started() reports it.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~App() {
        // Only a child that has not been reaped is signalled and waited for, so a pid already
        // collected by waitpid is never killed or waited on again.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status once the process has ended by itself.
    std::optional<int> wait_exit() {
        // Polls every 20 ms for up to 90 s. A normal exit gives its code, and a signal gives 128
        // plus its number, so SIGTERM (15) reads as 143. On timeout the child keeps running until
        // the destructor ends it.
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

    // Rereads the whole stdout file on each poll. If the child has ended meanwhile, one last read
    // catches output written just before exit. status_ becomes -1 because waitpid has reaped the
    // child without keeping its code.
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
    pid_t pid() const { return pid_; }
    // Not ended, neither by itself nor by a signal.
    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    std::string stdout_text() const { return read_file(out_); }
    std::string stderr_text() const { return read_file(err_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_;
    fs::path err_;
};

std::vector<std::string> base_env(const TempHome& home) {
    // DISPLAY is deliberately absent; tests that want a display add it. Port 9 on loopback is
    // expected to refuse connections, so HTTPS requests fail fast instead of leaving the machine.
    return {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
            // Any HTTPS request goes to a closed loopback port instead of the network.
            "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1",
            // No accessibility bus, also where a session bus is.
            "GTK_A11Y=none"};
}

// Without DISPLAY or WAYLAND_DISPLAY the child must end nonzero, with exactly this one line on
// stderr.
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
    // The updater line comes after the start-up records checked below, so once it appears the
    // earlier lines are in the file.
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
    // With no XDG variables set, the log goes under ~/.local/state and the data under
    // ~/.local/share.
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
    // With both variables pointing into the home, nothing may be created under the default
    // ~/.local.
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

TEST(LorvanelProcess, WithoutItsLogFileItStillLogsToStandardOutput) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    TempHome home;
    // A plain file where the state folder should be makes creating the log folder fail with
    // ENOTDIR. Start-up must go on, logging only to stdout and warning on stderr.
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

// A session bus of the test's own, as a desktop session has one, ended by its pid. It
// starts no services: nothing that a client asks for keeps running after the test.
class SessionBus {
  public:
    // The bus listens in a socket directory inside dir, so it is private to the test.
    // --print-address=1 writes the address to stdout, which spawn_process sends to the output file
    // polled below.
    explicit SessionBus(const fs::path& dir) {
        const auto config = dir / "bus.conf";
        const auto output = dir / "bus-address";
        lorvanel::app::testing::write_file(config, R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        pid_ = lorvanel::testing::spawn_process(
            {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
             "--print-address=1"},
            {.output = output, .own_group = false, .environment = std::nullopt});
        // The address is a line of its own among the daemon's warnings.
        lorvanel::testing::eventually(
            [&] {
                const auto text = read_file(output);
                const auto start = text.find("unix:");
                // When start is npos, find is given npos and also returns npos, so both misses
                // fall into the check below.
                const auto end = text.find('\n', start);
                if (start == std::string::npos || end == std::string::npos) return false;
                address_ = text.substr(start, end - start);
                return true;
            },
            std::chrono::seconds(30));
    }
    ~SessionBus() {
        if (pid_ > 0) lorvanel::testing::end_process(pid_);
    }
    // Copying is deleted: two copies would end the same daemon pid twice.
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(LorvanelProcess, ASecondStartSaysThatTheFirstRunsAndEnds) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    struct Case {
        const char* name;
        // Each start's XDG_RUNTIME_DIR below the home; empty: unset, the lock goes into
        // the log folder.
        std::string first_runtime_dir;
        std::string second_runtime_dir;
        // The lock file before the first start.
        std::optional<std::string> left_behind;
        // Both on one session bus, which alone can tell the second start of the first.
        bool session_bus = false;
    };
    // Case three puts the two starts in different runtime folders, so their lock files differ.
    // Only the shared bus can make the second start see the first.
    for (const auto& c : {
             Case{"no bus, the lock in the log folder", "", "", std::nullopt},
             Case{"no bus, the lock in the runtime folder, left there by a crashed process", "run",
                  "run", "999999999\n"},
             Case{"one session bus, each start with a lock of its own", "run-1", "run-2",
                  std::nullopt, true},
         }) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // Declared before first and second, so both apps are destroyed, and so ended, before the
        // bus and the home in each iteration.
        std::optional<SessionBus> bus;
        if (c.session_bus) {
            bus.emplace(home.path());
            ASSERT_FALSE(bus->address().empty());
        }
        auto env_with = [&](const std::string& runtime_dir) {
            auto env = base_env(home);
            env.push_back("DISPLAY=" + xvfb.display());
            if (!runtime_dir.empty()) {
                fs::create_directories(home.path() / runtime_dir);
                env.push_back("XDG_RUNTIME_DIR=" + (home.path() / runtime_dir).string());
            }
            if (bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
            return env;
        };
        // Always the first start's lock. In the bus case the second start writes elsewhere, so
        // this file must still hold the first pid at the end.
        const auto lock_file =
            (c.first_runtime_dir.empty() ? home.path() / ".local" / "state" / "com.lorvanel.lrv"
                                         : home.path() / c.first_runtime_dir) /
            "com.lorvanel.lrv.lock";
        // The leftover content stands for a crashed process; the first start is expected to
        // replace it with its own pid.
        if (c.left_behind) lorvanel::app::testing::write_file(lock_file, *c.left_behind);

        fs::create_directories(home.path() / "first");
        App first(env_with(c.first_runtime_dir), home.path() / "first");
        ASSERT_TRUE(first.started());
        const std::string first_pid = std::to_string(first.pid());
        // Also stops waiting when the first start dies, so a crash fails fast instead of taking
        // the full 60 s.
        ASSERT_TRUE(lorvanel::testing::eventually(
            [&] { return read_file(lock_file) == first_pid + "\n" || !first.running(); },
            std::chrono::seconds(60)));
        ASSERT_TRUE(first.wait_for_stdout("Lorvanel starting"))
            << first.stdout_text() << first.stderr_text();

        fs::create_directories(home.path() / "second");
        App second(env_with(c.second_runtime_dir), home.path() / "second");
        ASSERT_TRUE(second.started());
        // The second start must exit 0 and leave both the lock and the first process untouched. It
        // must also write no log record to stdout.
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_EQ(second.stderr_text(), "Lorvanel is already running (pid " + first_pid + ")\n");
        EXPECT_EQ(second.stdout_text(), "") << "no log record";
        EXPECT_EQ(read_file(lock_file), first_pid + "\n");
        EXPECT_TRUE(first.running());
    }
}

}  // namespace
