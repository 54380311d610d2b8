// Reading, building and previewing a generated 28 MB package (five images of ~5.6 MB).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lorvanel/core/package.hpp"

namespace core = lorvanel::core;

namespace {

const std::filesystem::path& package_path() {
    static const std::filesystem::path path = [] {
        std::string base64;
        static constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::uint32_t state = 7;
        for (std::size_t i = 0; i < 5'600'000; ++i) {
            state = state * 1664525u + 1013904223u;
            base64 += alphabet[state >> 26];
        }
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    package_path();  // generate the file before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    if (!std::getenv("KEEP_PACKAGE")) std::filesystem::remove(package_path());
}
