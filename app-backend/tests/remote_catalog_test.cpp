// The remote catalog against a loopback HTTPS server: the caches and their freshness, the
// server's answers, the merge with the library, the order, and package downloads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/app/logging.hpp"
#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"
#include "support/environment.hpp"
#include "support/fifo.hpp"
#include "support/remote_site.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"
#include "theme_catalog/remote.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::RemoteThemeIndexEntry;
using app::ThemeMetadata;
using app::ThemeSource;
using app::testing::RemoteSite;
using app::testing::reply_until_close;
using app::testing::reply_with_length;
using core::block_on;
using testing::HasSubstr;

namespace {

// The log target the catalog code uses; logged() looks for records under it.
constexpr std::string_view kTarget = app::testing::kCatalogLogTarget;
constexpr std::string_view kIndexPath = "/themes/index.json";
// A fixed clock: freshness is tested without waiting.
constexpr std::int64_t kNow = 1'800'000'000;

/// One catalog entry's JSON; `extra` holds further members (",\"version\":3").
std::string entry(std::string_view id, std::string_view name, std::string_view extra = "") {
    // theme_url is built from the id, and extra is pasted in before the closing brace, so it can
    // add, repeat or override members.
    return "{\"theme_id\":\"" + std::string(id) + "\",\"display_name\":\"" + std::string(name) +
           "\",\"theme_url\":\"https://example.invalid/" + std::string(id) + ".lorvanel\"" +
           std::string(extra) + "}";
}

// Joins entries into a JSON array; catalog({}) gives [].
std::string catalog(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]";
}

// Names in their order, so tests can check how the results were sorted.
std::vector<std::string> names(const std::vector<ThemeMetadata>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
}

// Fixture: a temporary home with an empty built-in themes folder set as the resource dir, a
// loopback HTTPS site, a capture sink for log records, and a clock now_ that tests move by hand.
// source() ties a catalog fetch to the site and that clock.
class RemoteCatalogTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.path() / "Resources" / "themes");
        handle_->set_resource_dir(home_.path() / "Resources");
        // The memory cache lives as long as the process, which may run several tests.
        app::catalog_memory_cache().set(std::nullopt);
    }

    fs::path app_dir() const { return home_.path() / ".local" / "share" / "com.lorvanel.lrv"; }
    fs::path cache_file() const { return app_dir() / "cache" / "remote-theme-index.json"; }
    std::string index_url() const { return site_.url(kIndexPath); }

    // extra_ca_file lets the client accept the test site's certificate; the clock lambda reads
    // now_ at each call, so changing now_ affects the next fetch.
    app::CatalogSource source() {
        app::CatalogSource source;
        source.url = index_url();
        source.download.extra_ca_file = RemoteSite::ca_file();
        source.now = [this] { return now_; };
        return source;
    }
    app::DownloadOptions download_options() const {
        app::DownloadOptions options;
        options.extra_ca_file = RemoteSite::ca_file();
        return options;
    }

    // Every request for the index then gets status 200 with this body, sent with its length
    // announced, until the route is replaced.
    void serve_catalog(std::string body) {
        site_.route(std::string(kIndexPath), reply_with_length(200, std::move(body)));
    }

    // Runs the asynchronous fetch to completion on this thread through block_on.
    lorvanel::Result<std::vector<ThemeMetadata>> fetch(bool force = false) {
        return block_on(app::fetch_theme_catalog(handle_, force, source()));
    }
    // Returns the error text, or "(no error)" so an unexpected success shows in the failure
    // message.
    std::string fetch_error(bool force = false) {
        auto fetched = fetch(force);
        return fetched ? "(no error)" : fetched.error();
    }
    std::vector<ThemeMetadata> fetch_ok(bool force = false) {
        auto fetched = fetch(force);
        EXPECT_TRUE(fetched.has_value()) << fetched.error();
        return fetched.value_or(std::vector<ThemeMetadata>{});
    }

    /// A disk cache as an earlier process left it.
    void write_cache(std::string_view fetched_at_member, const std::vector<std::string>& entries) {
        // fetched_at_member must bring its own trailing comma; an empty one leaves fetchedAt out
        // entirely.
        app::testing::write_file(cache_file(), "{" + std::string(fetched_at_member) +
                                                   "\"entries\":" + catalog(entries) + "}");
    }

    // Writes a package file named after the id into the library folder; hero asks for a preview
    // image inside the package.
    void install(std::string_view id, std::string_view name, std::uint32_t version,
                 bool hero = false) {
        app::testing::PackageFields fields;
        fields.id = id;
        fields.name = name;
        fields.version = version;
        fields.hero = hero;
        app::testing::write_file(app_dir() / "themes" / (std::string(id) + ".lorvanel"),
                                 app::testing::theme_package(fields));
    }

    bool logged(std::string_view text) const { return capture_->contains(kTarget, text); }

    // Members are built in declaration order and destroyed in reverse, so the capture sink is
    // installed before anything else can log and stays installed until the others have gone.
    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    RemoteSite site_;
    std::int64_t now_ = kNow;
};

// ---- caches ----

