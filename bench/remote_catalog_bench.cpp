// The catalog fetch over a loopback HTTPS catalog of 1,000 entries, 100 of them with a
// distinct preview image of ~200 KB that the server answers after 50 ms.
//   cold: both caches and the preview cache empty (catalog and all previews downloaded);
//   warm: a memory-cache hit, the 100 previews read from the preview cache;
//   disk: a disk-cache hit as after a restart (memory cache empty), previews cached.
// The cold run also reports how many preview transfers were under way at once: the most
// requests that arrived within one 50 ms delay of each other. Goals on this machine at light
// load: cold at most 250 ms, warm at most 50 ms. The loopback server answers on one thread,
// which does the server's side of every TLS connection: a floor inside the cold figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/core/memory.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/remote_site.hpp"
#include "support/test_app_handle.hpp"
#include "theme_catalog/remote.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 1000;
constexpr int kPreviews = 100;
constexpr std::size_t kImageBytes = 200'000;
constexpr auto kImageDelay = std::chrono::milliseconds(50);

// A server whose handler notes when each preview request arrived.
class BenchSite {
  public:
    BenchSite()
        : server_([this](const t::Request& request) -> t::Reply { return answer(request); },
                  app::testing::site_certificates()) {
        std::string body = "[";
        for (int i = 0; i < kEntries; ++i) {
            if (i) body += ",";
            body += R"({"theme_id":"remote-)" + std::to_string(i) +
                    R"(","display_name":"Remote theme )" + std::to_string(i) +
                    R"(","version":"2","theme_url":"https://127.0.0.1/p/)" + std::to_string(i) +
                    R"(.lorvanel","created_at":1700000000,"updated_at":1700000000)";
            if (i % (kEntries / kPreviews) == 0) {
                const std::string path = "/img/" + std::to_string(i) + ".png";
                body += R"(,"hero":")" + server_.url(path) + "\"";
                images_[path] = app::testing::delayed(
                    kImageDelay, app::testing::reply_with_length(
                                     200, app::testing::png_bytes(kImageBytes) + path));
            }
            body += "}";
        }
        catalog_ = app::testing::reply_with_length(200, body + "]");
    }

    std::string catalog_url() const { return server_.url("/themes/index.json"); }

    /// Clears the arrival times and answers the most of them within one delay.
    int take_concurrency() {
        std::lock_guard lock(mutex_);
        std::ranges::sort(arrivals_);
        int most = 0;
        for (std::size_t i = 0; i < arrivals_.size(); ++i) {
            const auto end = std::ranges::lower_bound(arrivals_, arrivals_[i] + kImageDelay);
            most = std::max(most, static_cast<int>(end - (arrivals_.begin() + i)));
        }
        arrivals_.clear();
        return most;
    }

  private:
    t::Reply answer(const t::Request& request) {
        if (request.target == "/themes/index.json") return catalog_;
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        return images_.at(request.target);
    }

    std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    t::RawReply catalog_;
    std::map<std::string, t::RawReply> images_;  // made up front, not while serving
    t::TestServer server_;
};

struct Bench {
    app::testing::TempHome home;
    std::shared_ptr<app::testing::TestAppHandle> handle =
        std::make_shared<app::testing::TestAppHandle>();
    BenchSite site;
    app::CatalogSource source;

    Bench() {
        fs::create_directories(home.path() / "Resources" / "themes");
        handle->set_resource_dir(home.path() / "Resources");
        source.url = site.catalog_url();
        source.download.extra_ca_file = app::testing::RemoteSite::ca_file();
    }

    fs::path preview_dir() const {
        return home.path() / ".local" / "share" / "com.lorvanel.lrv" / "cache" / "preview-images";
    }

    void fetch(benchmark::State& state, bool force) {
        auto items = core::block_on(app::fetch_theme_catalog(handle, force, source));
        if (!items || items->size() != kEntries) {
            state.SkipWithError(items ? "wrong number of items" : items.error().c_str());
            return;
        }
        const auto resolved = std::ranges::count_if(*items, [](const app::ThemeMetadata& item) {
            return item.previewImg && item.previewImg->starts_with("data:image/png;base64,");
        });
        if (resolved != kPreviews) state.SkipWithError("previews not resolved");
        benchmark::DoNotOptimize(items);
    }
};

Bench& bench() {
    static Bench made;
    return made;
}

void BM_CatalogCold(benchmark::State& state) {
    Bench& b = bench();
    int most = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(b.preview_dir());
        b.site.take_concurrency();
        state.ResumeTiming();
        b.fetch(state, true);
        state.PauseTiming();
        most = std::max(most, b.site.take_concurrency());
        state.ResumeTiming();
    }
    state.counters["transfers_at_once"] = most;
}
BENCHMARK(BM_CatalogCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CatalogWarmMemoryHit(benchmark::State& state) {
    Bench& b = bench();
    b.fetch(state, true);
    for (auto _ : state) b.fetch(state, false);
}
BENCHMARK(BM_CatalogWarmMemoryHit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogDiskHitAfterRestart(benchmark::State& state) {
    Bench& b = bench();
    b.fetch(state, true);
    for (auto _ : state) {
        state.PauseTiming();
        app::catalog_memory_cache().set(std::nullopt);
        state.ResumeTiming();
        b.fetch(state, false);
    }
}
BENCHMARK(BM_CatalogDiskHitAfterRestart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lorvanel::core::memory::keep_freed_memory_for_reuse();  // as the application's start-up does
    bench();  // the home, the certificates and the server before anything is timed
    benchmark::RunSpecifiedBenchmarks();
}
