// Reading, building and previewing a generated 28 MB package (five images of ~5.6 MB), and
// the style-sheet scan on pathological sheets.
//
// Goals:
// - BM_FirstReadInFreshProcess: the first read_theme_package in a fresh process at 1 GB/s
//   or more, and at least 5 times the rate of a typed serde_json decode of the same file
//   measured in the same run (counter "vs_serde"). The serde peer lives in
//   bench/peers/serde_decode; build it with `scripts/bootstrap --bench` (Debian's
//   librust-serde-json-dev and librust-serde-derive-dev) and then
//   `cmake --build build --target serde_peer` (offline). Without it the ratio is not
//   reported.
// - BM_CssScan*: linear in the sheet's size; 800 KB of unclosed "image-set(" (once 34 s)
//   in well under 10 ms, 30 MiB in under a second, also when it is one imported UTF-16
//   data: sheet.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/process.hpp"
#include "support/bench_support.hpp"

namespace core = lorvanel::core;

namespace {

const std::filesystem::path& package_path() {
    static const std::filesystem::path path = [] {
        const std::string base64 = lorvanel::bench::base64_noise(5'600'000, 7);
        std::string doc =
            R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"bench","displayName":"Bench",)"
            R"("version":"2.1.0"},"targets":{"codex":{"css":":root{--accent:#84cc16}",)"
            R"("options":{"baseTheme":{"accent":"#84CC16"}}}},"assets":{"images":{)";
        for (int i = 0; i < 5; ++i) {
            if (i) doc += ',';
            doc += "\"" + std::string(i == 0 ? "hero" : "img" + std::to_string(i)) +
                   R"(":{"filename":"a.png","base64":")" + base64 + "\"}";
        }
        doc += "}}}";
        auto path = std::filesystem::temp_directory_path() /
                    ("lorvanel-bench-" + std::to_string(::getpid()) + ".lorvanel");
        std::ofstream(path, std::ios::binary) << doc;
        return path;
    }();
    return path;
}

void report_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(package_path())));
}

void BM_ReadThemePackage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::read_theme_package(package_path()));
    report_bytes(state);
}
BENCHMARK(BM_ReadThemePackage)->Unit(benchmark::kMillisecond);

void BM_BuildTheme(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::build_theme(package_path()));
    report_bytes(state);
}
BENCHMARK(BM_BuildTheme)->Unit(benchmark::kMillisecond);

void BM_ThemePreview(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::theme_preview(package_path()));
    report_bytes(state);
}
BENCHMARK(BM_ThemePreview)->Unit(benchmark::kMillisecond);

/// Seconds a child process reported on its standard output (its first word, in ns).
std::optional<double> child_seconds(const std::string& program,
                                    const std::vector<std::string>& args) {
    auto run = core::run_tool(program, args);
    if (!run || run->exit_code != 0) return std::nullopt;
    return std::strtod(run->stdout_bytes.c_str(), nullptr) / 1e9;
}

// Each iteration starts this program again to read the package once, in a fresh process
// (pages not yet faulted in, nothing kept by the allocator), and the serde peer beside it.
void BM_FirstReadInFreshProcess(benchmark::State& state) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const bool have_peer = std::filesystem::exists(LORVANEL_SERDE_PEER);
    double ours = 0;
    double serde = 0;
    for (auto _ : state) {
        auto seconds = child_seconds(self, {"--child-read", package_path().string()});
        if (!seconds) {
            state.SkipWithError("the child read failed");
            return;
        }
        state.SetIterationTime(*seconds);
        ours += *seconds;
        if (have_peer) {
            auto peer = child_seconds(LORVANEL_SERDE_PEER, {package_path().string()});
            if (!peer) {
                state.SkipWithError("the serde peer failed");
                return;
            }
            serde += *peer;
        }
    }
    report_bytes(state);
    const double bytes = static_cast<double>(std::filesystem::file_size(package_path()));
    const double n = static_cast<double>(state.iterations());
    state.counters["GB_per_s"] = bytes * n / ours / 1e9;
    if (have_peer) {
        state.counters["serde_MB_per_s"] = bytes * n / serde / 1e6;
        state.counters["vs_serde"] = serde / ours;
    }
}
BENCHMARK(BM_FirstReadInFreshProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

void scan(benchmark::State& state, const std::string& sheet) {
    for (auto _ : state) benchmark::DoNotOptimize(core::css_has_external_resource(sheet));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sheet.size()));
}

void BM_CssScanUnclosedImageSet(benchmark::State& state) {
    scan(state, repeated("image-set(", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CssScanUnclosedImageSet)->Arg(800'000)->Arg(31'457'280)->Unit(benchmark::kMillisecond);

void BM_CssScanUnclosedUrls(benchmark::State& state) {
    scan(state, repeated("url(", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CssScanUnclosedUrls)->Arg(800'000)->Arg(31'457'280)->Unit(benchmark::kMillisecond);

void BM_CssScanStrings(benchmark::State& state) {
    scan(state, repeated(".a{content:\"x\\\"y\"}/**/", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CssScanStrings)->Arg(800'000)->Arg(31'457'280)->Unit(benchmark::kMillisecond);

void BM_CssScanUtf16DataSheetImport(benchmark::State& state) {
    // ".a{color:red}" in UTF-16LE, percent-encoded: every byte of the imported sheet is
    // decoded twice over before it is tokenized.
    std::string unit;
    for (char c : std::string_view(".a{color:red}")) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const auto u = static_cast<unsigned char>(c);
        unit += {'%', hex[u >> 4], hex[u & 15], '%', '0', '0'};
    }
    scan(state, "@import url(\"data:text/css;charset=utf-16le," +
                    repeated(unit, static_cast<std::size_t>(state.range(0))) + "\");");
}
BENCHMARK(BM_CssScanUtf16DataSheetImport)
    ->Arg(800'000)
    ->Arg(31'457'280)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0) {
        const auto start = std::chrono::steady_clock::now();
        auto package = core::read_theme_package(argv[2]);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!package) {
            std::cerr << package.error() << "\n";
            return 1;
        }
        std::cout << std::chrono::nanoseconds(elapsed).count() << "\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    package_path();  // generate the file before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    if (!std::getenv("KEEP_PACKAGE")) std::filesystem::remove(package_path());
}
