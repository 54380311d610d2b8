/*
 * Estimates how much slower than a quiet machine this one runs, and stretches test time limits by
 * that factor; `eventually` polls a condition until such a stretched limit runs out.
 */
#include "support/patience.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace lorvanel::testing {

namespace {

// Under AddressSanitizer or ThreadSanitizer, detected through their predefined macros, every limit
// is tripled.
constexpr double kSanitizerFactor =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    3.0;
#else
    1.0;
#endif

}  // namespace

double slowdown() {
    if (const char* fixed = std::getenv("LORVANEL_TEST_SLOWDOWN"); fixed && *fixed) {
        try {
            // A value that fails to parse is ignored and the load estimate is used; values below 1
            // are raised to 1.
            return std::max(1.0, std::stod(fixed));
        } catch (...) {
        }
    }
    double load = 0;
    double per_core = 1;
    if (getloadavg(&load, 1) == 1) {
        const auto cores = std::max(1u, std::thread::hardware_concurrency());
        // For example, a load of 12 on 4 cores gives 3, and a load of 0.5 gives 1 (the floor).
        // When getloadavg fails, the factor stays 1.
        per_core = std::clamp(load / cores, 1.0, 20.0);
    }
    return per_core * kSanitizerFactor;
}

std::chrono::milliseconds patience(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(base.count()) * slowdown()));
}

std::uint64_t patience_ms(std::uint64_t base_ms) {
    return static_cast<std::uint64_t>(static_cast<double>(base_ms) * slowdown());
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + patience(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace lorvanel::testing
