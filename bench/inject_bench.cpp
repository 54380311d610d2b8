// One injection run into one page of the fake host (headless Chromium), for a small built-in
// theme and for a generated 28 MB one. Reported per run: wall time, the pauses the run is
// made to take (probe retries of 300 ms, 400 ms before the first verify attempt and 350 ms
// before each later one), the rest (overhead), and the time of each step. For the large
// theme also the process's peak resident memory during the run.
//
// The pauses are read off the run's own log events: the verify step takes 400 ms plus 350 ms
// per further attempt plus its evaluations, so with evaluations far below 350 ms the number
// of attempts is 1 + (step time - 400) / 350, rounded down; the probe likewise.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "harness/fake_host.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/runtime.hpp"

namespace core = lorvanel::core;
namespace logging = lorvanel::core::log;
namespace e2e = lorvanel::e2e;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLargeImages = 5;
constexpr std::size_t kLargeImageBase64 = 5'600'000;

/// Records when each event of the run arrived.
class TimedSink final : public logging::Sink {
  public:
    bool enabled(logging::Level, std::string_view target) const override {
        return target == "lorvanel_core::inject";
    }
    void write(const logging::Record& record) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(Clock::now(), record.text);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    /// When the first event starting with `prefix` arrived.
    std::optional<Clock::time_point> at(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& [when, text] : events_) {
            if (text.starts_with(prefix)) return when;
        }
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> events_;
};

struct Prepared {
    std::uintmax_t package_bytes = 0;
    std::optional<core::BuiltTheme> theme;  // dropped before the run unless asked to hold it
    core::ResolvedThemeMeta meta;
    std::string payload;
};

Prepared prepare(const std::filesystem::path& package, bool hold_theme) {
    auto theme = core::build_theme(package);
    if (!theme) throw std::runtime_error(theme.error());
    auto payload = core::build_apply_payload(*theme);
    if (!payload) throw std::runtime_error(payload.error());
    Prepared prepared{std::filesystem::file_size(package), std::nullopt,
                      core::resolve_theme_meta(*theme), std::move(*payload)};
    if (hold_theme) prepared.theme = std::move(*theme);
    return prepared;
}

/// Harbour Dawn with five images of about 5.6 MB of base64 each.
std::filesystem::path write_large_package(const std::filesystem::path& dir) {
    std::ifstream in(e2e::builtin_theme("lorvanel-dawn.lorvanel"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto package = bj::parse(text.str()).as_object();
    package["theme"].as_object()["id"] = "lorvanel-dawn-large";
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bj::object images;
    std::uint32_t state = 11;
    for (std::size_t i = 0; i < kLargeImages; ++i) {
        std::string base64(kLargeImageBase64, 'A');
        for (auto& c : base64) {
            state = state * 1664525u + 1013904223u;
            c = alphabet[state >> 26];
        }
        images[i == 0 ? std::string("hero") : "texture" + std::to_string(i)] =
            bj::object{{"filename", "image.png"}, {"mimeType", "image/png"}, {"base64", base64}};
    }
    package["assets"].as_object()["images"] = std::move(images);
    const auto path = dir / "lorvanel-dawn-large.lorvanel";
    std::ofstream(path, std::ios::binary) << bj::serialize(package);
    return path;
}

std::uint64_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    }
    return 0;
}

/// Starts a new peak: the kernel sets the high-water mark back to the current size.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void forget_registered_pages() {
    for (auto& [id, script] : core::EarlyScriptRegistry::process().take()) {
        core::block_on(core::close_cdp_session(*script.session));
    }
}

struct Bench {
    e2e::FakeHost* host;
    std::shared_ptr<TimedSink> sink;
    std::filesystem::path package;
    bool hold_theme;
    bool measure_memory;
};

