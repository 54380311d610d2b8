/*
 * Tests for `run_tool` and `spawn_detached`, using `FakeTools` to give each named tool a shell
 * body and to record the arguments it was called with. The `run_tool` cases check that each
 * argument arrives as its own word and that stdout, stderr and the exit status come back
 * separately, even for large output. They also check that stdin reads as empty, that no stray
 * descriptor leaks into the tool and that launch failures carry the system's error text. The
 * `spawn_detached` cases check where the child writes, that it is reaped, that SIGCHLD handling is
 * left alone and that SIGPIPE is back at its default in children.
 */
#include "lorvanel/core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/host_fakes.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using lorvanel::core::run_tool;
using lorvanel::core::spawn_detached;
using lorvanel::core::UniqueFd;

class ProcessTest : public ::testing::Test {
  protected:
    t::FakeTools tools;
};

// The arguments hold a quote, `$HOME`, a glob, a double space, an empty word and a semicolon.
// Through a shell command line these would expand, split or vanish. `printf '[%s]'` brackets each
// argv entry, so a merged or lost word shows up in the output.
TEST_F(ProcessTest, ArgumentsArriveAsSeparateWordsWithoutAShell) {
    tools.set_body("words", "printf '[%s]\\n' \"$@\"\n");
    std::vector<std::string> args = {
        "-e", "tell application id \"com.x\" to quit", "$HOME", "*", "a  b", "", "semi;colon"};
    auto run = run_tool("words", args);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_bytes,
              "[-e]\n[tell application id \"com.x\" to quit]\n[$HOME]\n[*]\n[a  b]\n[]\n"
              "[semi;colon]\n");
    // The fake's own record of the call must match the vector exactly, not just its printed form.
    ASSERT_EQ(tools.calls().size(), 1u);
    EXPECT_EQ(tools.calls()[0].args, args);
}

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitStatus) {
    tools.set_body("speak", "echo out; echo err >&2; exit 3\n");
    auto run = run_tool("speak", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->stdout_bytes, "out\n");
    EXPECT_EQ(run->stderr_bytes, "err\n");
}

// `kill -TERM $$` kills the tool's own shell, so "after" is never printed. A signal death has no
// exit status, rather than some number standing for the signal.
TEST_F(ProcessTest, AToolEndedByASignalHasNoExitStatus) {
    tools.set_body("victim", "echo before; kill -TERM $$\necho after\n");
    auto run = run_tool("victim", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, std::nullopt);
    EXPECT_EQ(run->stdout_bytes, "before\n");
}

TEST_F(ProcessTest, StandardInputReadsAsEmpty) {
    // `read` fails at end of input, so "eof" means the tool got empty input rather than the test's
    // own stdin.
    tools.set_body("reader", "if read line; then echo got; else echo eof; fi\n");
    auto run = run_tool("reader", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_bytes, "eof\n");
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsIsReadWhole) {
    // Far more than a pipe holds, stderr first: reading one stream at a time would stall.
    tools.set_body("flood",
                   "/usr/bin/head -c 1048576 /dev/zero >&2\n/usr/bin/head -c 2097152 /dev/zero\n"
                   "/usr/bin/head -c 1000 /dev/zero >&2\n");
    auto run = run_tool("flood", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->stdout_bytes.size(), 2097152u);
    // Both stderr writes add up: 1048576 + 1000 = 1049576 bytes.
    EXPECT_EQ(run->stderr_bytes.size(), 1049576u);
}

TEST_F(ProcessTest, AMissingProgramIsAnErrorWithTheSystemText) {
    auto run = run_tool("no-such-tool", {"-f", "x"});
    ASSERT_FALSE(run.has_value());
    // The error is the system's text for the missing file, not a message of the tool's own.
    EXPECT_EQ(run.error(), "No such file or directory");
}

