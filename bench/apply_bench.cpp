// `apply_theme` and `restore_theme` as the commands run them, against a running fake host
// (headless Chromium, one page) under a temporary HOME: the library lookup, the build, the
// host configuration, the DevTools check, the injection and the settings save.
//
//   apply/small   Harbour Dawn: wall time, the pauses the injection is made to take (probe
//                 retries of 300 ms, 400 ms before the first verify, 350 ms before each
//                 later one, read off the run's log events as in inject_bench), the rest, and
//                 the time of each step up to the log event that ends it.
//   apply/28MB    a generated package of about 28 MB: the same, and the process's peak
//                 resident memory during the command against the package's size.
//   restore       on the themed host, with a configuration that needs no restart: wall time
//                 (restore takes no pauses of its own).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "harness/fake_host.hpp"
#include "lorvanel/app/apply_restore.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace logging = lorvanel::core::log;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kConfig = "[desktop]\nappearanceTheme = \"dark\"\n";

/// When each event of the command and of its injection arrived.
class EventClock final : public logging::Sink {
  public:
    bool enabled(logging::Level, std::string_view target) const override {
        return target == "lorvanel_core::inject" || target == "lorvanel_app_lib::commands";
    }
    void write(const logging::Record& record) override {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(record.text, Clock::now());
    }
    void reset() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    std::optional<Clock::time_point> first(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& [text, when] : seen_) {
            if (text.starts_with(prefix)) return when;
        }
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// The pauses of one injection run; nothing when the run was not verified at its first page
/// straight away.
std::optional<double> injection_pauses(const EventClock& clock) {
    const auto listed = clock.first("CDP inject:");
    const auto probed = clock.first("Codex probe ok");
    const auto evaluated = clock.first("inject evaluate ok");
    const auto verified = clock.first("theme inject verified");
    if (!listed || !probed || !evaluated || !verified) return std::nullopt;
    const double probe = millis(*probed - *listed);
    const double verify = millis(*verified - *evaluated);
    return 300.0 * std::floor(probe / 300.0) + 400.0 + 350.0 * std::floor((verify - 400.0) / 350.0);
}

/// VmHWM or VmRSS of this process, in bytes.
double memory_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stod(line.substr(field.size())) * 1024;
    }
    return 0;
}

/// A package of roughly `megabytes` MB: the test helper's theme with five large images.
std::string large_package_text(std::string_view id, std::size_t megabytes) {
    app::testing::PackageFields fields;
    fields.id = id;
    fields.name = "Large";
    fields.accent = "#336699";
    std::string text = app::testing::theme_package(fields);
    bj::object images;
    const std::size_t per_image = megabytes * 1'000'000 / 5;
    std::uint32_t seed = 7;
    for (int i = 0; i < 5; ++i) {
        std::string base64(per_image, 'A');
        for (char& c : base64) {
            seed = seed * 1103515245u + 12345u;
            c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[seed >> 26];
        }
        images[i == 0 ? "hero" : "layer" + std::to_string(i)] =
            bj::object{{"filename", "image.png"}, {"base64", std::move(base64)}};
    }
    text.pop_back();  // the closing brace: the assets go in before it
    return text + R"(,"assets":{"images":)" + bj::serialize(images) + "}}";
}

void forget_registered_pages() {
    for (auto& [id, script] : core::EarlyScriptRegistry::process().take()) {
        core::block_on(core::close_cdp_session(*script.session));
    }
}

/// Resident memory around the injection step of the last apply.
struct InjectionMemory {
    /// The peak of the command before the injection (library, build, payload).
    double peak_before = 0;
    double at_start = 0;
    double peak = 0;
};

struct World {
    std::shared_ptr<app::testing::TestAppHandle> handle;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<EventClock> clock;
    fs::path config;
    std::shared_ptr<InjectionMemory> injection = std::make_shared<InjectionMemory>();
    app::HostSteps steps;
};

/// The real steps, with the injection's memory measured: what the process holds once the
/// command waits on the pages.
app::HostSteps measured_steps(std::shared_ptr<InjectionMemory> memory) {
    app::HostSteps steps = app::real_host_steps();
    steps.inject_theme = [memory](const core::InjectRequest& request)
        -> boost::asio::awaitable<lorvanel::Result<core::InjectReport>> {
        memory->peak_before = memory_bytes("VmHWM:");
        memory->at_start = memory_bytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        auto injecting = core::inject_theme(request);
        auto report = co_await std::move(injecting);
        memory->peak = memory_bytes("VmHWM:");
        co_return report;
    };
    return steps;
}

