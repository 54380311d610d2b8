// `ensure_host_cdp` asks `pgrep` on the blocking pool, not on a runtime worker: with a
// single worker, another task still runs while `pgrep` is held. This program starts the
// runtime with one worker, so it stays a program of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lorvanel/app/codex_launch.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/host_fakes.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using lorvanel::core::block_on;

TEST(EnsureHostCdpOffTheWorkers, WaitingForPgrepLeavesTheWorkerFree) {
    if (std::filesystem::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host";
    ASSERT_TRUE(lorvanel::core::start_runtime({.worker_threads = 1}));
    t::FakeTools tools;
    lorvanel::app::testing::TempHome home;
    t::ScopedEnv profile("USERPROFILE", std::nullopt);
    lorvanel::app::testing::TestAppHandle handle;
    t::HeldTool pgrep(tools, "pgrep", 1);

    lorvanel::Result<std::string> outcome;
    std::thread ensuring([&] {
        outcome = block_on(lorvanel::app::ensure_host_cdp(handle, t::free_loopback_port()));
    });
    ASSERT_TRUE(pgrep.wait_started());
    block_on(lorvanel::core::sleep_for(1ms));  // needs the one worker
    const bool held_throughout = !pgrep.gave_up();
    pgrep.release();
    ensuring.join();

    EXPECT_TRUE(held_throughout) << "pgrep blocked the runtime's worker";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)");
}

}  // namespace