void run_inject(benchmark::State& state, const Bench& bench) {
    auto prepared = prepare(bench.package, bench.hold_theme);
    const core::InjectRequest request{.timeout_ms = 120'000,
                                      .port = bench.host->port(),
                                      .payload = prepared.payload,
                                      .meta = prepared.meta};
    double wall = 0, pauses = 0, list = 0, open_probe = 0, early = 0, evaluate = 0, verify = 0,
           finish = 0;
    std::uint64_t peak_kib = 0;
    std::uint64_t before_kib = 0;
    for (auto _ : state) {
        forget_registered_pages();  // every run opens its page afresh
        bench.sink->clear();
        before_kib = status_kib("VmRSS:");
        if (bench.measure_memory) reset_peak_rss();

        const auto start = Clock::now();
        auto report = core::block_on(core::inject_theme(request));
        const auto end = Clock::now();
        if (bench.measure_memory) peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
        if (!report) {
            state.SkipWithError(report.error().c_str());
            break;
        }

        const auto listed = bench.sink->at("CDP inject:");
        const auto probed = bench.sink->at("Codex probe ok");
        const auto registered = bench.sink->at("registered early inject script");
        const auto evaluated = bench.sink->at("inject evaluate ok");
        const auto verified = bench.sink->at("theme inject verified");
        if (!listed || !probed || !registered || !evaluated || !verified) {
            state.SkipWithError("the run was not verified on its first page at once");
            break;
        }
        const double probe_ms = ms(*probed - *listed);
        const double verify_ms = ms(*verified - *evaluated);
        const double probe_pauses = 300.0 * std::floor(probe_ms / 300.0);
        const double verify_pauses = 400.0 + 350.0 * std::floor((verify_ms - 400.0) / 350.0);

        const double run = ms(end - start);
        state.SetIterationTime(run / 1000.0);
        wall += run;
        pauses += probe_pauses + verify_pauses;
        list += ms(*listed - start);
        open_probe += probe_ms;
        early += ms(*registered - *probed);
        evaluate += ms(*evaluated - *registered);
        verify += verify_ms;
        finish += ms(end - *verified);
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["wall_ms"] = benchmark::Counter(wall, avg);
    state.counters["pauses_ms"] = benchmark::Counter(pauses, avg);
    state.counters["overhead_ms"] = benchmark::Counter(wall - pauses, avg);
    state.counters["list_ms"] = benchmark::Counter(list, avg);
    state.counters["open_probe_ms"] = benchmark::Counter(open_probe, avg);
    state.counters["early_ms"] = benchmark::Counter(early, avg);
    state.counters["evaluate_ms"] = benchmark::Counter(evaluate, avg);
    state.counters["verify_ms"] = benchmark::Counter(verify, avg);
    state.counters["close_ms"] = benchmark::Counter(finish, avg);
    state.counters["package_MB"] = static_cast<double>(prepared.package_bytes) / 1e6;
    state.counters["payload_MB"] = static_cast<double>(prepared.payload.size()) / 1e6;
    if (bench.measure_memory) {
        state.counters["rss_before_MB"] = static_cast<double>(before_kib) * 1024 / 1e6;
        state.counters["peak_rss_MB"] = static_cast<double>(peak_kib) * 1024 / 1e6;
        state.counters["peak_per_package"] =
            static_cast<double>(peak_kib) * 1024 / static_cast<double>(prepared.package_bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks come from mmap and go back to the system when freed, so the resident size
    // shows what is held, not what the allocator kept from earlier runs.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    lorvanel::testing::TempDir dir;
    const auto large = write_large_package(dir.path());
    auto sink = std::make_shared<TimedSink>();
    logging::ScopedSink installed(sink);
    {
        e2e::FakeHost host({{"view=home-icon"}});
        const Bench small{&host, sink, e2e::builtin_theme("lorvanel-dawn.lorvanel"), false, false};
        const Bench big{&host, sink, large, false, true};
        const Bench big_held{&host, sink, large, true, true};
        benchmark::RegisterBenchmark("inject_theme/small", run_inject, small)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark("inject_theme/28MB", run_inject, big)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("inject_theme/28MB_theme_held", run_inject, big_held)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RunSpecifiedBenchmarks();
        forget_registered_pages();
    }
    benchmark::Shutdown();
    return 0;
}
