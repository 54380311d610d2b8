// Listing a library of 50 installed packages: 45 small ones and 5 of 28 MB (five images
// of ~5.6 MB each). The listing reads every package once, whole; the rate is package text
// read per second.
//
// Goal: BM_ListLocalThemesInFreshProcess (the first listing of a fresh process, nothing
// faulted in or kept by the allocator yet) under 0.15 s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "lorvanel/core/process.hpp"
#include "support/bench_support.hpp"
#include "support/env.hpp"

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"

namespace app = lorvanel::app;
namespace fs = std::filesystem;

namespace {

// Paths from HOME and a resource directory with an empty "themes", so only the
// installed packages are listed.
class BenchHandle final : public app::AppHandle {
  public:
    explicit BenchHandle(fs::path resources) : resources_(std::move(resources)) {}
    lorvanel::Result<fs::path> home_dir() const override { return app::resolve_home_dir(); }
    lorvanel::Result<fs::path> resource_dir() const override { return resources_; }
    lorvanel::Result<void> emit(std::string_view, std::string) override { return {}; }
    bool manage(std::shared_ptr<app::AppState>) override { return false; }
    std::shared_ptr<app::AppState> state() const override { return nullptr; }
    lorvanel::Result<bool> set_main_background_on_main_thread(app::Rgba) override { return false; }
    boost::asio::awaitable<lorvanel::Result<bool>> set_main_background(app::Rgba) override {
        co_return false;
    }

  private:
    fs::path resources_;
};

std::string package(const std::string& id, std::size_t images, std::size_t image_length) {
    std::string doc = R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":")" + id +
                      R"(","displayName":"Bench )" + id +
                      R"(","version":"3"},"targets":{"codex":{"css":":root{--accent:#84cc16}",)"
                      R"("options":{"baseTheme":{"accent":"#84CC16","surface":"#F7FEE7",)"
                      R"("ink":"#1A2E05"}}}},"assets":{"images":{)";
    for (std::size_t i = 0; i < images; ++i) {
        if (i) doc += ',';
        doc += "\"" + (i == 0 ? std::string("hero") : "img" + std::to_string(i)) +
               R"(":{"filename":"a.png","base64":")" +
               lorvanel::bench::base64_noise(image_length, static_cast<std::uint32_t>(7 + i)) +
               "\"}";
    }
    return doc + "}}}";
}

struct Library {
    std::shared_ptr<lorvanel::testing::TempDir> dir =
        std::make_shared<lorvanel::testing::TempDir>("lorvanel-bench-home-");
    fs::path root = dir->path();
    std::unique_ptr<BenchHandle> handle;
    std::uintmax_t bytes = 0;
};

Library& library() {
    static Library lib = [] {
        Library made;
        ::setenv("HOME", made.root.c_str(), 1);
        // The library lies below HOME only without XDG variables of the caller's own.
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_STATE_HOME");
        fs::create_directories(made.root / "Resources" / "themes");
        made.handle = std::make_unique<BenchHandle>(made.root / "Resources");

        auto dir = app::user_themes_dir(*made.handle);
        if (!dir) throw std::runtime_error(dir.error());
        for (int i = 0; i < 50; ++i) {
            const std::string id = "bench-" + std::to_string(i);
            const bool large = i % 10 == 0;
            const std::string text = large ? package(id, 5, 5'600'000) : package(id, 1, 6'000);
            std::ofstream(*dir / (id + "-3.lorvanel"), std::ios::binary) << text;
            made.bytes += text.size();
        }
        return made;
    }();
    return lib;
}

void BM_ListLocalThemes(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        auto themes = app::list_local_themes(*lib.handle);
        if (themes.size() != 50) state.SkipWithError("expected 50 themes");
        benchmark::DoNotOptimize(themes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lib.bytes));
    state.counters["library_MB"] = static_cast<double>(lib.bytes) / 1e6;
}
BENCHMARK(BM_ListLocalThemes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration starts this program again to list the library once.
void BM_ListLocalThemesInFreshProcess(benchmark::State& state) {
    Library& lib = library();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
        auto run = lorvanel::core::run_tool(
            self, {"--child-list", lib.root.string(), (lib.root / "Resources").string()});
        if (!run || run->exit_code != 0) {
            state.SkipWithError("the child listing failed");
            return;
        }
        state.SetIterationTime(std::strtod(run->stdout_bytes.c_str(), nullptr) / 1e9);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lib.bytes));
}
BENCHMARK(BM_ListLocalThemesInFreshProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

/// The child: one listing of the library under `home`, its time in ns on standard output.
int list_once(const char* home, const char* resources) {
    ::setenv("HOME", home, 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    BenchHandle handle{fs::path(resources)};
    const auto start = std::chrono::steady_clock::now();
    auto themes = app::list_local_themes(handle);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (themes.size() != 50) {
        std::cerr << "expected 50 themes, listed " << themes.size() << "\n";
        return 1;
    }
    std::cout << std::chrono::nanoseconds(elapsed).count() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-list") == 0) return list_once(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    library();  // write the packages before anything is timed
    benchmark::RunSpecifiedBenchmarks();
}
