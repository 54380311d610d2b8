#pragma once
// Test waits that grow with the machine's load instead of failing on a fixed short limit.
//
//     EXPECT_TRUE(t::eventually([&] { return host.server().ws_close_frames() == 1; }));
//     auto page = connect(target, t::patience(5s));
//
// A limit here is how long a quiet machine may take at most, stretched by `slowdown()`; it
// only ends a wait that would otherwise hang. Tests never assert an upper bound on a time.

#include <chrono>
#include <cstdint>
#include <functional>

namespace lorvanel::testing {

/// How many times slower than a quiet machine this one runs now: the one-minute load average
/// per core when above 1 (at most 20), times 3 under a sanitizer; LORVANEL_TEST_SLOWDOWN
/// (a number of at least 1) replaces the estimate.
double slowdown();

/// `base` stretched by `slowdown()`.
std::chrono::milliseconds patience(std::chrono::milliseconds base);
/// The same in whole milliseconds, for the time limits of the DevTools client.
std::uint64_t patience_ms(std::uint64_t base_ms);

/// Checks `condition` every 10 ms until it holds (true) or `patience(limit)` has passed
/// (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace lorvanel::testing
