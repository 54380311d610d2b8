// test-resource: chromium
#include "lorvanel/core/launch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/core/process.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/fifo.hpp"
#include "support/host_fakes.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using lorvanel::Result;
using lorvanel::core::block_on;
using lorvanel::core::UniqueFd;

const std::string kPattern = "/ChatGPT.app/Contents/MacOS/ChatGPT";
// The metadata query that each launch passes to mdfind, once, to find the bundle by its
// identifier.
const std::string kQuery = "kMDItemCFBundleIdentifier == \"com.openai.codex\"";
// The exact error a launch is expected to return when no usable executable can be located.
const std::string kNotFound =
    "Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)";

/// Switches the working directory for the guard's lifetime.
class ScopedCwd {
  public:
    // Saves the current directory before switching; std::filesystem::current_path throws if either
    // call fails, so a failed switch leaves no guard to restore.
    explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    // Restores on scope exit, so later relative paths resolve against the original directory
    // again.
    ~ScopedCwd() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

/// A TCP listener on `address`:`port` for the guard's lifetime.
class Listener {
  public:
    // SOCK_CLOEXEC keeps this socket out of any child the launch starts, so the descriptor test
    // sees only what the launch itself hands on.
    Listener(in_addr_t address, std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(address);
        where.sin_port = htons(port);
        // Short-circuits: a failed socket, bind or listen leaves listening_ false, which each test
        // asserts before relying on the port being held.
        listening_ = fd_ &&
                     ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                     ::listen(fd_.get(), 16) == 0;
    }
    bool listening() const { return listening_; }

  private:
    UniqueFd fd_;
    bool listening_ = false;
};

// A pid counts as alive only while its stat text has a state field that is not Z, so an exited but
// unreaped child reads as dead.
bool is_alive(int pid) {
    std::string stat = t::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter sits two characters after the last ')'; rfind is used because the command
    // name inside the parentheses may itself contain ')'. E.g. "42 (sh) S 1" gives end 6 and state
    // stat[8] == 'S'.
    auto end = stat.rfind(')');
    // Text without ')', or too short to hold a state, yields false.
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Counts overlapping occurrences, because each search resumes one character after the previous
// match: "aa" occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The success message a launch returns, e.g. port 9222 ends the text with
// "--remote-debugging-port=9222".
std::string launched(std::uint16_t port) {
    return "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port);
}

class LaunchTest : public ::testing::Test {
  protected:
    // Skips on a machine with the bundle installed under /Applications, so no test runs where a
    // real installed host could be located.
    void SetUp() override {
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
    }

    // The tests construct their FakeHost at this path inside the temporary HOME.
    fs::path bundle_executable() const {
        return home_.path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT";
    }
    // Its directory does not exist yet.
    fs::path log_path() const { return home_.path() / "Library/Test Logs/codex-launch.log"; }
    std::string log() const { return t::read_file(log_path()); }

    // block_on drives the asynchronous launch to completion on the test's own thread.
    Result<std::string> launch(std::uint16_t port) {
        return block_on(lorvanel::core::launch_host_with_cdp(port, log_path()));
    }
    Result<std::string> restart(std::uint16_t port) {
        return block_on(lorvanel::core::restart_host_with_cdp(port, log_path()));
    }

    // Records each tool invocation; tests replace a tool's shell body with set_body or delete the
    // tool with remove.
    t::FakeTools tools_;
    t::TempDir home_;
    // Declaration order matters: home_ is built before this reads its path, and members are
    // destroyed in reverse order, so HOME is restored before the temporary directory goes away.
    t::ScopedEnv home_env_{"HOME", home_.path().string()};
    // USERPROFILE starts unset, so only HOME feeds the log path fallback unless a test sets it.
    t::ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
};

// ---- the small pieces ----

TEST_F(LaunchTest, IsHostRunningNeedsExitZeroAndSomeOutput) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: no pgrep at all
        bool running;
    };
    // Running means pgrep exits with status 0 and prints at least one byte; no line feed is
    // needed, and death by signal counts as not running even after output.
    const Case cases[] = {
        {"prints a pid", "echo 4242\n", true},
        {"prints one byte without a line feed", "printf x\n", true},
        {"exits with 0 silently", "exit 0\n", false},
        {"prints but exits with 1", "echo 4242; exit 1\n", false},
        {"is ended by a signal", "echo 4242; kill -KILL $$\n", false},
        {"cannot be started", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body) {
            tools_.set_body("pgrep", *c.body);
        } else {
            // A pgrep that cannot be started must read as not running rather than as an error.
            tools_.remove("pgrep");
        }
        EXPECT_EQ(lorvanel::core::is_host_running(), c.running);
    }
    auto calls = tools_.calls();
    // Six cases but five calls: the case without pgrep records no invocation.
    ASSERT_EQ(calls.size(), 5u);
    // Every probe passes -f with the bundle path, so pgrep matches against full command lines.
    EXPECT_EQ(calls[0], (t::ToolCall{"pgrep", {"-f", kPattern}}));
}

