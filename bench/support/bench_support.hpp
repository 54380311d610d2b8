#pragma once
// What several benchmarks share: generated image data, a log sink that notes when each
// event arrived, the pauses an injection run is made to take, and the process's memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "lorvanel/core/log.hpp"

namespace lorvanel::bench {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration duration);

/// `length` characters of random-looking base64, the same for the same seed.
std::string base64_noise(std::size_t length, std::uint32_t seed);

/// Sets the package's images to `count` of `length` base64 characters each ("hero" first),
/// so that a small package becomes a large one.
void set_noise_images(boost::json::object& package, std::size_t count, std::size_t length,
                      std::uint32_t seed);

/// Notes when each event of the given log targets arrived.
class EventClock final : public core::log::Sink {
  public:
    explicit EventClock(std::vector<std::string> targets);

    bool enabled(core::log::Level level, std::string_view target) const override;
    void write(const core::log::Record& record) override;

    void reset();
    /// When the first event whose text starts with `prefix` arrived.
    std::optional<Clock::time_point> first(std::string_view prefix) const;

  private:
    std::vector<std::string> targets_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

/// One injection run's probe and verify steps as its events show them, and the pauses the
/// run was made to take: probe retries of 300 ms, 400 ms before the first verify attempt and
/// 350 ms before each later one. With evaluations far below 350 ms the number of verify
/// attempts is 1 + (step time - 400) / 350, rounded down; the probe's likewise.
struct InjectionSteps {
    Clock::time_point listed;
    Clock::time_point probed;
    Clock::time_point evaluated;
    Clock::time_point verified;
    double probe_ms = 0;
    double verify_ms = 0;
    double pauses_ms = 0;
};

/// Nothing when the run was not verified on its first page straight away.
std::optional<InjectionSteps> injection_steps(const EventClock& clock);

/// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
double status_bytes(std::string_view field);

/// Starts a new peak: the kernel sets the high-water mark back to the current size.
void reset_peak_rss();

}  // namespace lorvanel::bench