TEST_F(RemoteCatalogTest, AFetchStoresBothCachesAndTheNextCallUsesMemory) {
    // The result comes back sorted by name (A before B), while the disk cache keeps the server's
    // order, b then a. The cache writes every field, using null for absent ones, and keeps version
    // 7.5 and created_at -3 as they arrived.
    serve_catalog(
        catalog({entry("b", "B", ",\"version\":7.5,\"created_at\":-3"), entry("a", "A")}));
    const auto first = fetch_ok();
    EXPECT_EQ(names(first), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(site_.hits(kIndexPath), 1u);
    EXPECT_TRUE(logged("fetching remote theme catalog url=" + core::text::quoted(index_url())));
    EXPECT_TRUE(logged("remote catalog memory cache stored count=2 fetched_at=1800000000"));
    EXPECT_TRUE(logged(
        "remote catalog disk cache stored path=" + core::text::quoted(cache_file().string()) +
        " count=2 fetched_at=1800000000"));
    EXPECT_EQ(app::testing::read_file(cache_file()),
              "{\n"
              "  \"fetchedAt\": 1800000000,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"theme_id\": \"b\",\n"
              "      \"display_name\": \"B\",\n"
              "      \"version\": 7.5,\n"
              "      \"hero\": null,\n"
              "      \"theme_url\": \"https://example.invalid/b.lorvanel\",\n"
              "      \"created_at\": -3,\n"
              "      \"updated_at\": null\n"
              "    },\n"
              "    {\n"
              "      \"theme_id\": \"a\",\n"
              "      \"display_name\": \"A\",\n"
              "      \"version\": null,\n"
              "      \"hero\": null,\n"
              "      \"theme_url\": \"https://example.invalid/a.lorvanel\",\n"
              "      \"created_at\": null,\n"
              "      \"updated_at\": null\n"
              "    }\n"
              "  ]\n"
              "}");

    // 119 seconds later the memory entry is still fresh, so no request is made.
    now_ = kNow + 119;
    EXPECT_EQ(fetch_ok(), first);
    EXPECT_EQ(site_.hits(kIndexPath), 1u);
    EXPECT_TRUE(logged("remote catalog memory cache hit count=2 fetched_at=1800000000"));
}

// Without force the memory cache keeps returning the old name even after the server changes. Force
// clears memory and the disk file, fetches again, and writes the new catalog to disk.
TEST_F(RemoteCatalogTest, AForcedCallClearsBothCachesAndFetches) {
    serve_catalog(catalog({entry("a", "Old")}));
    fetch_ok();
    serve_catalog(catalog({entry("a", "New")}));
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"Old"});

    EXPECT_EQ(names(fetch_ok(true)), std::vector<std::string>{"New"});
    EXPECT_EQ(site_.hits(kIndexPath), 2u);
    EXPECT_TRUE(logged("remote catalog disk cache cleared path=" +
                       core::text::quoted(cache_file().string())));
    EXPECT_THAT(app::testing::read_file(cache_file()), HasSubstr("\"New\""));
}

// An age under 120 seconds is used and exactly 120 is stale. A fetchedAt later than the clock
// counts as fresh, and a missing fetchedAt is read as 0, which makes it stale. Memory is emptied
// each round to stand for a new process.
TEST_F(RemoteCatalogTest, DiskCacheFreshness) {
    struct Case {
        const char* name;
        std::string fetched_at_member;
        bool used;
    };
    const std::vector<Case> cases = {
        {"119 seconds old", "\"fetchedAt\":1799999881,", true},
        {"120 seconds old", "\"fetchedAt\":1799999880,", false},
        {"from the future", "\"fetchedAt\":1800005000,", true},
        {"without fetchedAt", "", false},
    };
    serve_catalog(catalog({entry("net", "From the network")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::catalog_memory_cache().set(std::nullopt);  // as after a restart
        write_cache(c.fetched_at_member, {entry("disk", "From disk")});
        const std::size_t requests = site_.hits(kIndexPath);
        const auto items = fetch_ok();
        EXPECT_EQ(names(items),
                  std::vector<std::string>{c.used ? "From disk" : "From the network"});
        // A usable disk cache costs no request; a stale one costs exactly one.
        EXPECT_EQ(site_.hits(kIndexPath), requests + (c.used ? 0 : 1));
    }
    EXPECT_TRUE(logged("remote catalog disk cache hit count=1 fetched_at=1799999881"));
    EXPECT_TRUE(logged("remote catalog disk cache stale fetched_at=1799999880"));
    EXPECT_TRUE(logged("remote catalog disk cache stale fetched_at=0"));
}

// On a disk hit the memory entry keeps the file's fetchedAt (1799999900), not the current time,
// although it was filled at 1800000000. So at 1799999900 + 120 both caches are stale together.
TEST_F(RemoteCatalogTest, ADiskHitKeepsTheFilesFetchedAtInMemory) {
    write_cache("\"fetchedAt\":1799999900,", {entry("disk", "From disk")});
    serve_catalog(catalog({entry("net", "From the network")}));
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"From disk"});
    EXPECT_TRUE(logged("remote catalog memory cache stored count=1 fetched_at=1799999900"));
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"From disk"});
    EXPECT_TRUE(logged("remote catalog memory cache hit count=1 fetched_at=1799999900"));

    // 120 s after the file's time both caches are stale, whenever they were loaded.
    now_ = 1799999900 + 120;
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"From the network"});
    EXPECT_EQ(site_.hits(kIndexPath), 1u);
}

