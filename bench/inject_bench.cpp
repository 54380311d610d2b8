// One injection run into one page of the fake host (headless Chromium), for a small built-in
// theme and for a generated 28 MB one. Reported per run: wall time, the pauses the run is
// made to take (probe retries of 300 ms, 400 ms before the first verify attempt and 350 ms
// before each later one), the rest (overhead), and the time of each step. For the large
// theme also the process's peak resident memory during the run.
// The pauses are read off the run's own log events (`injection_steps`).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "harness/fake_host.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/memory.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/bench_support.hpp"

namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace support = lorvanel::bench;
namespace bj = boost::json;
using support::Clock;
using support::millis;

namespace {

constexpr std::size_t kLargeImages = 5;
constexpr std::size_t kLargeImageBase64 = 5'600'000;

/// Harbour Dawn with five images of about 5.6 MB of base64 each.
std::filesystem::path write_large_package(const std::filesystem::path& dir) {
    std::ifstream in(e2e::builtin_theme("lorvanel-dawn.lorvanel"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto package = bj::parse(text.str()).as_object();
    package["theme"].as_object()["id"] = "lorvanel-dawn-large";
    support::set_noise_images(package, kLargeImages, kLargeImageBase64, 11);
    const auto path = dir / "lorvanel-dawn-large.lorvanel";
    std::ofstream(path, std::ios::binary) << bj::serialize(package);
    return path;
}

struct Bench {
    e2e::FakeHost* host;
    core::EarlyScriptRegistry* early_scripts;
    std::shared_ptr<support::EventClock> clock;
    std::filesystem::path package;
    bool hold_theme;
    bool measure_memory;
};

void run_inject(benchmark::State& state, const Bench& bench) {
    const auto package_bytes = std::filesystem::file_size(bench.package);
    const auto prepared = e2e::prepare_theme(bench.package, bench.hold_theme);
    const core::InjectRequest request{.timeout_ms = 120'000,
                                      .port = bench.host->port(),
                                      .payload = prepared.payload,
                                      .meta = prepared.meta,
                                      .early_scripts = *bench.early_scripts};
    double wall = 0, pauses = 0, list = 0, open_probe = 0, early = 0, evaluate = 0, verify = 0,
           finish = 0;
    double peak = 0;
    double before = 0;
    for (auto _ : state) {
        e2e::close_registered_sessions(*bench.early_scripts);  // every run opens its page afresh
        bench.clock->reset();
        before = support::status_bytes("VmRSS:");
        if (bench.measure_memory) support::reset_peak_rss();

        const auto start = Clock::now();
        auto report = core::block_on(core::inject_theme(request));
        const auto end = Clock::now();
        if (bench.measure_memory) peak = std::max(peak, support::status_bytes("VmHWM:"));
        if (!report) {
            state.SkipWithError(report.error().c_str());
            break;
        }

        const auto steps = support::injection_steps(*bench.clock);
        const auto registered = bench.clock->first("registered early inject script");
        if (!steps || !registered) {
            state.SkipWithError("the run was not verified on its first page at once");
            break;
        }

        const double run = millis(end - start);
        state.SetIterationTime(run / 1000.0);
        wall += run;
        pauses += steps->pauses_ms;
        list += millis(steps->listed - start);
        open_probe += steps->probe_ms;
        early += millis(*registered - steps->probed);
        evaluate += millis(steps->evaluated - *registered);
        verify += steps->verify_ms;
        finish += millis(end - steps->verified);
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
    state.counters["package_MB"] = static_cast<double>(package_bytes) / 1e6;
    state.counters["payload_MB"] = static_cast<double>(prepared.payload.size()) / 1e6;
    if (bench.measure_memory) {
        state.counters["rss_before_MB"] = before / 1e6;
        state.counters["peak_rss_MB"] = peak / 1e6;
        state.counters["peak_per_package"] = peak / static_cast<double>(package_bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the application's start-up sets it, so that the peaks are the ones a
    // user's process reaches (freed blocks under 8 MiB stay with the process for reuse).
    lorvanel::core::memory::keep_freed_memory_for_reuse();
    benchmark::Initialize(&argc, argv);
    lorvanel::testing::TempDir dir;
    const auto large = write_large_package(dir.path());
    auto clock =
        std::make_shared<support::EventClock>(std::vector<std::string>{"lorvanel_core::inject"});
    core::log::ScopedSink installed(clock);
    {
        e2e::FakeHost host({{"view=home-icon"}});
        core::EarlyScriptRegistry early_scripts;
        const Bench small{&host, &early_scripts,
                          clock, e2e::builtin_theme("lorvanel-dawn.lorvanel"),
                          false, false};
        const Bench big{&host, &early_scripts, clock, large, false, true};
        const Bench big_held{&host, &early_scripts, clock, large, true, true};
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
        e2e::close_registered_sessions(early_scripts);
    }
    benchmark::Shutdown();
    return 0;
}
