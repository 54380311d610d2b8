#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace lorvanel::core::cdp {

/// A time limit in milliseconds as a duration. Limits beyond a hundred years are as good as
/// forever; capping them keeps deadlines clear of clock overflow.
inline std::chrono::milliseconds time_limit(std::uint64_t ms) {
    constexpr std::uint64_t kMaxMs = 100ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMaxMs)));
}

}  // namespace lorvanel::core::cdp