// Each bad file is logged with the decoder's own error, and the catalog then comes from the
// network. The second case repeats theme_id inside a single entry.
TEST_F(RemoteCatalogTest, AnUnreadableDiskCacheIsIgnored) {
    serve_catalog(catalog({entry("net", "From the network")}));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{"},
        {"an entry twice keyed",
         "{\"fetchedAt\":1800000000,\"entries\":[" + entry("a", "A", ",\"theme_id\":\"b\"") + "]}"},
        {"no entries", "{\"fetchedAt\":1800000000}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        app::catalog_memory_cache().set(std::nullopt);
        app::testing::write_file(cache_file(), text);
        EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"From the network"});
        // Decodes the same text here to obtain the exact error text the log line must contain.
        const auto error = core::json::decode<app::RemoteCatalogCache>(text).error();
        EXPECT_TRUE(logged("remote catalog disk cache unreadable; ignoring path=" +
                           core::text::quoted(cache_file().string()) +
                           " error=" + core::text::quoted(error)));
    }
    EXPECT_THAT(core::json::decode<app::RemoteCatalogCache>(cases[1].second).error(),
                HasSubstr("duplicate field `theme_id`"));
    EXPECT_THAT(core::json::decode<app::RemoteCatalogCache>(cases[2].second).error(),
                HasSubstr("missing field `entries`"));
}

// A FIFO at the cache path must not hold the fetch up; returns_in_time checks that the fetch
// finishes in time. Afterwards the fetch has replaced the FIFO with its cache as a regular file.
TEST_F(RemoteCatalogTest, AFifoAtTheDiskCacheIsIgnoredWithoutWaiting) {
    serve_catalog(catalog({entry("net", "From the network")}));
    lorvanel::testing::make_fifo(cache_file());
    std::vector<ThemeMetadata> fetched;
    EXPECT_TRUE(lorvanel::testing::returns_in_time(cache_file(), [&] { fetched = fetch_ok(); }));
    EXPECT_EQ(names(fetched), std::vector<std::string>{"From the network"});
    EXPECT_EQ(site_.hits(kIndexPath), 1u);
    EXPECT_TRUE(fs::is_regular_file(cache_file()));  // the fetch wrote its cache there
}

// A stale cache is not a fallback: the server error is returned, with the status reason, the URL
// and the body.
TEST_F(RemoteCatalogTest, AStaleCacheIsNotUsedWhenTheServerFails) {
    write_cache("\"fetchedAt\":1,", {entry("disk", "From disk")});
    site_.route(std::string(kIndexPath), reply_with_length(503, "busy"));
    EXPECT_EQ(fetch_error(),
              "theme catalog HTTP 503 Service Unavailable: " + index_url() + " body=busy");
}

// A non-empty directory at the cache path makes the write fail; the failure is only logged, and
// the fetched catalog is still returned.
TEST_F(RemoteCatalogTest, AFailedDiskWriteIsLoggedAndTheFetchSucceeds) {
    fs::create_directories(cache_file() / "blocker");
    serve_catalog(catalog({entry("a", "A")}));
    EXPECT_EQ(names(fetch_ok(true)), std::vector<std::string>{"A"});
    EXPECT_TRUE(logged("remote catalog disk cache write failed: write cache " +
                       cache_file().string() + ": Is a directory"));
}

// With no home there is no cache path: the lookup failure is logged once for the path and once for
// the write, and the catalog still arrives.
TEST_F(RemoteCatalogTest, WithoutACachePathTheCatalogStillComes) {
    handle_->set_home_unknown(true);
    serve_catalog(catalog({entry("a", "A")}));
    EXPECT_EQ(names(fetch_ok(true)), std::vector<std::string>{"A"});
    EXPECT_TRUE(logged("remote catalog cache path: app local data dir: unknown path"));
    EXPECT_TRUE(logged("remote catalog disk cache write failed: app local data dir: unknown path"));
}

// ---- the server's answers ----

TEST_F(RemoteCatalogTest, StatusErrorsCarryTheBodyExcerpt) {
    // 150 two-byte characters, then more: the excerpt counts characters, not bytes.
    std::string page = "<html><body>";
    // 150 é characters are 300 bytes, so an excerpt counted in bytes would end inside them.
    for (int i = 0; i < 150; ++i) page += "é";
    page += std::string(300, 'x') + "</body></html>";
    site_.route(std::string(kIndexPath), reply_with_length(404, page));
    std::string excerpt = "<html><body>";
    for (int i = 0; i < 150; ++i) excerpt += "é";
    // The excerpt is 200 characters: 12 for the opening tags, 150 é, then 38 x.
    excerpt += std::string(200 - 12 - 150, 'x');
    EXPECT_EQ(fetch_error(),
              "theme catalog HTTP 404 Not Found: " + index_url() + " body=" + excerpt);

    // Invalid bytes are replaced.
    site_.route(std::string(kIndexPath), reply_with_length(500, "bad \xFF byte"));
    EXPECT_EQ(fetch_error(), "theme catalog HTTP 500 Internal Server Error: " + index_url() +
                                 " body=bad \uFFFD byte");
    // Error answers leave no disk cache behind.
    EXPECT_FALSE(fs::exists(cache_file()));
}

