/*
 * Helpers shared by the benchmarks: seeded base64 filler that turns a package's image assets into
 * large ones, a log sink that timestamps events of chosen targets so `injection_steps` can derive
 * step times and the pauses inside them, and readers of the process's memory figures from /proc.
 * EventClock holds one mutex over its records, so `write` and `first` may run on different
 * threads.
 */
#include "support/bench_support.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace lorvanel::bench {

namespace bj = boost::json;

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string base64_noise(std::size_t length, std::uint32_t seed) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, 'A');
    for (char& c : text) {
        // Linear congruential step; the top six bits (`seed >> 26`, 0 to 63) pick one of the 64
        // characters.
        seed = seed * 1664525u + 1013904223u;
        c = alphabet[seed >> 26];
    }
    return text;
}

void set_noise_images(bj::object& package, std::size_t count, std::size_t length,
                      std::uint32_t seed) {
    bj::object images;
    for (std::size_t i = 0; i < count; ++i) {
        // Image i gets seed + i, so the images differ from one another.
        images[i == 0 ? std::string("hero") : "image" + std::to_string(i)] =
            bj::object{{"filename", "image.png"},
                       {"mimeType", "image/png"},
                       {"base64", base64_noise(length, seed + static_cast<std::uint32_t>(i))}};
    }
    bj::value& assets = package["assets"];
    // A missing or non-object "assets" becomes an empty object; other keys of an existing one are
    // kept.
    if (!assets.is_object()) assets = bj::object();
    assets.as_object()["images"] = std::move(images);
}

EventClock::EventClock(std::vector<std::string> targets) : targets_(std::move(targets)) {}

bool EventClock::enabled(core::log::Level, std::string_view target) const {
    return std::ranges::find(targets_, target) != targets_.end();
}

void EventClock::write(const core::log::Record& record) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(record.text, Clock::now());
}

void EventClock::reset() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

std::optional<Clock::time_point> EventClock::first(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& [text, when] : seen_) {
        if (text.starts_with(prefix)) return when;
    }
    return std::nullopt;
}

std::optional<InjectionSteps> injection_steps(const EventClock& clock) {
    const auto listed = clock.first("CDP inject:");
    const auto probed = clock.first("Codex probe ok");
    const auto evaluated = clock.first("inject evaluate ok");
    const auto verified = clock.first("theme inject verified");
    if (!listed || !probed || !evaluated || !verified) return std::nullopt;
    InjectionSteps steps{*listed, *probed, *evaluated, *verified};
    steps.probe_ms = millis(*probed - *listed);
    steps.verify_ms = millis(*verified - *evaluated);
    // E.g. probe 650 ms and verify 1200 ms: 300·2 + 400 + 350·floor(800/350) = 600 + 400 + 700 =
    // 1700 ms.
    steps.pauses_ms = 300.0 * std::floor(steps.probe_ms / 300.0) + 400.0 +
                      350.0 * std::floor((steps.verify_ms - 400.0) / 350.0);
    return steps;
}

double status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The value is in kB ("VmRSS:  1234 kB" gives 1234 · 1024); a missing field gives 0.
        if (line.starts_with(field)) return std::stod(line.substr(field.size())) * 1024;
    }
    return 0;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace lorvanel::bench