lorvanel::Result<std::string> apply_named(const World& world, const std::string& id) {
    return core::block_on(
        app::apply_theme(world.handle, world.state, id, std::nullopt, world.steps));
}

void run_apply(benchmark::State& state, const World& world, std::string id,
               std::uintmax_t package_bytes) {
    double wall = 0, pauses = 0, peak = 0, inject_start = 0, inject_peak = 0;
    // Steps, each up to the event that ends it.
    double prepare = 0, ensure = 0, payload = 0, inject = 0, save = 0;
    const double before = memory_bytes("VmRSS:");
    for (auto _ : state) {
        forget_registered_pages();  // every run opens its page afresh
        world.clock->reset();
        std::ofstream("/proc/self/clear_refs") << "5";  // a new high-water mark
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
        auto paused = injection_pauses(*world.clock);
        if (!paused) {
            state.SkipWithError("the page was not verified at once");
            break;
        }
        const auto configured = world.clock->first("theme-tool apply ok");
        const auto ensured = world.clock->first("Codex already exposing CDP");
        const auto listed = world.clock->first("CDP inject:");
        const auto verified = world.clock->first("theme inject verified");
        const auto complete = world.clock->first("theme apply complete");
        if (!configured || !ensured || !listed || !verified || !complete) {
            state.SkipWithError("a step's event is missing");
            break;
        }
        prepare += millis(*configured - start);
        ensure += millis(*ensured - *configured);
        payload += millis(*listed - *ensured);
        inject += millis(*verified - *listed);
        save += millis(*complete - *verified);
        const double run = millis(end - start);
        state.SetIterationTime(run / 1000.0);
        wall += run;
        pauses += *paused;
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["wall_ms"] = benchmark::Counter(wall, avg);
    state.counters["pauses_ms"] = benchmark::Counter(pauses, avg);
    state.counters["beyond_pauses_ms"] = benchmark::Counter(wall - pauses, avg);
    state.counters["library_build_config_ms"] = benchmark::Counter(prepare, avg);
    state.counters["ensure_ms"] = benchmark::Counter(ensure, avg);
    state.counters["payload_list_ms"] = benchmark::Counter(payload, avg);
    state.counters["inject_ms"] = benchmark::Counter(inject, avg);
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
        std::ofstream(world.config, std::ios::binary | std::ios::trunc) << kConfig;
        state.ResumeTiming();
        if (!applied) {
            state.SkipWithError(applied.error().c_str());
            break;
        }
        const auto start = Clock::now();
        auto restored = core::block_on(app::restore_theme(world.handle, world.state, world.steps));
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
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    app::testing::TempHome home;
    lorvanel::testing::ScopedEnv user_profile("USERPROFILE", std::nullopt);
    // Written only for its own benchmark: every apply lists the library, which reads it.
    const fs::path large = home.path() / app::testing::kUserThemes / "large-1.lorvanel";
    const fs::path config = home.path() / ".codex" / "config.toml";
    app::testing::write_file(config, kConfig);

    auto clock = std::make_shared<EventClock>();
    logging::ScopedSink installed(clock);
    {
        e2e::FakeHost host({{"view=home-icon"}});
        World world{.handle = std::make_shared<app::testing::TestAppHandle>(),
                    .state = std::make_shared<app::AppState>(host.port()),
                    .clock = clock,
                    .config = config,
                    .injection = std::make_shared<InjectionMemory>(),
                    .steps = {}};
        world.steps = measured_steps(world.injection);
        world.handle->manage(world.state);
        app::testing::write_file(home.path() / "Library" / "Application Support" /
                                     "com.lorvanel.lrv" / "settings.json",
                                 R"({"cdpPort": )" + std::to_string(host.port()) + "}");

        const auto small_bytes = fs::file_size(e2e::builtin_theme("lorvanel-dawn.lorvanel"));
        benchmark::RegisterBenchmark("apply_theme/small",
                                     [&](benchmark::State& state) {
                                         run_apply(state, world, "lorvanel-dawn", small_bytes);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark(
            "apply_theme/28MB",
            [&](benchmark::State& state) {
                app::testing::write_file(large, large_package_text("large", 28));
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
        forget_registered_pages();
    }
    benchmark::Shutdown();
    return 0;
}