// Any decode error refuses the whole catalog, not just the bad entry. The expected message is
// built from the decoder's error and body_excerpt, so only the wording around them is fixed here,
// while reader_says pins the part of each error that tells the cases apart. The updated_at value
// is one above the largest i64.
TEST_F(RemoteCatalogTest, ABadCatalogIsRejectedWhole) {
    struct Case {
        const char* name;
        std::string body;
        std::string reader_says;
    };
    const std::vector<Case> cases = {
        {"an object", "{\"themes\":[]}", "expected a sequence"},
        {"a key twice", catalog({entry("a", "A", ",\"display_name\":\"again\"")}),
         "duplicate field `display_name`"},
        {"no theme_url", "[{\"theme_id\":\"a\",\"display_name\":\"A\"}]",
         "missing field `theme_url`"},
        {"created_at with a fraction", catalog({entry("a", "A", ",\"created_at\":1.5")}),
         "expected i64"},
        {"updated_at too large", catalog({entry("a", "A", ",\"updated_at\":9223372036854775808")}),
         "expected i64"},
        {"a number as hero", catalog({entry("a", "A", ",\"hero\":5")}), "expected a string"},
        {"an entry that is no record", "[5]", "struct RemoteThemeIndexEntry"},
        {"text after the array", catalog({entry("a", "A")}) + " []", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site_.route(std::string(kIndexPath), reply_with_length(200, c.body));
        const auto reader_error =
            core::json::decode<std::vector<RemoteThemeIndexEntry>>(c.body).error();
        EXPECT_THAT(reader_error, HasSubstr(c.reader_says));
        EXPECT_EQ(fetch_error(), "invalid theme catalog JSON: " + reader_error +
                                     "; body starts with: " + app::body_excerpt(c.body));
    }
    // No rejected catalog was written to the disk cache.
    EXPECT_FALSE(fs::exists(cache_file()));
}

// White space before and after the array is accepted, unlike the trailing text refused above.
TEST_F(RemoteCatalogTest, WhiteSpaceAroundTheArrayIsFine) {
    serve_catalog(" \n" + catalog({entry("a", "A")}) + "\r\n\t ");
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"A"});
}

