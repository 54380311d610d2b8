/*
 * Checks AppState's two independently locked values, the CDP port and the status record, and the
 * core::Locked behaviour under them. A lock breaks when a callback or a copy throws while it is
 * held; after that, reads return a fixed fallback and writes return false without running.
 * break_lock breaks a lock by throwing from with.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/locked.hpp"
#include "support/printers.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;

namespace {

void break_lock(auto& locked) {
    EXPECT_THROW(locked.with([](auto&) { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(locked.broken());
}

TEST(AppState, StartsWithTheLoadedPortAndTheStartingStatus) {
    const app::AppState state(9400);
    EXPECT_EQ(app::current_cdp_port(state), 9400);
    const app::CdpServerStatus status = app::current_cdp_status(state);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.port, 9400);
    EXPECT_EQ(status.targetCount, 0u);
    EXPECT_TRUE(status.targets.empty());
    EXPECT_EQ(status.message, "Starting CDP monitor…");
}

TEST(AppState, WritesReachReaders) {
    app::AppState state(9335);
    EXPECT_TRUE(state.cdp_port.set(9400));
    EXPECT_TRUE(state.status.with([](app::CdpServerStatus& status) { status.port = 9400; }));
    EXPECT_EQ(app::current_cdp_port(state), 9400);
    EXPECT_EQ(app::current_cdp_status(state).port, 9400);
    EXPECT_EQ(app::current_cdp_status(state).message, "Starting CDP monitor…");
}

TEST(AppState, ABrokenPortLockReads9335AndSkipsWrites) {
    app::AppState state(9400);
    break_lock(state.cdp_port);
    // Once the lock is broken, reads give the fallback 9335, not the 9400 the state was built
    // with.
    EXPECT_EQ(app::current_cdp_port(state), 9335);
    EXPECT_FALSE(state.cdp_port.set(9500));
    bool called = false;
    // On a broken lock, with returns false and never runs its callback.
    EXPECT_FALSE(state.cdp_port.with([&](std::uint16_t&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(app::current_cdp_port(state), 9335);
    // The other lock is independent.
    EXPECT_FALSE(state.status.broken());
    EXPECT_EQ(app::current_cdp_status(state).port, 9400);
}

TEST(AppState, ABrokenStatusLockReadsTheFallbackRecordAndSkipsWrites) {
    app::AppState state(9400);
    ASSERT_TRUE(state.status.with([](app::CdpServerStatus& status) {
        status.connected = true;
        status.targetCount = 1;
        status.targets = {{"A1", "Codex", "app://-/index.html"}};
        status.message = "Codex CDP reachable";
    }));
    break_lock(state.status);
    // The fallback status is the starting record for 9335, even though the port lock still holds
    // 9400.
    EXPECT_EQ(app::current_cdp_status(state), app::starting_cdp_status(9335));
    app::CdpServerStatus replacement;
    replacement.connected = true;
    EXPECT_FALSE(state.status.set(replacement));
    EXPECT_EQ(app::current_cdp_status(state), app::starting_cdp_status(9335));
    EXPECT_EQ(app::current_cdp_port(state), 9400);
}

TEST(AppState, AFailedCopyBreaksTheLockToo) {
    struct Fragile {
        bool explode = false;
        Fragile() = default;
        // A copy throws whenever its source has explode set, so the stored value fails to copy but
        // a fresh Fragile{} fallback does not.
        Fragile(const Fragile& other) : explode(other.explode) {
            if (explode) throw std::runtime_error("copy failed");
        }
        Fragile& operator=(const Fragile&) = default;
    };
    core::Locked<Fragile> locked{Fragile{}};
    ASSERT_TRUE(locked.with([](Fragile& value) { value.explode = true; }));
    // get_or copies the stored value out; the throw from that copy propagates and breaks the lock
    // just as a throwing callback does.
    EXPECT_THROW(locked.get_or(Fragile{}), std::runtime_error);
    EXPECT_TRUE(locked.broken());
    // Once broken, get_or returns its fallback instead of copying the stored value.
    EXPECT_FALSE(locked.get_or(Fragile{}).explode);
}

}  // namespace
