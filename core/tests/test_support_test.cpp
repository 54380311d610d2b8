// The test support's reads of files that others write while a test reads them: /proc
// entries of processes that come and go, and the logs that fake tools append to.

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_process.hpp"
#include "support/env.hpp"
#include "support/host_fakes.hpp"
#include "support/patience.hpp"

namespace t = lorvanel::testing;
namespace fs = std::filesystem;

namespace {

TEST(TestSupport, AFileWhoseReadFailsReadsAsEmpty) {
    // Opening succeeds and the read fails (EISDIR), as reading /proc/<pid>/cmdline fails
    // with ESRCH once that process has ended after the open.
    t::TempDir dir;
    std::string text = "unset";
    EXPECT_NO_THROW(text = t::read_file(dir.path()));
    EXPECT_EQ(text, "");
    EXPECT_EQ(t::read_file(dir.path() / "missing"), "");
}

TEST(TestSupport, ProcessesAreFoundByTheirCommandLineUntilTheyEnd) {
    t::TempDir dir;
    // Its command line names this test's own folder.
    const fs::path sleeper = dir.path() / "sleep";
    fs::create_symlink("/bin/sleep", sleeper);
    const std::string marker = dir.path().string();
    const pid_t pid = t::spawn_process({sleeper.string(), "60"});
    ASSERT_GT(pid, 0);
    // The child's command line is its own only once its exec has set it up, a moment after
    // posix_spawn returns.
    EXPECT_TRUE(t::eventually([&] {
        return t::processes_mentioning(marker) == std::vector<int>{pid};
    })) << "found: "
        << t::processes_mentioning(marker).size();
    t::end_process(pid);
    EXPECT_TRUE(t::processes_mentioning(marker).empty());
}

TEST(TestSupport, AToolCallStillBeingWrittenIsNotACallYet) {
    t::FakeTools tools;
    // The fake tools append their calls here, one line each, in several writes.
    const fs::path log = tools.bin_dir().parent_path() / "calls.log";
    std::ofstream(log, std::ios::app) << "pgrep\037-f";
    EXPECT_TRUE(tools.calls().empty());
    std::ofstream(log, std::ios::app) << "\037ChatGPT\n";
    EXPECT_EQ(tools.calls(), (std::vector<t::ToolCall>{{"pgrep", {"-f", "ChatGPT"}}}));
}

}  // namespace
