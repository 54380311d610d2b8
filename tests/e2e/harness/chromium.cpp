/*
 * Starts a headless Chromium in a forked child with its own profile and home under a temporary
 * directory, then learns its DevTools port by polling the DevToolsActivePort file that Chromium
 * writes. Before forking, the constructor builds argv and envp as vectors of strings plus pointer
 * arrays into them, because the child may only make async-signal-safe calls before execve. stop()
 * ends the browser by signal and then sweeps /proc with processes_of, killing any process in the
 * browser's group or naming the temporary directory. The destructor and the start timeout both
 * call stop(); it clears pid_ first, so later calls return at once.
 */
#include "harness/chromium.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lorvanel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the constructor polls for DevToolsActivePort before it stops the browser and throws.
constexpr auto kStartLimit = 30s;
// SIGTERM gets this long before SIGKILL; kKillLimit bounds both the wait after SIGKILL and the
// later sweep for helpers.
constexpr auto kTermGrace = 5s;
constexpr auto kKillLimit = 10s;

// Gives an empty string when the file cannot be opened, so polling for a file that does not exist
// yet just sees no text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The environment with HOME and the XDG directories moved under `home`, so that nothing
/// Chromium writes reaches the real home.
std::vector<std::string> environment_for(const fs::path& home) {
    // Each of these names is dropped from the inherited environment and added back once, pointing
    // under `home`.
    const std::vector<std::pair<std::string, fs::path>> moved = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_DATA_HOME", home / ".local/share"},
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        bool replaced = false;
        // Matching on "NAME=" drops HOME=/home/u but keeps a variable such as HOMEPATH, whose
        // prefix is only "HOME".
        for (const auto& [name, value] : moved) replaced |= text.starts_with(name + "=");
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : moved) env.push_back(name + "=" + value.string());
    return env;
}

// The pointers point into `texts`, so they stay valid only while that vector lives unchanged; the
// trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reaps the child when it has ended; ECHILD also counts as exited, since the pid has then already
// been reaped or is not a child.
bool exited(pid_t pid) {
    int status = 0;
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    return waited == pid || (waited < 0 && errno == ECHILD);
}

// Polls every 20 ms; returns false when `limit` passes with the process still running.
bool wait_exit(pid_t pid, std::chrono::steady_clock::duration limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!exited(pid)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

std::vector<pid_t> processes_of(pid_t group, const std::string& marker) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Skips non-pid entries of /proc such as "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // "pid (comm) state ppid pgrp ...": comm may hold blanks, so read after its ')'.
        const auto stat = read_file(entry.path() / "stat");
        // Uses the last ')' so that a ')' inside comm cannot cut the line early; a process that
        // vanished gives empty text and is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t process_group = 0;
        if (!(rest >> state >> parent >> process_group)) continue;
        // Zombie and dead processes are left out: they cannot be ended any further.
        if (state == 'Z' || state == 'X') continue;
        auto command = read_file(entry.path() / "cmdline");
        // /proc cmdline separates arguments with NUL bytes; with spaces the whole command line
        // reads as one text.
        std::replace(command.begin(), command.end(), '\0', ' ');
        // The group match catches helpers in the browser's group, whose id is the browser's pid
        // after setpgid; the marker match catches those that left the group but still name the
        // directory.
        if (process_group == group || command.find(marker) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// profile_ is built from dir_, so dir_ must be constructed first.
ChromiumProcess::ChromiumProcess(std::vector<std::string> urls)
    : profile_(dir_.path() / "profile") {
    fs::create_directories(profile_);
    fs::create_directories(dir_.path() / "home");
    const auto log = (dir_.path() / "chromium.log").string();

    std::vector<std::string> args = {
        "/usr/bin/chromium",
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile_.string(),
        "--remote-debugging-port=0",
    };
    if (urls.empty()) urls.push_back("about:blank");
    for (auto& url : urls) args.push_back(std::move(url));
    auto env = environment_for(dir_.path() / "home");
    auto argv = pointers(args);
    auto envp = pointers(env);

    // O_CLOEXEC keeps these descriptors out of the browser except as the copies dup2 makes on 0, 1
    // and 2.
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open chromium's output");
    // Taken before fork so the child can tell whether its parent died before the death signal was
    // armed.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. The browser dies with the thread that
        // started it, so a test that crashes leaves no browser behind; its helpers end with
        // the browser.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between fork and prctl, the death signal would never come, so the
        // child quits instead of running unowned.
        if (getppid() != parent) _exit(127);
        // A process group of its own, named by the browser's pid, holds its helpers.
        setpgid(0, 0);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Saved at once, before close() can overwrite errno.
    const int fork_error = errno;
    close(log_fd);
    close(null_fd);
    if (pid_ < 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start chromium: ") +
                                 std::strerror(fork_error));
    }

    // The first line of DevToolsActivePort is the port, the second the browser's path.
    const auto active_port = profile_ / "DevToolsActivePort";
    const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        const auto text = read_file(active_port);
        const auto line_end = text.find('\n');
        // Both the first newline and the browser path after it must be present, so a half-written
        // file is never parsed; "41233\n/devtools/browser/abc" gives port 41233.
        if (line_end != std::string::npos &&
            text.find("/devtools/browser/", line_end) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoul(text.substr(0, line_end)));
            break;
        }
        int status = 0;
        // The browser has already been reaped here, so pid_ is cleared and stop() will not signal
        // a pid that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("chromium ended at start: " + output());
        }
        if (std::chrono::steady_clock::now() > give_up) {
            // The constructor is about to throw, so the destructor will not run; this call is the
            // only one that ends the browser.
            stop();
            throw std::runtime_error("chromium wrote no DevToolsActivePort: " + output());
        }
        std::this_thread::sleep_for(20ms);
    }
}

ChromiumProcess::~ChromiumProcess() {
    stop();
}

std::string ChromiumProcess::output() const {
    return read_file(dir_.path() / "chromium.log");
}

void ChromiumProcess::stop() {
    if (pid_ <= 0) return;
    // Clearing pid_ first makes any later call return at the check above.
    const pid_t pid = std::exchange(pid_, -1);
    kill(pid, SIGTERM);
    if (!wait_exit(pid, kTermGrace)) {
        kill(pid, SIGKILL);
        wait_exit(pid, kKillLimit);
    }
    // Helpers that outlive the browser for a moment are ended one by one.
    const auto give_up = std::chrono::steady_clock::now() + kKillLimit;
    for (;;) {
        // The temporary directory holds the profile, so each process started with --user-data-dir
        // names it.
        const auto left = processes_of(pid, dir_.path().string());
        // Gives up after kKillLimit even if some processes are still listed.
        if (left.empty() || std::chrono::steady_clock::now() > give_up) break;
        for (const pid_t helper : left) kill(helper, SIGKILL);
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace lorvanel::e2e