// Covers an unreachable port, a body shorter than its announced length, a reply slower than a
// short timeout, and a reply that is late but within the default timeout.
TEST_F(RemoteCatalogTest, TransportFailures) {
    app::CatalogSource nowhere = source();
    nowhere.url = "https://127.0.0.1:1/themes/index.json";
    EXPECT_EQ(block_on(app::fetch_theme_catalog(handle_, false, nowhere)).error(),
              "failed to fetch theme catalog: error sending request for url (" + nowhere.url + ")");

    // The body is read before the status is looked at.
    site_.route(std::string(kIndexPath),
                app::testing::RawReply{{lorvanel::testing::write(
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort")}});
    // The reply announces 100 bytes but sends 5 and closes, so reading the body fails before the
    // 404 is considered.
    EXPECT_EQ(fetch_error(), "failed to read theme catalog body: request or response body error");

    // A 5-second delay against a 300 ms timeout gives the same error text as an unreachable
    // server.
    site_.route(std::string(kIndexPath),
                app::testing::delayed(5s, reply_with_length(200, catalog({}))));
    app::CatalogSource quick = source();
    quick.download.timeout = 300ms;
    EXPECT_EQ(block_on(app::fetch_theme_catalog(handle_, false, quick)).error(),
              "failed to fetch theme catalog: error sending request for url (" + index_url() + ")");

    // A slow answer within the limit arrives.
    site_.route(std::string(kIndexPath),
                app::testing::delayed(300ms, reply_until_close(200, catalog({entry("a", "A")}))));
    // The reply has no length and ends at close; it arrives 300 ms late, so the default timeout
    // must be longer than that.
    EXPECT_EQ(names(fetch_ok()), std::vector<std::string>{"A"});
}

// cap is 16 << 20 = 16,777,216 bytes, accepted both with an announced length and when read until
// close. One byte more fails either way, an announced length over the cap fails from the header
// alone, and an endless body is cut at the cap instead of running into the five-minute pause.
TEST_F(RemoteCatalogTest, TheBodyIsCappedAt16MiB) {
    constexpr std::size_t cap = 16u << 20;
    const std::string at_cap = app::testing::padded_to(catalog({entry("a", "A")}), cap);
    site_.route(std::string(kIndexPath), reply_with_length(200, at_cap));
    EXPECT_EQ(names(fetch_ok(true)), std::vector<std::string>{"A"});
    site_.route(std::string(kIndexPath), reply_until_close(200, at_cap));
    EXPECT_EQ(names(fetch_ok(true)), std::vector<std::string>{"A"});

    const std::vector<std::pair<std::string, app::testing::RawReply>> cases = {
        // The announced length alone refuses it: the body never comes.
        {"announced 2 GiB", app::testing::head_then_stall(200, 2ull << 30)},
        {"announced one byte more", app::testing::head_then_stall(200, cap + 1)},
        {"one byte more, unannounced", reply_until_close(200, at_cap + " ")},
        // A body that would go on for the whole time limit stops at the cap.
        {"endless",
         app::testing::RawReply{{lorvanel::testing::write(
                                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + at_cap + " "),
                                 lorvanel::testing::pause(5min)}}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        site_.route(std::string(kIndexPath), reply);
        // Each failure returns the same text, whether it was found from the header or while
        // reading.
        EXPECT_EQ(fetch_error(true), "theme catalog exceeds 16MB limit");
    }
    // Each forced call clears the disk cache first and the failed ones write none, so the file
    // written by the two successful fetches is gone.
    EXPECT_FALSE(fs::exists(cache_file()));
}

// Strings holding digits give a number ("7", " 7 ", "7.0", "build 12" and "+9" give 7, 7, 7, 12
// and 9). JSON integers up to 4294967295 pass. Everything else gives 0: larger or negative
// numbers, fractions, exponents, words, booleans, null, arrays, objects, and an absent version.
TEST_F(RemoteCatalogTest, RemoteVersionNumbers) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {",\"version\":\"7\"", 7},
        {",\"version\":\" 7 \"", 7},
        {",\"version\":\"7.0\"", 7},
        {",\"version\":\"build 12\"", 12},
        {",\"version\":\"+9\"", 9},
        {",\"version\":7", 7},
        {",\"version\":4294967295", 4294967295u},
        {",\"version\":4294967296", 0},
        {",\"version\":-1", 0},
        {",\"version\":7.5", 0},
        {",\"version\":7e0", 0},
        {",\"version\":\"none\"", 0},
        {",\"version\":true", 0},
        {",\"version\":null", 0},
        {",\"version\":[7]", 0},
        {",\"version\":{\"v\":7}", 0},
        {"", 0},
    };
    std::vector<std::string> entries;
    // Ids and names run V100 to V116, all three-digit, so sorting by name keeps the cases in order
    // and items[i] matches cases[i].
    for (std::size_t i = 0; i < cases.size(); ++i) {
        entries.push_back(
            entry("v" + std::to_string(100 + i), "V" + std::to_string(100 + i), cases[i].first));
    }
    serve_catalog(catalog(entries));
    const auto items = fetch_ok();
    ASSERT_EQ(items.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(items[i].remoteVersion, cases[i].second);
    }
}

// ---- merge and order ----

TEST_F(RemoteCatalogTest, MergeWithTheLibrary) {
    // Sets up four installed themes and a saved applied id that only the catalog has.
    install("upgradable", "Installed Name", 3);
    install("unnamed", "Kept Local Name", 1);
    install("pictured", "Pictured", 2, /*hero=*/true);
    install("unlisted", "Not In The Catalog", 1);
    ASSERT_TRUE(app::save_applied_theme_id(*handle_, std::string("remote-applied")));
    serve_catalog(catalog({
        entry("upgradable", "Catalog Name", ",\"version\":4,\"hero\":\"cards/u.png\""),
        entry("upgradable", "Catalog Name Again", ",\"version\":3"),
        entry("unnamed", "", ",\"version\":\"1\",\"hero\":\"\""),
        entry("pictured", "Pictured", ",\"hero\":\"cards/p.png\""),
        entry("remote-only", "Remote Only", ",\"version\":2,\"hero\":\"cards/r.png\""),
        entry("remote-applied", "Remote Applied", ",\"hero\":\"\""),
    }));
    std::map<std::string, ThemeMetadata> local;
    for (const auto& theme : app::list_local_themes(*handle_)) local[theme.id] = theme;

    // For an installed id, the local entry takes the catalog's name when it is not blank, the hero
    // as preview only when there is no local preview, remoteVersion and themeUrl. updateAvailable
    // means the remote version is above the local one (4 over 3 is true, 3 against 3 is false).
    // Each duplicate catalog entry gives its own item, and an installed theme absent from the
    // catalog is left out.
    std::vector<ThemeMetadata> expected(6);
    expected[0] = local["upgradable"];
    expected[0].name = "Catalog Name";
    expected[0].previewImg = "cards/u.png";
    expected[0].remoteVersion = 4;
    expected[0].updateAvailable = true;
    expected[0].themeUrl = "https://example.invalid/upgradable.lorvanel";
    expected[1] = expected[0];
    expected[1].name = "Catalog Name Again";
    expected[1].previewImg = std::nullopt;
    expected[1].remoteVersion = 3;
    expected[1].updateAvailable = false;
    expected[2] = local["unnamed"];
    expected[2].remoteVersion = 1;
    expected[2].themeUrl = "https://example.invalid/unnamed.lorvanel";
    expected[3] = local["pictured"];
    expected[3].remoteVersion = 0;
    expected[3].themeUrl = "https://example.invalid/pictured.lorvanel";
    expected[4].id = "remote-only";
    expected[4].name = "Remote Only";
    expected[4].previewImg = "cards/r.png";
    expected[4].source = ThemeSource::Remote;
    expected[4].remoteVersion = 2;
    expected[4].themeUrl = "https://example.invalid/remote-only.lorvanel";
    expected[5].id = "remote-applied";
    expected[5].name = "Remote Applied";
    expected[5].isApplied = true;
    expected[5].source = ThemeSource::Remote;
    expected[5].remoteVersion = 0;
    expected[5].themeUrl = "https://example.invalid/remote-applied.lorvanel";

    // Catalog-only entries become Remote items, and the one whose id was saved as applied is
    // marked isApplied.
    const auto items = fetch_ok();
    // By name: Catalog Name, Catalog Name Again, Kept Local Name, Pictured, Remote Applied,
    // Remote Only.
    const std::vector<ThemeMetadata> by_name = {expected[0], expected[1], expected[2],
                                                expected[3], expected[5], expected[4]};
    ASSERT_EQ(items.size(), by_name.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(by_name[i].id + " " + by_name[i].name);
        EXPECT_EQ(items[i], by_name[i]);
    }
    // These check the expectation's own inputs: the local copy kept its Installed source and
    // version 3, and the pictured theme's preview is the embedded image.
    EXPECT_EQ(expected[0].source, ThemeSource::Installed);
    EXPECT_EQ(expected[0].version, 3u);
    EXPECT_TRUE(expected[3].previewImg && expected[3].previewImg->starts_with("data:image/png"));
    EXPECT_EQ(expected[4].location, "");
    EXPECT_TRUE(expected[4].previewColors.empty());
}

// Built-in packages from the resource dir merge as well and keep their Builtin source; 6 over 5
// makes an update available.
TEST_F(RemoteCatalogTest, MergeTakesBuiltInThemesAndBlankLocalNames) {
    app::testing::write_file(home_.path() / "Resources" / "themes" / "shipped.lorvanel",
                             app::testing::theme_package("shipped", "Shipped", 5));
    // This name is only white space, an ASCII space and an ideographic space, so it counts as
    // blank.
    install("blank", " \u3000", 1);
    const std::vector<RemoteThemeIndexEntry> entries = {
        {"shipped", "", boost::json::value(6), std::nullopt, "u1", std::nullopt, std::nullopt},
        {"blank", "", boost::json::value(nullptr), std::nullopt, "u2", std::nullopt, std::nullopt},
    };
    const auto local = app::list_local_themes(*handle_);
    // No applied id is given; with both names blank, the result has an empty name.
    const auto merged = app::merge_with_library(entries, local, std::nullopt);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].name, "Shipped");
    EXPECT_EQ(merged[0].source, ThemeSource::Builtin);
    EXPECT_TRUE(merged[0].updateAvailable);
    EXPECT_EQ(merged[1].name, "");
}

// The sort key is the whole name lower-cased. Equal keys (Alpha, alpha, ALPHA) keep their input
// order, a prefix comes before the longer name, and names starting with non-ASCII letters follow
// the ASCII ones.
TEST(RemoteCatalogSort, ByFullLowerCaseKeepingTheCatalogOrderOfEqualKeys) {
    std::vector<ThemeMetadata> items;
    for (const char* name :
         {"beta", "Alpha", "alpha", "Ärger", "zeta", "ALPHA", "Alp", "ΣΊΣΥΦΟΣ", "σίσυφος"}) {
        ThemeMetadata item;
        item.name = name;
        items.push_back(item);
    }
    app::sort_by_name(items);
    EXPECT_EQ(names(items), (std::vector<std::string>{"Alp", "Alpha", "alpha", "ALPHA", "beta",
                                                      "zeta", "Ärger", "ΣΊΣΥΦΟΣ", "σίσυφος"}));
}

// A hero URL that downloads becomes a data URL of its bytes. One that fails keeps its URL and logs
// a single warning, and the other entries are unaffected.
TEST_F(RemoteCatalogTest, RemotePreviewsArriveAsDataUrls) {
    const std::string png = app::testing::png_bytes(500);
    site_.route("/p/a.png", reply_with_length(200, png));
    site_.route("/p/c.png", reply_with_length(200, png));
    serve_catalog(catalog({
        entry("a", "A", ",\"hero\":\"" + site_.url("/p/a.png") + "\""),
        entry("b", "B", ",\"hero\":\"" + site_.url("/p/missing.png") + "\""),
        entry("c", "C", ",\"hero\":\"" + site_.url("/p/c.png") + "\""),
    }));
    const auto items = fetch_ok();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].previewImg, app::to_data_url("image/png", png));
    // The missing picture gets a 404, so its entry keeps the plain URL.
    EXPECT_EQ(items[1].previewImg, site_.url("/p/missing.png"));
    EXPECT_EQ(items[2].previewImg, app::to_data_url("image/png", png));
    std::size_t warnings = 0;
    for (const auto& record : capture_->records()) {
        if (record.level == core::log::Level::Warn) ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
}