TEST_F(ProcessTest, ToolsInheritNoOtherDescriptor) {
    // Opened without close-on-exec, as a careless library might.
    UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray);
    // `$$` is the tool's shell, so this tests whether the tool holds the stray descriptor's number
    // open.
    tools.set_body("probe", "if [ -e /proc/$$/fd/" + std::to_string(stray.get()) +
                                " ]; then echo leaked; else echo clean; fi\n");
    auto run = run_tool("probe", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_bytes, "clean\n");
}

TEST_F(ProcessTest, ADetachedChildWritesWhereToldAndIsReaped) {
    t::TempDir dir;
    auto script = dir.path() / "child";
    auto fds = dir.path() / "fds";
    t::write_file(script,
                  "#!/bin/sh\necho \"out $1\"; echo \"err $2\" >&2\n/bin/ls /proc/$$/fd > " +
                      t::shell_quote(fds.string()) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    auto out_path = dir.path() / "out";
    auto err_path = dir.path() / "err";
    // Both files are close-on-exec, so the child can only write to them if `spawn_detached` puts
    // them on its descriptors 1 and 2.
    UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(out && err && stray);

    auto pid = spawn_detached(script, {"one", "two words"}, {out.get(), err.get()});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // A zombie still counts as existing: gone means reaped.
    EXPECT_TRUE(t::wait_until_gone(*pid, 20s));
    EXPECT_EQ(t::read_file(out_path), "out one\n");
    EXPECT_EQ(t::read_file(err_path), "err two words\n");
    // The shell's own descriptors besides 0, 1 and 2 are its script (10 and up), never ours.
    for (const auto& line : std::vector<std::string>{
             std::to_string(stray.get()), std::to_string(out.get()), std::to_string(err.get())}) {
        // The leading "\n" lets the first line match too, and the "\n" on both sides matches whole
        // lines, so "1" is not found inside "10".
        EXPECT_EQ(("\n" + t::read_file(fds)).find("\n" + line + "\n"), std::string::npos) << line;
    }
}

// On POSIX, setting SIGCHLD to SIG_IGN makes children vanish without a status. The handler must
// therefore be the same after reaping, and a later tool must still report exit 7.
TEST_F(ProcessTest, ReapingLeavesToolExitStatusesReadable) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &before), 0);
    auto pid = spawn_detached("/bin/true", {}, {});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_TRUE(t::wait_until_gone(*pid, 20s));

    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    tools.set_body("status", "exit 7\n");
    auto run = run_tool("status", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 7);
}

TEST_F(ProcessTest, ADetachedChildThatCannotStartIsAnError) {
    auto pid = spawn_detached("/no/such/host", {}, {});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), "No such file or directory");
}

}  // namespace

namespace {

/// The SigIgn mask of a process status text, as a number.
unsigned long long ignored_signals(const std::string& status) {
    const auto at = status.find("SigIgn:");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + 7), nullptr, 16);
}

TEST_F(ProcessTest, ChildrenGetSigpipesDefaultBackWhileTheProcessIgnoresIt) {
    // An ignored disposition survives exec, so children inherit SIG_IGN unless the spawn code
    // resets it.
    lorvanel::core::ignore_sigpipe();
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    tools.set_body("status", "/bin/cat /proc/$$/status\n");
    auto run = run_tool("status", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    // Bit SIGPIPE-1 of the mask is the SIGPIPE bit; on Linux, where SIGPIPE is 13, that is bit 12
    // (0x1000).
    EXPECT_EQ(ignored_signals(run->stdout_bytes) & (1ull << (SIGPIPE - 1)), 0u)
        << run->stdout_bytes;

    const fs::path out = tools.bin_dir() / "detached-status";
    UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    auto started =
        spawn_detached("/bin/sh", {"-c", "/bin/cat /proc/$$/status"}, {fd.get(), fd.get()});
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string status;
    // The detached child is not awaited, so the file is polled until the status text appears: at
    // most 500 × 20 ms = 10 s.
    for (int i = 0; i < 500 && status.find("SigIgn:") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        status = t::read_file(out);
    }
    EXPECT_EQ(ignored_signals(status) & (1ull << (SIGPIPE - 1)), 0u) << status;
}

}  // namespace