TEST_F(LaunchTest, IsPortInUseReadsListenersOnLoopbackAndOnEveryAddress) {
    // A port with no listener reads as free.
    auto free_port = t::free_loopback_port();
    EXPECT_FALSE(lorvanel::core::is_port_in_use(free_port));

    auto loopback_port = t::free_loopback_port();
    Listener loopback(INADDR_LOOPBACK, loopback_port);
    ASSERT_TRUE(loopback.listening());
    EXPECT_TRUE(lorvanel::core::is_port_in_use(loopback_port));

    auto wildcard_port = t::free_loopback_port();
    // A listener on INADDR_ANY also holds the port on loopback, so it must count as in use too.
    Listener wildcard(INADDR_ANY, wildcard_port);
    ASSERT_TRUE(wildcard.listening());
    EXPECT_TRUE(lorvanel::core::is_port_in_use(wildcard_port));
}

TEST_F(LaunchTest, UnixTimeStampIsTheWholeSecondsOfTheClock) {
    // Whole seconds since the epoch, truncated by duration_cast.
    auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Reading the clock on both sides brackets the stamp: before <= value <= after holds even if a
    // second boundary passes during the call.
    auto before = seconds();
    std::string stamp = lorvanel::core::unix_time_stamp();
    auto after = seconds();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(stamp, match, std::regex("unix:([0-9]+)"))) << stamp;
    auto value = std::stoll(match[1]);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