// ---- the command bodies ----

TEST_F(RemoteCatalogTest, CommandsAnswerJson) {
    // A fresh memory cache keeps the command off the network.
    const std::vector<RemoteThemeIndexEntry> entries = {
        {"z", "Zed", boost::json::value("2"), "cards/z.png", "https://example.invalid/z",
         std::nullopt, std::nullopt},
    };
    // fetch_remote_theme_catalog takes no source, so its freshness is judged by the real clock;
    // storing at the real current time keeps it fresh.
    app::store_catalog_memory_cache(entries, static_cast<std::uint64_t>(app::unix_seconds_now()));
    EXPECT_EQ(
        block_on(app::fetch_remote_theme_catalog(handle_, false)),
        R"([{"id":"z","name":"Zed","location":"","previewImg":"cards/z.png",)"
        R"("previewColors":[],"isApplied":false,"source":"remote","version":null,)"
        R"("remoteVersion":2,"updateAvailable":false,"themeUrl":"https://example.invalid/z"}])");
    // The output shows how a catalog-only entry looks as JSON: empty location, no colours, null
    // version, and remoteVersion 2 parsed from the string "2".
    EXPECT_EQ(block_on(app::download_theme(handle_, "ftp://example.invalid/x")).error(),
              "unsupported theme_url scheme: ftp://example.invalid/x");
}

// The default URL must use https, end with the index path, and have a non-empty host between them.
TEST(CatalogUrl, IsHttpsOnTheBuildsHost) {
    const std::string url = app::default_catalog_url();
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/themes/index.json")) << url;
    EXPECT_GT(url.size(), std::string_view("https:///themes/index.json").size());
}

// The first argument is the time of fetching and the second is now. An age under 120 is fresh (119
// yes, 120 no), and a fetch time after now counts as fresh, which is why (0, -5) is fresh while
// (0, 1000) is stale by age alone.
TEST(CatalogFreshness, AgeBelow120Seconds) {
    EXPECT_TRUE(app::catalog_is_fresh(1000, 1119));
    EXPECT_FALSE(app::catalog_is_fresh(1000, 1120));
    EXPECT_TRUE(app::catalog_is_fresh(5000, 1000));
    EXPECT_FALSE(app::catalog_is_fresh(0, 1000));
    EXPECT_TRUE(app::catalog_is_fresh(0, -5));  // a clock before the epoch
}

// ---- downloads ----

class DownloadTest : public RemoteCatalogTest {
  protected:
    // Returns "imported <id>" or "error: <text>", so each case is a single string comparison.
    std::string download(std::string url) {
        auto theme =
            block_on(app::download_theme_package(handle_, std::move(url), download_options()));
        return theme ? "imported " + theme->id : "error: " + theme.error();
    }
    std::vector<std::string> installed() const {
        return app::testing::file_names(app_dir() / "themes");
    }
};

// White space around the URL is trimmed before the request. The import names the file id-version
// (aurora-4.lorvanel), and the log records the trimmed URL and the canonical path.
TEST_F(DownloadTest, ATrimmedUrlIsDownloadedAndImported) {
    site_.route("/pkg/aurora.lorvanel",
                reply_with_length(200, app::testing::theme_package("aurora", "Aurora", 4)));
    const std::string url = site_.url("/pkg/aurora.lorvanel");
    EXPECT_EQ(download("  " + url + "\t"), "imported aurora");
    EXPECT_EQ(installed(), std::vector<std::string>{"aurora-4.lorvanel"});
    EXPECT_TRUE(logged("downloading theme package url=" + core::text::quoted(url)));
    EXPECT_TRUE(logged(
        R"(theme downloaded into library id="aurora" location=)" +
        core::text::quoted(fs::canonical(app_dir() / "themes" / "aurora-4.lorvanel").string())));

    // The returned metadata serialises the same as the theme the library now lists first.
    auto reply = block_on(app::download_theme_package(handle_, url, download_options()));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(app::write_theme_metadata_json(*reply),
              app::write_theme_metadata_json(app::list_local_themes(*handle_).front()));
}

// A URL from the catalog or from the page is logged; a line break in it must not begin a
// record of its own in the log file.
TEST_F(DownloadTest, AUrlWithALineBreakCannotForgeALogRecord) {
    // This text has the shape of a whole log line, so after a raw line break it would read as a
    // record of its own.
    const std::string forged =
        "[2026-01-01][00:00:00][INFO][lorvanel_app_lib] updater: install complete";
    // A raw newline for the theme_url case; the hero case writes the JSON escape, which decodes to
    // the same character.
    const std::string url = "http://127.0.0.1:9/x\n" + forged;
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a catalog hero",
         [&] {
             // The same URL as JSON text: the line break as its escape.
             serve_catalog(
                 catalog({entry("a", "A", R"(,"hero":"http://127.0.0.1:9/x\n)" + forged + "\"")}));
             // The preview fetch for this hero logs its URL.
             fetch_ok(/*force=*/true);
         }},
        {"a theme_url", [&] { EXPECT_THAT(download(url), testing::StartsWith("error: ")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home_.path() / "logs" / (std::string(c.name) + ".log");
        std::vector<std::string> warnings;
        // A zero-filled tm as the clock gives every real record the same stamp, which the loop
        // below looks for and which differs from the stamp in the forged text.
        auto writer = app::LogWriter::open({.filter = app::LogFilter::parse("info", warnings),
                                            .file = file,
                                            .to_stdout = false,
                                            .local_time = [] { return std::tm{}; }});
        ASSERT_TRUE(writer) << writer.error();
        {
            core::log::ScopedSink to_file(*writer);
            c.run();
        }
        const std::string text = app::testing::read_file(file);
        // The URL appears inside one record, with the line break written as a backslash and an n.
        EXPECT_NE(text.find("127.0.0.1:9/x\\n" + forged), std::string::npos) << text;
        // Every line is a record that this run wrote.
        std::istringstream lines(text);
        // Any line without the writer's stamp would be the forged text starting a line.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.starts_with("[1900-01-00][00:00:00][")) << line;
        }
    }
}

// Empty and white-space-only URLs are refused, and so are these other schemes, including https
// written in capitals; the error quotes the trimmed URL.
TEST_F(DownloadTest, UrlsThatAreRefusedBeforeAnyRequest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "error: theme_url is empty"},
        {" \n ", "error: theme_url is empty"},
        {"HTTPS://example.invalid/a.lorvanel",
         "error: unsupported theme_url scheme: HTTPS://example.invalid/a.lorvanel"},
        {"ftp://example.invalid/a.lorvanel",
         "error: unsupported theme_url scheme: ftp://example.invalid/a.lorvanel"},
        {" file:///tmp/a.lorvanel", "error: unsupported theme_url scheme: file:///tmp/a.lorvanel"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(download(url), expected);
    }
    // None of these reached the site.
    EXPECT_EQ(site_.total_hits(), 0u);
}

// The limit is 31,457,280 bytes (30 × 1,048,576, written as 30MB). Exactly that much imports with
// or without an announced length. One byte more is refused while reading when unannounced, and
// from the header alone when announced.
TEST_F(DownloadTest, SizeLimitWithAndWithoutAnnouncedLength) {
    const std::string at_limit =
        app::testing::padded_to(app::testing::theme_package("big", "Big", 1), 31'457'280);
    const std::string over_limit =
        app::testing::padded_to(app::testing::theme_package("bigger", "Bigger", 1), 31'457'281);
    site_.route("/a", reply_with_length(200, at_limit));
    site_.route("/b", reply_until_close(200, at_limit));
    site_.route("/c", reply_until_close(200, over_limit));
    // The announced length alone refuses it: the body never comes.
    site_.route("/d", app::testing::head_then_stall(200, 31'457'281));

    EXPECT_EQ(download(site_.url("/a")), "imported big");
    EXPECT_EQ(download(site_.url("/b")), "imported big");
    // Only big-1 ends up in the library.
    EXPECT_EQ(download(site_.url("/c")), "error: theme package exceeds 30MB limit");
    EXPECT_EQ(download(site_.url("/d")), "error: theme package exceeds 30MB limit");
    EXPECT_EQ(installed(), std::vector<std::string>{"big-1.lorvanel"});
}

// Nothing reaches the library when the request, the status, the body or the UTF-8 check fails. The
// 500 reply stalls after its header, so the status is judged without reading the body, and the cut
// reply announces 100 bytes but sends fewer.
TEST_F(DownloadTest, FailuresBeforeTheImportWriteNothing) {
    site_.route("/500", app::testing::head_then_stall(500, 1000));
    site_.route("/cut", app::testing::RawReply{{lorvanel::testing::write(
                            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"format\"")}});
    const std::string valid = app::testing::theme_package("ok", "Ok", 1);
    struct Case {
        std::string path;
        std::string body;
        std::string error;
    };
    // Each invalid sequence follows the six bytes {"a":", hence index 6 in every message.
    const std::vector<Case> bodies = {
        {"/bad-1", "{\"a\":\"\xFF\"}", "invalid utf-8 sequence of 1 bytes from index 6"},
        {"/bad-2", "{\"a\":\"\xE2\x82(\"}", "invalid utf-8 sequence of 2 bytes from index 6"},
        {"/bad-3", "{\"a\":\"\xED\xA0\x80\"}", "invalid utf-8 sequence of 1 bytes from index 6"},
        {"/bad-4", "{\"a\":\"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 6"},
    };
    for (const auto& c : bodies) site_.route(c.path, reply_with_length(200, c.body));

    EXPECT_EQ(download(site_.url("/500")),
              "error: download HTTP 500 Internal Server Error for " + site_.url("/500"));
    EXPECT_EQ(download(site_.url("/missing")),
              "error: download HTTP 404 Not Found for " + site_.url("/missing"));
    // A body shorter than its announced length fails as a body error, not as JSON.
    EXPECT_EQ(download(site_.url("/cut")), "error: download body: request or response body error");
    EXPECT_EQ(download("https://127.0.0.1:1/x"),
              "error: download failed: error sending request for url (https://127.0.0.1:1/x)");
    for (const auto& c : bodies) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(download(site_.url(c.path)),
                  "error: theme package is not UTF-8 JSON: " + c.error);
    }
    EXPECT_TRUE(installed().empty());

    // The import's own text passes up.
    site_.route("/not-a-package", reply_with_length(200, "{\"format\":\"other\"}"));
    // The import's error comes through unchanged, with only "error: " in front of it.
    const auto import_error = app::import_theme_package(*handle_, "{\"format\":\"other\"}").error();
    EXPECT_EQ(download(site_.url("/not-a-package")), "error: " + import_error);
}

}  // namespace
