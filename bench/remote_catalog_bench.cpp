// The catalog fetch over a loopback HTTPS catalog of 1,000 entries, 100 of them with a
// distinct preview image of ~200 KB that the server answers after 50 ms.
//   cold: both caches and the preview cache empty (catalog and all previews downloaded);
//   warm: a memory-cache hit, the 100 previews read from the preview cache;
//   disk: a disk-cache hit as after a restart (memory cache empty), previews cached.
// The cold run also reports how many preview transfers were under way at once (the most
// requests that arrived within one 50 ms delay of each other), when the first and the last
// preview request arrived, how many connections the server accepted per fetch and how many
// of their handshakes resumed a session, and per fetch the CPU time of the server's thread
// and of the rest of the process (the client). Goals on this machine at light load: cold at
// most 250 ms, warm at most 50 ms.
//
// The loopback server answers on one thread, which does the server's side of every TLS
// connection, and closes each connection after one answer: a floor inside the cold figure
// that is not the client's cost. Each cold iteration therefore also times a bare client on
// the same server, `floor_ms`: libcurl alone, the catalog and then the 100 previews with one
// thread each, all at once, bodies kept in memory and nothing else done with them.
// `ratio` is the cold fetch over that floor, both from the same iterations.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

    std::vector<std::string> preview_urls() const {
        std::vector<std::string> urls;
        for (const auto& [path, reply] : images_) urls.push_back(server_.url(path));
        return urls;
    }

    const t::TestServer& server() const { return server_; }

    /// When the first and the last preview request arrived (since `start`), in ms.
    std::pair<double, double> arrival_span(Clock::time_point start) {
        std::lock_guard lock(mutex_);
        if (arrivals_.empty()) return {0, 0};
        const auto [first, last] = std::ranges::minmax(arrivals_);
        const auto ms = [&](Clock::time_point at) {
            return std::chrono::duration<double, std::milli>(at - start).count();
        };
        return {ms(first), ms(last)};
    }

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

// The bare client of the floor: DNS and TLS sessions shared between its transfers as the
// application's are, so that it makes no more full handshakes than the application does.
class BareClient {
  public:
    BareClient() : share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~BareClient() { curl_share_cleanup(share_); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    /// The body, empty on any failure.
    std::string get(const std::string& url, const std::string& ca_file) const {
        std::string body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION,
            +[](char* bytes, size_t size, size_t count, void* user) -> size_t {
                static_cast<std::string*>(user)->append(bytes, size * count);
                return size * count;
            });
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) body.clear();
        return body;
    }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<BareClient*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<BareClient*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].unlock();
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The whole process's CPU time: the client's threads and the server's.
std::chrono::nanoseconds process_cpu_time() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// The floor's fetch, in ms: the catalog, then every preview on a thread of its own.
double bare_fetch_ms(Bench& b, const BareClient& client, benchmark::State& state) {
    const std::string ca_file = app::testing::RemoteSite::ca_file().string();
    const std::vector<std::string> urls = b.site.preview_urls();
    const auto start = Clock::now();
    const std::string catalog = client.get(b.site.catalog_url(), ca_file);
    std::vector<std::string> bodies(urls.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < urls.size(); ++i)
            threads.emplace_back([&, i] { bodies[i] = client.get(urls[i], ca_file); });
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (catalog.empty() || std::ranges::any_of(bodies, &std::string::empty))
        state.SkipWithError("bare client failed");
    return ms;
}

void BM_CatalogCold(benchmark::State& state) {
    Bench& b = bench();
    static const BareClient bare;
    const t::TestServer& server = b.site.server();
    int most = 0;
    double ours_ms = 0;
    double floor_ms = 0;
    double first_ms = 0;
    double last_ms = 0;
    double server_cpu_ms = 0;
    double client_cpu_ms = 0;
    std::size_t connections = 0;
    std::size_t resumed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(b.preview_dir());
        b.site.take_concurrency();
        const std::size_t connections_before = server.connections();
        const std::size_t resumed_before = server.tls_sessions_resumed();
        const auto cpu_before = server.thread_cpu_time();
        const auto process_before = process_cpu_time();
        const auto start = Clock::now();
        state.ResumeTiming();
        b.fetch(state, true);
        state.PauseTiming();
        ours_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const auto server_used = server.thread_cpu_time() - cpu_before;
        server_cpu_ms += std::chrono::duration<double, std::milli>(server_used).count();
        client_cpu_ms += std::chrono::duration<double, std::milli>(process_cpu_time() -
                                                                   process_before - server_used)
                             .count();
        connections += server.connections() - connections_before;
        resumed += server.tls_sessions_resumed() - resumed_before;
        const auto [first, last] = b.site.arrival_span(start);
        first_ms += first;
        last_ms += last;
        most = std::max(most, b.site.take_concurrency());
        floor_ms += bare_fetch_ms(b, bare, state);
        b.site.take_concurrency();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["transfers_at_once"] = most;
    state.counters["first_preview_at_ms"] = first_ms / n;
    state.counters["last_preview_at_ms"] = last_ms / n;
    state.counters["connections"] = static_cast<double>(connections) / n;
    state.counters["tls_resumed"] = static_cast<double>(resumed) / n;
    state.counters["server_cpu_ms"] = server_cpu_ms / n;
    state.counters["client_cpu_ms"] = client_cpu_ms / n;
    state.counters["floor_ms"] = floor_ms / n;
    state.counters["ratio"] = ours_ms / floor_ms;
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
