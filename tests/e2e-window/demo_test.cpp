// `scripts/demo` as `make demo` runs it, on a private X server with a window manager: the
// host stand-in in a visible Chromium window, `lorvanel` beside it with the demo's own home,
// and, once the Lorvanel window is closed the way a window manager closes it, nothing of the
// demo left: no process, no file. The test is the subreaper of the demo's processes, so
// whatever the demo leaves behind comes back to it and is seen.
// test-resource: chromium

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/skin_probe.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/browser_page.hpp"
#include "support/child_process.hpp"
#include "support/env.hpp"
#include "support/host_shell_fixture.hpp"
#include "support/managed_display.hpp"
#include "support/patience.hpp"
#include "support/screen.hpp"
#include "support/x_window.hpp"

namespace {

namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;

constexpr std::string_view kDemoVariable = "LORVANEL_DEMO_DIR";
constexpr std::string_view kChromium = "/usr/lib/chromium/chromium";

// Where the window's controls are at its first size, in its own coordinates: the Library
// and Restore entries of the sidebar, Harbour Dawn's Apply (the first card of the library)
// and Restore now. The areas lie inside the buttons, which are dark green with white text.
constexpr e2e::Area kSidebarEntries{10, 180, 170, 260};
constexpr e2e::Point kLibraryEntry{90, 207};
constexpr e2e::Point kRestoreEntry{93, 319};
constexpr e2e::Area kApplyFirstTheme{643, 362, 30, 14};
constexpr e2e::Area kRestoreNow{689, 377, 60, 16};

e2e::ManagedDisplay& display() {
    static e2e::ManagedDisplay shared;
    return shared;
}

fs::path output_dir() {
    return LORVANEL_E2E_WINDOW_OUTPUT;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

/// The live processes whose environment holds `entry` ("NAME=value") exactly.
std::vector<pid_t> processes_with_environment(const std::string& entry) {
    std::vector<pid_t> found;
    for (pid_t pid : all_processes()) {
        const auto environment = t::read_file("/proc/" + std::to_string(pid) + "/environ");
        std::istringstream entries(environment);
        for (std::string line; std::getline(entries, line, '\0');) {
            if (line == entry) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

struct Child {
    pid_t pid;
    char state;
};

/// This process's children as /proc has them: pid and state ('Z' for one that has ended).
std::vector<Child> own_children() {
    std::vector<Child> children;
    for (pid_t pid : all_processes()) {
        const auto stat = t::read_file("/proc/" + std::to_string(pid) + "/stat");
        // "pid (comm) state ppid …", where comm may hold anything but ends at the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back({pid, state});
    }
    return children;
}

std::string describe(pid_t pid) {
    auto command = t::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return std::to_string(pid) + " " + command;
}

/// Every file under `dir`, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        files.push_back(fs::relative(it->path(), dir).string());
    }
    return files;
}

/// Clicks `entry` and then the button in `button` once it is drawn there (a dark area where
/// the page had nothing before). False when it never appeared.
bool click_when_drawn(e2e::XWindow& window, e2e::Point entry, e2e::Area button) {
    window.raise();
    window.click(entry);
    window.park_pointer();
    const bool drawn = t::eventually(
        [&] {
            const auto pixels = window.pixels(button);
            return !pixels.rgb.empty() && pixels.brightness() < 0.6;
        },
        30s);
    if (drawn) {
        window.click(button.centre());
        window.park_pointer();
    }
    return drawn;
}

/// True once `area` holds text or icons: some of its pixels are dark.
bool drawn_in(e2e::XWindow& window, e2e::Area area) {
    const auto pixels = window.pixels(area);
    const auto dark = std::count_if(pixels.rgb.begin(), pixels.rgb.end(), [](std::uint32_t rgb) {
        return ((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff) < 3 * 0x80;
    });
    return !pixels.rgb.empty() && dark * 100 > static_cast<long>(pixels.rgb.size());
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class DemoScript : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { display(); }

    void SetUp() override {
        if (const auto problem = display().problem(); !problem.empty()) FAIL() << problem;
        // Whatever the demo leaves running when it ends becomes this process's child.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::create_directories(shots_);
    }

    void TearDown() override {
        if (demo_ > 0) t::end_process(demo_);
        // Anything left behind is ended here, after it has been reported.
        for (pid_t pid : processes_with_environment(marker())) ::kill(pid, SIGKILL);
        for (const auto& child : own_children()) {
            if (child.pid == display().server_pid() || child.pid == display().window_manager_pid())
                continue;
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    /// The demo's environment: the user's home and temporary folder are the test's own, so
    /// that anything the demo would put there shows; nothing reaches beyond loopback.
    std::vector<std::string> environment(bool with_display) const {
        std::vector<std::string> variables = {
            "HOME=" + user_home_.path().string(),
            "TMPDIR=" + tmp_.path().string(),
            "PATH=/usr/bin:/bin",
            "https_proxy=http://127.0.0.1:9",
            "HTTPS_PROXY=http://127.0.0.1:9",
            "http_proxy=http://127.0.0.1:9",
            "no_proxy=127.0.0.1,localhost",
            "NO_AT_BRIDGE=1",
        };
        if (with_display) variables.push_back("DISPLAY=" + display().name());
        return variables;
    }

    void start_demo(bool with_display) {
        demo_ = t::spawn_process(
            {LORVANEL_DEMO_SCRIPT, "--build", LORVANEL_BUILD_DIR, "--port", std::to_string(port_)},
            {.output = log_, .own_group = true, .environment = environment(with_display)});
        ASSERT_GT(demo_, 0) << "cannot start " << LORVANEL_DEMO_SCRIPT;
    }

    /// Waits until the demo has ended by itself; its exit status, or none.
    std::optional<int> demo_status(std::chrono::milliseconds limit) {
        int status = -1;
        const bool ended =
            t::eventually([&] { return ::waitpid(demo_, &status, WNOHANG) == demo_; }, limit);
        if (!ended) return std::nullopt;
        demo_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// The demo's folder, once it has made it (the one entry of its temporary folder).
    std::optional<fs::path> demo_dir() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) entries.push_back(entry);
        if (entries.size() != 1) return std::nullopt;
        return entries.front();
    }
    std::string marker() const { return std::string(kDemoVariable) + "=" + dir_.string(); }

    /// The demo's processes that run `executable`.
    std::vector<pid_t> demo_processes_of(const fs::path& executable) const {
        std::vector<pid_t> found;
        for (pid_t pid : processes_with_environment(marker())) {
            std::error_code error;
            auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && exe == executable) found.push_back(pid);
        }
        return found;
    }

    /// The host's window: Chromium's, of whichever demo host runs now.
    std::optional<e2e::XWindow> host_window() const {
        for (pid_t pid : demo_processes_of(kChromium)) {
            if (auto window = e2e::XWindow::of_process(display().name(), pid)) return window;
        }
        return std::nullopt;
    }

    /// A screenshot with `window` on top, once what it shows has stopped changing (for a
    /// few seconds at most: a theme may move).
    void shot(e2e::XWindow& window, const std::string& name) {
        window.raise();
        window.park_pointer();
        const e2e::Area whole{0, 0, 4000, 4000};
        auto last = window.pixels(whole);
        t::eventually(
            [&] {
                std::this_thread::sleep_for(250ms);
                auto now = window.pixels(whole);
                const bool same = !now.rgb.empty() && now.difference(last) < 0.001;
                last = std::move(now);
                return same;
            },
            5s);
        const auto error = e2e::grab_screen(display().name(), shots_ / (name + ".png"));
        if (!error.empty()) ADD_FAILURE() << "screenshot " << name << ": " << error;
    }

    std::string demo_log() const { return t::read_file(log_); }

    t::TempDir user_home_{"lrv-home-"};
    t::TempDir tmp_{"lrv-tmp-"};
    fs::path log_ = output_dir() / "demo.log";
    fs::path shots_ = output_dir() / "screenshots";
    std::uint16_t port_ = t::free_loopback_port();
    pid_t demo_ = -1;
    fs::path dir_;
};

TEST_F(DemoScript, WithoutADisplayItSaysSoAndStartsNothing) {
    start_demo(false);
    EXPECT_EQ(demo_status(30s), 2);
    EXPECT_NE(demo_log().find("make demo needs an X display: DISPLAY is not set"),
              std::string::npos)
        << demo_log();
    EXPECT_EQ(files_under(tmp_.path()), std::vector<std::string>{});
}

TEST_F(DemoScript, ShowsBothWindowsAndClosingLorvanelEndsEverythingItStarted) {
    start_demo(true);
    ASSERT_TRUE(t::eventually(
        [&] {
            auto dir = demo_dir();
            if (dir) dir_ = *dir;
            return dir.has_value();
        },
        30s))
        << "the demo made no folder in its TMPDIR\n"
        << demo_log();
    const fs::path home = dir_ / "home";

    // The host: its page listed as the host's app:// page on the demo's port, in a window.
    auto pages = core::block_on(core::list_page_targets(port_, t::patience_ms(90'000)));
    ASSERT_TRUE(pages) << pages.error() << "\n" << demo_log();
    EXPECT_EQ(pages->front().url, "app://-/index.html");
    std::optional<e2e::XWindow> host;
    ASSERT_TRUE(t::eventually([&] { return (host = host_window()).has_value(); }, 60s))
        << "no window of the host stand-in";

    // Lorvanel: started with the demo's home, its window up, its own files under that home.
    std::vector<pid_t> apps;
    ASSERT_TRUE(t::eventually(
        [&] { return (apps = demo_processes_of(LORVANEL_EXECUTABLE)).size() == 1; }, 60s))
        << "lorvanel did not start once\n"
        << demo_log();
    const auto app_environment = t::read_file("/proc/" + std::to_string(apps.front()) + "/environ");
    EXPECT_NE((std::string(1, '\0') + app_environment)
                  .find(std::string("\0HOME=", 6) + home.string() + '\0'),
              std::string::npos);
    std::optional<e2e::XWindow> app_window;
    ASSERT_TRUE(t::eventually(
        [&] {
            return (app_window = e2e::XWindow::of_process(display().name(), apps.front()))
                .has_value();
        },
        60s))
        << "no window of lorvanel";
    const auto has_log = [&] {
        const auto files = files_under(home);
        return std::any_of(files.begin(), files.end(),
                           [](const auto& file) { return file.ends_with("/lorvanel.log"); });
    };
    EXPECT_TRUE(t::eventually(has_log, 60s))
        << "no lorvanel.log under the demo's home:" << joined(files_under(home));
    EXPECT_TRUE(fs::is_regular_file(home / ".codex" / "config.toml"));
    shot(*host, "demo-started-host");
    app_window->raise();
    EXPECT_TRUE(t::eventually([&] { return drawn_in(*app_window, kSidebarEntries); }, 60s))
        << "the window drew no sidebar";
    shot(*app_window, "demo-started");

    // Apply by pointer; the theme lands on the host's page and stays there when it reloads.
    const std::vector<std::string> themed = {e2e::skinned("lorvanel-dawn")};
    const std::vector<std::string> plain = {std::string(e2e::kNoSkin)};
    const auto skins = [&] { return e2e::listed_skins(port_, t::patience_ms(20'000)); };
    ASSERT_TRUE(click_when_drawn(*app_window, kLibraryEntry, kApplyFirstTheme))
        << "the library showed no Apply button where the first card has it";
    EXPECT_TRUE(t::eventually([&] { return skins() == themed; }, 90s)) << joined(skins());
    shot(*app_window, "demo-applied");
    shot(*host, "demo-applied-host");
    {
        auto page = t::BrowserPage::open(pages->front());
        ASSERT_TRUE(page) << page.error();
        auto reloaded = (*page)->reload(std::string(t::kHostShellRendered));
        ASSERT_TRUE(reloaded) << reloaded.error();
    }
    EXPECT_TRUE(t::eventually([&] { return skins() == themed; }, 60s)) << joined(skins());
    shot(*host, "demo-reloaded-host");

    // Restore puts the host's own look back in its config, so the host restarts: through
    // the demo's stand-in tools, as a second demo host with a page of its own, unskinned.
    const auto host_starts = [&] {
        std::istringstream pids(t::read_file(dir_ / "hosts" / "pids"));
        return std::distance(std::istream_iterator<std::string>(pids),
                             std::istream_iterator<std::string>());
    };
    EXPECT_EQ(host_starts(), 1);
    ASSERT_TRUE(click_when_drawn(*app_window, kRestoreEntry, kRestoreNow))
        << "the Restore page showed no Restore now button";
    EXPECT_TRUE(t::eventually([&] { return host_starts() == 2; }, 90s))
        << "the host was not started again";
    EXPECT_TRUE(t::eventually(
        [&] {
            auto listed = core::block_on(core::list_page_targets(port_, 1'500));
            return listed && listed->front().id != pages->front().id && skins() == plain;
        },
        90s))
        << joined(skins());
    EXPECT_NE(t::read_file(home / ".codex" / "config.toml").find("appearanceTheme = \"system\""),
              std::string::npos);
    // The last step of Restore: the theme is no longer recorded as applied.
    const auto recorded = [&] {
        for (const auto& file : files_under(home)) {
            if (file.ends_with("settings.json") &&
                t::read_file(home / file).find("lorvanel-dawn") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(t::eventually([&] { return !recorded(); }, 60s));
    shot(*app_window, "demo-restored");
    if (auto restarted = host_window()) shot(*restarted, "demo-restored-host");

    app_window->close();
    EXPECT_EQ(demo_status(120s), 0) << demo_log();

    for (const auto& child : own_children()) {
        if (child.pid == display().server_pid() || child.pid == display().window_manager_pid())
            continue;
        if (child.state == 'Z') {
            ::waitpid(child.pid, nullptr, 0);
            continue;
        }
        ADD_FAILURE() << "left running: " << describe(child.pid);
    }
    for (pid_t pid : processes_with_environment(marker())) {
        ADD_FAILURE() << "left running with the demo's variable: " << describe(pid);
    }
    EXPECT_EQ(files_under(tmp_.path()), std::vector<std::string>{}) << "the demo's files stayed";
    EXPECT_EQ(files_under(user_home_.path()), std::vector<std::string>{})
        << "the demo wrote into the user's home";
}

}  // namespace
