// `apply_theme` and `restore_theme` as the commands run them, against a running fake host
// (headless Chromium, one page) under a temporary HOME: the library lookup, the build, the
// host configuration, the DevTools check, the injection and the settings save.
//
//   apply/small   Harbour Dawn: wall time, the pauses the injection is made to take (probe
//                 retries of 300 ms, 400 ms before the first verify, 350 ms before each
//                 later one, read off the run's log events as in inject_bench), the rest, and
//                 the time of each step up to the log event that ends it; the injection's
//                 parts without their pauses: the session opened and probed, the early
//                 script registered, the payload evaluated, the verification.
//   apply/28MB    a generated package of about 28 MB: the same, and the process's peak
//                 resident memory during the command against the package's size.
//   restore       on the themed host, with a configuration that needs no restart: wall time
//                 (restore takes no pauses of its own).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "harness/command_home.hpp"
#include "harness/fake_host.hpp"
#include "lorvanel/app/apply_restore.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/memory.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/bench_support.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace support = lorvanel::bench;
namespace bj = boost::json;
using support::Clock;
using support::millis;
using support::status_bytes;

namespace {

constexpr std::string_view kConfig = "[desktop]\nappearanceTheme = \"dark\"\n";

/// A package of roughly `megabytes` MB: the test helper's theme with five large images.
std::string large_package_text(std::string_view id, std::size_t megabytes) {
    app::testing::PackageFields fields;
    fields.id = id;
    fields.name = "Large";
    fields.accent = "#336699";
    auto package = bj::parse(app::testing::theme_package(fields)).as_object();
    support::set_noise_images(package, 5, megabytes * 1'000'000 / 5, 7);
    return bj::serialize(package);
}

/// Resident memory around the injection step of the last apply.
struct InjectionMemory {
    /// The peak of the command before the injection (library, build, payload).
    double peak_before = 0;
    double at_start = 0;
    double peak = 0;
};

struct World {
    const e2e::CommandHome* home;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<support::EventClock> clock;
    std::shared_ptr<InjectionMemory> injection = std::make_shared<InjectionMemory>();
    app::HostSteps steps;
};

/// The real steps, with the injection's memory measured: what the process holds once the
/// command waits on the pages.
app::HostSteps measured_steps(std::shared_ptr<InjectionMemory> memory) {
    app::HostSteps steps = app::real_host_steps();
    steps.inject_theme = [memory](const core::InjectRequest& request)
        -> boost::asio::awaitable<lorvanel::Result<core::InjectReport>> {
        memory->peak_before = status_bytes("VmHWM:");
        memory->at_start = status_bytes("VmRSS:");
        support::reset_peak_rss();
        auto injecting = core::inject_theme(request);
        auto report = co_await std::move(injecting);
        memory->peak = status_bytes("VmHWM:");
        co_return report;
    };
    return steps;
}

lorvanel::Result<std::string> apply_named(const World& world, const std::string& id) {
    return core::block_on(
        app::apply_theme(world.home->handle(), world.state, id, std::nullopt, world.steps));
}

void run_apply(benchmark::State& state, const World& world, std::string id,
               std::uintmax_t package_bytes) {
    double wall = 0, pauses = 0, peak = 0, inject_start = 0, inject_peak = 0;
    // Steps, each up to the event that ends it.
    double prepare = 0, ensure = 0, payload = 0, inject = 0, save = 0;
    // The injection's parts, each without the pauses it was made to take.
    double probe = 0, register_early = 0, evaluate = 0, verify = 0;
    const double before = status_bytes("VmRSS:");
    for (auto _ : state) {
        e2e::close_registered_sessions(
            *world.state->early_scripts);  // every run opens its page afresh
        world.clock->reset();
        support::reset_peak_rss();
        const auto start = Clock::now();
        auto applied = apply_named(world, id);
        const auto end = Clock::now();
        // The high-water mark is reset when the injection starts: the larger of both parts.
        peak = std::max({peak, world.injection->peak_before, world.injection->peak});
        inject_start = std::max(inject_start, world.injection->at_start);
        inject_peak = std::max(inject_peak, world.injection->peak);
        if (!applied) {
            state.SkipWithError(applied.error().c_str());
            break;
        }
        const auto injection = support::injection_steps(*world.clock);
        if (!injection) {
            state.SkipWithError("the page was not verified at once");
            break;
        }
        const auto configured = world.clock->first("theme-tool apply ok");
        const auto ensured = world.clock->first("Codex already exposing CDP");
        const auto complete = world.clock->first("theme apply complete");
        if (!configured || !ensured || !complete) {
            state.SkipWithError("a step's event is missing");
            break;
        }
        prepare += millis(*configured - start);
        ensure += millis(*ensured - *configured);
        payload += millis(injection->listed - *ensured);
        inject += millis(injection->verified - injection->listed);
        const double probe_pauses = 300.0 * std::floor(injection->probe_ms / 300.0);
        probe += injection->probe_ms - probe_pauses;
        const auto registered = world.clock->first("registered early inject script");
        if (!registered) {
            state.SkipWithError("the early script was not registered");
            break;
        }
        register_early += millis(*registered - injection->probed);
        evaluate += millis(injection->evaluated - *registered);
        verify += injection->verify_ms - (injection->pauses_ms - probe_pauses);
        save += millis(*complete - injection->verified);
        const double run = millis(end - start);
        state.SetIterationTime(run / 1000.0);
        wall += run;
        pauses += injection->pauses_ms;
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["wall_ms"] = benchmark::Counter(wall, avg);
    state.counters["pauses_ms"] = benchmark::Counter(pauses, avg);
    state.counters["beyond_pauses_ms"] = benchmark::Counter(wall - pauses, avg);
    state.counters["library_build_config_ms"] = benchmark::Counter(prepare, avg);
    state.counters["ensure_ms"] = benchmark::Counter(ensure, avg);
    state.counters["payload_list_ms"] = benchmark::Counter(payload, avg);
    state.counters["inject_ms"] = benchmark::Counter(inject, avg);
    state.counters["open_probe_ms"] = benchmark::Counter(probe, avg);
    state.counters["register_early_ms"] = benchmark::Counter(register_early, avg);
    state.counters["evaluate_ms"] = benchmark::Counter(evaluate, avg);
    state.counters["verify_beyond_pause_ms"] = benchmark::Counter(verify, avg);
    state.counters["settings_ms"] = benchmark::Counter(save, avg);
    state.counters["package_MB"] = static_cast<double>(package_bytes) / 1e6;
    const double package = static_cast<double>(package_bytes);
    state.counters["rss_before_MB"] = before / 1e6;
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["peak_per_package"] = peak / package;
    state.counters["rss_at_inject_MB"] = inject_start / 1e6;
    state.counters["inject_peak_per_package"] = inject_peak / package;
}

void run_restore(benchmark::State& state, const World& world) {
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto applied = apply_named(world, "lorvanel-dawn");
        // The configuration as the backup has it: no restart, the pages are cleaned in place.
        std::ofstream(world.home->config_file(), std::ios::binary | std::ios::trunc) << kConfig;
        state.ResumeTiming();
        if (!applied) {
            state.SkipWithError(applied.error().c_str());
            break;
        }
        const auto start = Clock::now();
        auto restored =
            core::block_on(app::restore_theme(world.home->handle(), world.state, world.steps));
        const auto end = Clock::now();
        if (!restored) {
            state.SkipWithError(restored.error().c_str());
            break;
        }
        state.SetIterationTime(millis(end - start) / 1000.0);
        wall += millis(end - start);
    }
    state.counters["wall_ms"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks come from mmap and go back to the system when freed, so the resident size
    // shows what is held, not what the allocator kept from earlier runs.
    // The allocator as the application's start-up sets it, so that the peaks are the ones a
    // user's process reaches (freed blocks under 8 MiB stay with the process for reuse).
    lorvanel::core::memory::keep_freed_memory_for_reuse();
    benchmark::Initialize(&argc, argv);
    e2e::CommandHome home(kConfig);
    // Written only for its own benchmark: every apply lists the library, which reads it.
    const fs::path large = home.path() / app::testing::kUserThemes / "large-1.lorvanel";

    auto clock = std::make_shared<support::EventClock>(
        std::vector<std::string>{"lorvanel_core::inject", "lorvanel_app_lib::commands"});
    core::log::ScopedSink installed(clock);
    {
        e2e::FakeHost host({{"view=home-icon"}});
        World world{.home = &home,
                    .state = home.use_port(host.port()),
                    .clock = clock,
                    .injection = std::make_shared<InjectionMemory>(),
                    .steps = {}};
        world.steps = measured_steps(world.injection);

        const auto small_bytes = fs::file_size(e2e::builtin_theme("lorvanel-dawn.lorvanel"));
        benchmark::RegisterBenchmark(
            "apply_theme/small",
            [&](benchmark::State& state) { run_apply(state, world, "lorvanel-dawn", small_bytes); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark("apply_theme/28MB",
                                     [&](benchmark::State& state) {
                                         lorvanel::testing::write_file(
                                             large, large_package_text("large", 28));
                                         run_apply(state, world, "large", fs::file_size(large));
                                         fs::remove(large);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("restore_theme",
                                     [&](benchmark::State& state) { run_restore(state, world); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(10);
        benchmark::RunSpecifiedBenchmarks();
        e2e::close_registered_sessions(*world.state->early_scripts);
    }
    benchmark::Shutdown();
    return 0;
}