TEST_F(LaunchTest, TheLaunchLogPathFallsBackFromHomeToUserProfileToTheTempDirectory) {
    t::TempDir profile;
    t::TempDir temp;
    // TMPDIR points at a directory the test owns, so the last fallback is predictable.
    t::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    struct Case {
        const char* name;
        std::optional<fs::path> given;
        std::optional<std::string> home;
        std::optional<std::string> user_profile;
        fs::path expected;
    };
    // Every fallback appends this same tail to its base directory.
    const auto tail = fs::path(".lorvanel") / "codex-launch.log";
    // Precedence, case by case: a given path is used as is even with HOME set, then HOME, then
    // USERPROFILE, then TMPDIR.
    const Case cases[] = {
        {"a given path wins", fs::path("/given/x.log"), home_.path().string(), std::nullopt,
         "/given/x.log"},
        {"HOME", std::nullopt, home_.path().string(), profile.path().string(), home_.path() / tail},
        {"USERPROFILE without HOME", std::nullopt, std::nullopt, profile.path().string(),
         profile.path() / tail},
        {"the temp directory without either", std::nullopt, std::nullopt, std::nullopt,
         temp.path() / tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or unset per case and restored at the end of each iteration.
        t::ScopedEnv home("HOME", c.home);
        t::ScopedEnv user_profile("USERPROFILE", c.user_profile);
        EXPECT_EQ(lorvanel::core::effective_launch_log_path(c.given), c.expected);
    }
}

// ---- launching ----

TEST_F(LaunchTest, LaunchStartsTheHostWithTheFixedArgumentsAndLogsItsOutput) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();
    // Taken before the launch, to bound the header's timestamp from below.
    auto before = lorvanel::core::unix_time_stamp();

    auto outcome = launch(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error() << "\nlog:\n" << log();
    EXPECT_EQ(*outcome, launched(port));
    // The host gets exactly these two arguments, binding its endpoint to loopback only.
    EXPECT_EQ(host.last_args(),
              (std::vector<std::string>{"--remote-debugging-address=127.0.0.1",
                                        "--remote-debugging-port=" + std::to_string(port)}));
    // mdfind is queried even though the bundle under HOME exists, and a plain launch runs no other
    // tool.
    EXPECT_EQ(tools_.calls(), (std::vector<t::ToolCall>{{"mdfind", {kQuery}}}));
    EXPECT_EQ(host.pids().size(), 1u);

    std::smatch match;
    std::string text = log();
    // The log's directory did not exist, so the launch created it; the header opens with a line
    // feed, is the first text in the new file, and is followed by the host's first output on both
    // streams.
    ASSERT_TRUE(
        std::regex_search(text, match,
                          std::regex("^\n--- launch unix:([0-9]+) port=([0-9]+) exe=([^\n]*) ---\n"
                                     "fake host: standard output\nfake host: standard error\n")))
        << text;
    // substr(5) drops the five characters of "unix:", leaving only the digits to compare with the
    // header's.
    EXPECT_GE(match[1].str(), before.substr(5));
    EXPECT_EQ(match[2].str(), std::to_string(port));
    EXPECT_EQ(match[3].str(), bundle_executable().string());
    // The host's own later output lands in the log too.
    EXPECT_NE(text.find("fake host: DevTools on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, TheHostGetsOnlyTheLogAndStandardInputAndIsReapedWhenItEnds) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on; the loop below expects
    // no such /dev/null descriptor in the host.
    UniqueFd stray(::open("/dev/null", O_RDONLY));  // without close-on-exec
    ASSERT_TRUE(stray);
    auto port = t::free_loopback_port();

    auto outcome = launch(port);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();

    // canonical resolves symlinks in the temporary paths, because the /proc descriptor links name
    // resolved targets.
    const auto log_target = fs::canonical(log_path()).string();
    const auto script = fs::canonical(bundle_executable()).string();
    const auto input = fs::read_symlink("/proc/self/fd/0").string();
    std::vector<int> numbers;
    for (const auto& [number, target] : host.last_descriptors()) {
        SCOPED_TRACE(number);
        numbers.push_back(number);
        // 0 is the test's own input, 1 and 2 both go to the log, and any higher descriptor may
        // only be the script the shell is reading.
        if (number == 0) {
            EXPECT_EQ(target, input);
        } else if (number <= 2) {
            EXPECT_EQ(target, log_target);
        } else {
            // Beyond 0 to 2 the shell holds only its own script.
            EXPECT_EQ(target, script);
        }
    }
    // At least the three standard descriptors must be present.
    EXPECT_GE(numbers.size(), 3u);

    ASSERT_EQ(host.pids().size(), 1u);
    int pid = host.pids().front();
    EXPECT_TRUE(is_alive(pid));
    // Ends the host by its pid; it is gone, not a zombie, only once it has been reaped.
    EXPECT_TRUE(host.stop_all());
    struct sigaction child_signal {};
    // Reaping must leave the process's SIGCHLD disposition alone: it is still the default after
    // launch and stop.
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &child_signal), 0);
    EXPECT_EQ(child_signal.sa_handler, SIG_DFL);
}

TEST_F(LaunchTest, EachLaunchAppendsItsHeaderOnALineOfItsOwn) {
    // An existing log ending without a line feed shows why each header must start with one.
    t::write_file(log_path(), "earlier output without a line feed");
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();

    auto first = launch(port);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Stopping the first host frees the port, so the second launch can reuse it.
    ASSERT_TRUE(host.stop_all());
    auto second = launch(port);
    ASSERT_TRUE(second.has_value()) << second.error();

    std::string text = log();
    const std::string header_start = "\n--- launch unix:";
    // The log is appended to, not truncated: the earlier text survives, and the first header
    // follows it on a new line.
    EXPECT_TRUE(text.starts_with("earlier output without a line feed" + header_start)) << text;
    EXPECT_EQ(count_of(text, header_start), 2u);
    const std::string header_end = " port=" + std::to_string(port) +
                                   " exe=" + bundle_executable().string() +
                                   " ---\nfake host: standard output\n";
    // Each header is followed by that launch's own first output line.
    EXPECT_EQ(count_of(text, header_end), 2u);
    EXPECT_EQ(host.pids().size(), 2u);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, AHostKnownOnlyToTheMetadataIndexIsFound) {
    t::TempDir elsewhere;
    // A bundle outside HOME, reachable only through mdfind's output.
    const auto bundle = elsewhere.path() / "Custom Apps" / "ChatGPT.app";
    t::FakeHost host(bundle / "Contents/MacOS/ChatGPT", t::FakeHostBehaviour::DevTools);
    // Relative lines would name these, under the current directory; they are not hosts.
    t::TempDir cwd;
    ScopedCwd in_cwd(cwd.path());
    // An empty mdfind line joined with the executable's subpath would name this file in the
    // current directory.
    t::write_file(cwd.path() / "Contents/MacOS/ChatGPT", "not a host");
    t::write_file(cwd.path() / "relative/ChatGPT.app/Contents/MacOS/ChatGPT", "not a host");
    // The output mixes an empty line, a relative path, a missing path ended by CR LF, a path
    // holding a byte outside ASCII, and the real bundle padded with spaces and CR LF; only the
    // last may be chosen, so surrounding whitespace and carriage returns must be trimmed.
    tools_.set_body("mdfind",
                    "printf '\\n'\n"
                    "printf 'relative/ChatGPT.app\\n'\n"
                    "printf '/nowhere/ChatGPT.app\\r\\n'\n"
                    "printf '/odd/\\377/ChatGPT.app\\n'\n"
                    "printf '  %s \\r\\n' " +
                        t::shell_quote(bundle.string()) + "\n");
    auto port = t::free_loopback_port();

    auto outcome = launch(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, launched(port));
    EXPECT_EQ(tools_.calls(), (std::vector<t::ToolCall>{{"mdfind", {kQuery}}}));
    EXPECT_EQ(host.pids().size(), 1u);
    // The header names the executable inside the bundle that mdfind reported.
    EXPECT_NE(log().find(" exe=" + (bundle / "Contents/MacOS/ChatGPT").string() + " ---\n"),
              std::string::npos);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, WithoutAUsableCandidateTheHostIsNotFound) {
    t::TempDir cwd;
    ScopedCwd in_cwd(cwd.path());
    t::TempDir elsewhere;
    const auto real_bundle = elsewhere.path() / "ChatGPT.app";
    // A real bundle for the case where mdfind prints it but exits with 1; that output must be
    // discarded.
    t::write_file(real_bundle / "Contents/MacOS/ChatGPT", "");
    // Targets of relative resolution against the current directory: an empty line, rel/, a
    // relative HOME of rel-home and an empty HOME.
    t::write_file(cwd.path() / "Contents/MacOS/ChatGPT", "");
    t::write_file(cwd.path() / "rel/ChatGPT.app/Contents/MacOS/ChatGPT", "");
    t::write_file(cwd.path() / "rel-home/Applications/ChatGPT.app/Contents/MacOS/ChatGPT", "");
    t::write_file(cwd.path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT", "");

    struct Case {
        const char* name;
        std::optional<std::string> mdfind_body;  // none: no mdfind at all
        std::optional<std::string> home;
        bool bundle_is_directory = false;
    };
    // Every case must end in kNotFound, although each places a file where a looser search would
    // find one.
    const Case cases[] = {
        {"no bundle and no mdfind", std::nullopt, home_.path().string()},
        {"mdfind prints a bundle but fails",
         "echo " + t::shell_quote(real_bundle.string()) + "; exit 1\n", home_.path().string()},
        {"mdfind prints only empty and relative lines", "printf '\\n  \\nrel/ChatGPT.app\\n'\n",
         home_.path().string()},
        {"HOME is relative", "exit 0\n", "rel-home"},
        {"HOME is empty", "exit 0\n", ""},
        {"the executable's path is a directory", "exit 0\n", home_.path().string(), true},
        {"no HOME", "exit 0\n", std::nullopt},
    };
    auto port = t::free_loopback_port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mdfind_body) {
            tools_.set_body("mdfind", *c.mdfind_body);
        } else {
            tools_.remove("mdfind");
        }
        t::ScopedEnv home("HOME", c.home);
        // A directory at the executable's path exists but cannot be run, so it must not count as a
        // candidate.
        if (c.bundle_is_directory) fs::create_directories(bundle_executable());
        auto outcome = launch(port);
        ASSERT_FALSE(outcome.has_value()) << *outcome;
        EXPECT_EQ(outcome.error(), kNotFound);
        // Removed again, so the next case sees no bundle under HOME.
        if (c.bundle_is_directory) fs::remove(bundle_executable());
    }
    // Not-found is decided before the log is opened, so no case creates it.
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(LaunchTest, APortHeldByAnotherListenerFailsWithoutStartingTheHost) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();
    Listener other(INADDR_LOOPBACK, port);
    ASSERT_TRUE(other.listening());

    auto outcome = launch(port);

    ASSERT_FALSE(outcome.has_value()) << *outcome;
    EXPECT_EQ(outcome.error(),
              "port " + std::to_string(port) + " is already in use by another process");
    // The port check comes first: not even mdfind runs, no host starts and no log is written.
    EXPECT_TRUE(tools_.calls().empty());
    EXPECT_TRUE(host.pids().empty());
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(LaunchTest, ALaunchLogThatCannotBeOpenedStopsTheLaunch) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    struct Case {
        const char* name;
        bool directory_at_path;
        std::string error;
    };
    const Case cases[] = {
        {"a directory at the log's path", true, "open launch log: Is a directory"},
        {"a file where its directory should be", false, "open launch log: Not a directory"},
    };
    auto port = t::free_loopback_port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a missing log directory before placing its obstacle.
        fs::remove_all(log_path().parent_path());
        if (c.directory_at_path) {
            // The log path itself is a directory, so opening it fails with the EISDIR message.
            fs::create_directories(log_path());
        } else {
            // A file at the parent path makes opening the log beneath it fail with the ENOTDIR
            // message.
            t::write_file(log_path().parent_path(), "");
        }
        auto outcome = launch(port);
        ASSERT_FALSE(outcome.has_value()) << *outcome;
        EXPECT_EQ(outcome.error(), c.error);
    }
    // A failed log open starts no host in either case.
    EXPECT_TRUE(host.pids().empty());
}

