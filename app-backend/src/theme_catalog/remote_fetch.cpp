// The catalog fetch: forced clear, memory cache, disk cache, network; then the merge with
// the library, the order by name and the preview prefetch.

#include <cstdlib>
#include <system_error>

#include "files.hpp"
#include "image_cache/preview_cache.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/log.hpp"
#include "theme_catalog/remote.hpp"

#ifndef LORVANEL_CATALOG_HOST
#error "LORVANEL_CATALOG_HOST is set by the build"
#endif

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;
using remote::kLogTarget;

// Client timeout for the catalog request, a quarter of the package download's.
constexpr std::chrono::milliseconds kCatalogTimeout{30'000};

// The memory snapshot is dropped first, so it is gone even when the disk path cannot be found.
// Only a regular file is removed; a missing path, a non-file or one whose status cannot be read
// ends here silently.
void clear_caches(const AppHandle& app) {
    catalog_memory_cache().with([](std::optional<CatalogSnapshot>& held) { held.reset(); });
    auto path = catalog_cache_path(app);
    if (!path) {
        log::warn(kLogTarget, "remote catalog cache path: " + path.error());
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return;
    if (fs::remove(*path, ec)) {
        log::info(kLogTarget, "remote catalog disk cache cleared", {{"path", *path}});
    } else {
        log::warn(kLogTarget, "failed to clear remote catalog disk cache",
                  {{"path", *path}, {"error", ec.message()}});
    }
}

std::optional<std::vector<RemoteThemeIndexEntry>> from_memory(std::int64_t now) {
    // `held` is this function's own copy, so moving its entries out leaves the cache as it was.
    std::optional<CatalogSnapshot> held = catalog_memory_cache().get_or(std::nullopt);
    // Fresh means younger than 120 s: for a snapshot fetched at 1000, a now of 1119 hits and 1120
    // misses.
    if (!held || !catalog_is_fresh(held->fetchedAt, now)) return std::nullopt;
    log::debug(kLogTarget, "remote catalog memory cache hit",
               {{"count", held->entries.size()}, {"fetched_at", held->fetchedAt}});
    return std::move(held->entries);
}

// A stale or unreadable file is never used, not even when the network fails.
std::optional<std::vector<RemoteThemeIndexEntry>> from_disk(const AppHandle& app,
                                                            std::int64_t now) {
    auto path = catalog_cache_path(app);
    if (!path) return std::nullopt;
    // Anything but a regular file is unreadable, never waited on.
    auto text = files::read_regular_file(*path);
    if (!text) return std::nullopt;
    auto cache = core::json::decode<RemoteCatalogCache>(*text);
    if (!cache) {
        log::warn(kLogTarget, "remote catalog disk cache unreadable; ignoring",
                  {{"path", *path}, {"error", cache.error()}});
        return std::nullopt;
    }
    if (!catalog_is_fresh(cache->fetchedAt, now)) {
        log::debug(kLogTarget, "remote catalog disk cache stale",
                   {{"fetched_at", cache->fetchedAt}});
        return std::nullopt;
    }
    log::debug(kLogTarget, "remote catalog disk cache hit",
               {{"count", cache->entries.size()}, {"fetched_at", cache->fetchedAt}});
    // A fresh file refills the memory cache with its own fetchedAt, so the age keeps counting from
    // the original fetch.
    store_catalog_memory_cache(cache->entries, cache->fetchedAt);
    return std::move(cache->entries);
}

boost::asio::awaitable<Result<std::vector<RemoteThemeIndexEntry>>> from_network(
    const CatalogSource& source) {
    auto client = make_download_client(source.download, kCatalogTimeout);
    if (!client) co_return fail("http client: " + client.error());

    log::info(kLogTarget, "fetching remote theme catalog", {{"url", source.url}});
    // The whole body is read before the status is looked at.
    auto response = co_await client->get(source.url);
    if (!response) {
        if (response.error().kind == core::HttpErrorKind::Body) {
            co_return fail("failed to read theme catalog body: " + response.error().message());
        }
        co_return fail("failed to fetch theme catalog: " + response.error().message());
    }
    // A failed status is reported with the URL and up to 200 scalar values of the body.
    if (!is_success_status(response->status)) {
        co_return fail("theme catalog HTTP " + core::status_text(response->status) + ": " +
                       source.url + " body=" + body_excerpt(response->body));
    }
    // The network body is a bare array of entries, unlike the disk file, which wraps them together
    // with fetchedAt.
    auto entries = core::json::decode<std::vector<RemoteThemeIndexEntry>>(response->body);
    if (!entries) {
        co_return fail("invalid theme catalog JSON: " + entries.error() +
                       "; body starts with: " + body_excerpt(response->body));
    }
    co_return std::move(*entries);
}

}  // namespace

std::string default_catalog_url() {
    return "https://" LORVANEL_CATALOG_HOST "/themes/index.json";
}

// An unset or empty variable falls back to the build's default URL.
std::string catalog_url() {
    const char* url = std::getenv(kCatalogUrlVariable);
    return url && *url ? std::string(url) : default_catalog_url();
}

boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force, CatalogSource source) {
    // Forcing clears both caches, so the lookups below miss and the network is asked.
    if (force) clear_caches(*app);

    // One clock reading serves both freshness checks.
    const std::int64_t now = source.now();
    auto entries = from_memory(now);
    if (!entries) entries = from_disk(*app, now);
    if (!entries) {
        auto fetched = co_await from_network(source);
        if (!fetched) co_return fail(std::move(fetched.error()));
        // The clock is read again so the stamp marks when the response arrived. A reading of zero
        // or less is stored as 0; for example, -5 gives 0.
        const std::int64_t fetched_now = source.now();
        const std::uint64_t fetched_at =
            fetched_now > 0 ? static_cast<std::uint64_t>(fetched_now) : 0;
        store_catalog_memory_cache(*fetched, fetched_at);
        // A failed disk write is only logged: the fetched entries are still kept in memory and
        // returned.
        if (auto written = write_catalog_disk_cache(*app, *fetched, fetched_at); !written) {
            log::warn(kLogTarget, "remote catalog disk cache write failed: " + written.error());
        }
        entries = std::move(*fetched);
    }

    // Remote entries are matched against the library as it stands now, together with the applied
    // theme id from settings.
    const std::optional<std::string> applied = load_settings(*app).appliedThemeId;
    const std::vector<ThemeMetadata> local = list_local_themes(*app);
    std::vector<ThemeMetadata> items = merge_with_library(*entries, local, applied);
    // The merge keeps catalog order; the sort by name comes after it.
    sort_by_name(items);
    // Preview images are fetched with the same download options and awaited before the list is
    // returned.
    co_await prefetch_preview_images(app, items, source.download);
    co_return items;
}

// Uses a default CatalogSource: the catalog URL, the application's download options and the real
// clock.
boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force) {
    CatalogSource source;
    co_return co_await fetch_theme_catalog(std::move(app), force, std::move(source));
}

// Returns the merged list as one JSON array, for callers that want text.
boost::asio::awaitable<Result<std::string>> fetch_remote_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force) {
    auto items = co_await fetch_theme_catalog(std::move(app), force);
    if (!items) co_return fail(std::move(items.error()));
    co_return write_theme_list_json(*items);
}

}  // namespace lorvanel::app
