// The host tools run on the blocking pool, not on the runtime's workers: with a single
// worker, another task still runs while a tool is held. This program starts the runtime
// with one worker, so it stays a program of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lorvanel/core/launch.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/host_fakes.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using lorvanel::core::block_on;

bool one_worker() {
    static const bool started = lorvanel::core::start_runtime({.worker_threads = 1});
    return started;
}

struct HeldCase {
    const char* name;
    const char* tool;
    int exit_code;
    bool host_running;
};

class HostToolsOffTheWorkers : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HostToolsOffTheWorkers, ARestartWaitingForAToolLeavesTheWorkerFree) {
    if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
    ASSERT_TRUE(one_worker());
    t::FakeTools tools;
    t::TempDir home;
    t::ScopedEnv home_env("HOME", home.path().string());
    tools.set_host_running(GetParam().host_running);
    t::HeldTool held(tools, GetParam().tool, GetParam().exit_code);
    // Found, so that a running host is quit, but it cannot be started: nothing stays behind.
    const auto executable = home.path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT";
    t::write_file(executable, "#!/bin/sh\n");
    fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write);

    lorvanel::Result<std::string> outcome;
    std::thread restarting([&] {
        outcome = block_on(lorvanel::core::restart_host_with_cdp(t::free_loopback_port(),
                                                                 home.path() / "launch.log"));
    });
    ASSERT_TRUE(held.wait_started());
    // Needs the one worker: it runs only when the held tool does not occupy it.
    block_on(lorvanel::core::sleep_for(1ms));
    const bool held_throughout = !held.gave_up();
    held.release();
    restarting.join();

    EXPECT_TRUE(held_throughout) << GetParam().tool << " blocked the runtime's worker";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "failed to launch ChatGPT (" + executable.string() + "): Permission denied");
}

INSTANTIATE_TEST_SUITE_P(Tools, HostToolsOffTheWorkers,
                         ::testing::Values(HeldCase{"pgrep", "pgrep", 1, false},
                                           HeldCase{"osascript", "osascript", 0, true},
                                           HeldCase{"mdfind", "mdfind", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