TEST_F(LaunchTest, AFifoAtTheLogsPathIsRefusedWithoutWaitingForAReader) {
    // An executable that cannot start: even a launch that got past the log starts nothing.
    t::write_file(bundle_executable(), "#!/bin/sh\n");
    // Read and write only, so an exec of it fails with permission denied.
    fs::permissions(bundle_executable(), fs::perms::owner_read | fs::perms::owner_write);
    t::make_fifo(log_path());
    auto port = t::free_loopback_port();

    Result<std::string> outcome;
    // Opening a FIFO for writing can block until a reader appears; returns_in_time checks that the
    // launch returns promptly with the FIFO at the log's path.
    EXPECT_TRUE(t::returns_in_time(log_path(), [&] { outcome = launch(port); }));
    ASSERT_FALSE(outcome.has_value()) << *outcome;
    // The log is rejected for not being a regular file.
    EXPECT_EQ(outcome.error(), "open launch log: not a regular file");
}

TEST_F(LaunchTest, AnExecutableThatCannotBeStartedIsReportedWithItsPath) {
    t::write_file(bundle_executable(), "#!/bin/sh\n");
    fs::permissions(bundle_executable(), fs::perms::owner_read | fs::perms::owner_write);
    auto port = t::free_loopback_port();

    auto outcome = launch(port);

    ASSERT_FALSE(outcome.has_value()) << *outcome;
    // The error names the executable and the system error text from the failed start.
    EXPECT_EQ(outcome.error(),
              "failed to launch ChatGPT (" + bundle_executable().string() + "): Permission denied");
    // The header was written before the start failed.
    EXPECT_EQ(count_of(log(), "\n--- launch unix:"), 1u);
}

TEST_F(LaunchTest, AHostThatNeverOpensItsEndpointIsLeftRunningAndNamed) {
    // Silent: the host starts but never opens its endpoint.
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::Silent);
    auto port = t::free_loopback_port();

    auto outcome = launch(port);

    ASSERT_FALSE(outcome.has_value()) << *outcome;
    // When the wait runs out the launch fails, but it leaves the host running; the message points
    // at the log.
    EXPECT_EQ(outcome.error(), "ChatGPT launched but CDP on port " + std::to_string(port) +
                                   " not ready within ~35s (see " + log_path().string() + ")");
    ASSERT_EQ(host.pids().size(), 1u);
    EXPECT_TRUE(is_alive(host.pids().front()));
    EXPECT_TRUE(host.stop_all());
}

// ---- restarting ----

TEST_F(LaunchTest, RestartQuitsARunningHostThenLaunches) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    tools_.set_host_running(true);  // the default pkill takes it away
    auto port = t::free_loopback_port();

    auto outcome = restart(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, launched(port));
    // Order: check for a running host, locate the executable, ask the host to quit, kill by
    // pattern, then confirm it is gone, before launching.
    EXPECT_EQ(tools_.calls(),
              (std::vector<t::ToolCall>{
                  {"pgrep", {"-f", kPattern}},
                  {"mdfind", {kQuery}},
                  {"osascript", {"-e", "tell application id \"com.openai.codex\" to quit"}},
                  {"pkill", {"-f", kPattern}},
                  {"pgrep", {"-f", kPattern}},
              }));
    EXPECT_EQ(host.pids().size(), 1u);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, RestartLaunchesAtOnceWhenNoHostRuns) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    // osascript is removed to show that no quit is attempted when pgrep finds no host.
    tools_.remove("osascript");
    auto port = t::free_loopback_port();

    auto outcome = restart(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(tools_.calls(),
              (std::vector<t::ToolCall>{{"pgrep", {"-f", kPattern}}, {"mdfind", {kQuery}}}));
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, RestartNeverQuitsAHostThatCouldNotBeStartedAgain) {
    struct Case {
        const char* name;
        bool executable;
        bool port_taken;
    };
    const Case cases[] = {
        {"the executable is missing", false, false},
        {"another program holds the port", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so the missing-executable case has no fake host at all.
        std::optional<t::FakeHost> host;
        if (c.executable) host.emplace(bundle_executable(), t::FakeHostBehaviour::DevTools);
        auto port = t::free_loopback_port();
        std::optional<Listener> other;
        if (c.port_taken) {
            other.emplace(INADDR_LOOPBACK, port);
            ASSERT_TRUE(other->listening());
        }
        tools_.set_host_running(true);
        // Calls from earlier iterations are skipped when checking that no quit was sent.
        const auto calls_before = tools_.calls().size();

        auto outcome = restart(port);

        ASSERT_FALSE(outcome.has_value()) << *outcome;
        EXPECT_EQ(outcome.error(), c.port_taken ? "port " + std::to_string(port) +
                                                      " is already in use by another process"
                                                : kNotFound);
        auto calls = tools_.calls();
        for (auto call = calls.begin() + calls_before; call != calls.end(); ++call) {
            EXPECT_NE(call->tool, "osascript");
            EXPECT_NE(call->tool, "pkill");
        }
        // The running marker survives, so neither osascript nor pkill reached the host: restart
        // checks that a new launch can succeed before quitting anything.
        EXPECT_TRUE(fs::exists(tools_.running_marker())) << "the host was quit";
        if (host) {
            EXPECT_TRUE(host->pids().empty());
        }
    }
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(LaunchTest, RestartQuitsAHostHoldingThePortWithItsOwnDevTools) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    auto port = t::free_loopback_port();
    // The first launch leaves the host holding the port with its own endpoint.
    ASSERT_TRUE(launch(port).has_value());
    ASSERT_EQ(host.pids().size(), 1u);
    // As after an apply: the host to be restarted holds the port with its own endpoint,
    // which goes with it.
    tools_.set_running_host(host.pids().front());

    auto outcome = restart(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, launched(port));
    auto called = tools_.tools_called();
    // pkill ran, so the port being held by the host under restart did not block the restart.
    EXPECT_NE(std::find(called.begin(), called.end(), "pkill"), called.end());
    // The second pid is the relaunched host.
    EXPECT_EQ(host.pids().size(), 2u);
    EXPECT_TRUE(host.stop_all());
}

TEST_F(LaunchTest, RestartLaunchesBesideAHostThatWillNotGo) {
    t::FakeHost host(bundle_executable(), t::FakeHostBehaviour::DevTools);
    tools_.set_host_running(true);
    // pkill fails and osascript is gone, so the running host never leaves.
    tools_.set_body("pkill", "exit 1\n");
    tools_.remove("osascript");
    auto port = t::free_loopback_port();

    auto outcome = restart(port);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, launched(port));
    auto called = tools_.tools_called();
    // With osascript absent, pkill is the third recorded call, after pgrep and mdfind.
    ASSERT_GE(called.size(), 4u);
    EXPECT_EQ(called[0], "pgrep");
    EXPECT_EQ(called[1], "mdfind");
    EXPECT_EQ(called[2], "pkill");
    // The executable is located once, not on every poll.
    EXPECT_EQ(std::count(called.begin(), called.end(), "mdfind"), 1);
    // It kept asking until the wait ran out.
    EXPECT_GT(std::count(called.begin(), called.end(), "pgrep"), 10);
    // Launches anyway once the wait expires: one new host runs beside the one that stayed.
    EXPECT_EQ(host.pids().size(), 1u);
    EXPECT_TRUE(host.stop_all());
}

}  // namespace
