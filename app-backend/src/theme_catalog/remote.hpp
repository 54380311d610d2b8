#pragma once
// The remote catalog's internals: where it is fetched from (the build's catalog URL in
// the application; tests point it at a loopback server and fix the clock), the JSON
// descriptions of its records, and the steps of a fetch.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_options.hpp"
#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/core/json.hpp"

namespace lorvanel::app {

/// "https://{LORVANEL_CATALOG_HOST}/themes/index.json".
std::string default_catalog_url();

/// The URL of `kCatalogUrlVariable` in a build that reads test hooks (`test_hook_value`) when
/// it is set, else `default_catalog_url()`.
std::string catalog_url();

/// The largest catalog body read: a catalog of 1,000 entries is about 0.5 MB.
inline constexpr std::uint64_t kMaxCatalogBytes = 16u << 20;

/// Whole seconds since the Unix epoch on the real-time clock; negative before it.
std::int64_t unix_seconds_now();

/// Where a catalog fetch goes and what it counts as now. Never set from the page.
struct CatalogSource {
    std::string url = catalog_url();
    DownloadOptions download = application_download_options();
    std::function<std::int64_t()> now = unix_seconds_now;
};

boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force, CatalogSource source);

boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle> app,
                                                                     std::string theme_url,
                                                                     DownloadOptions options);

/// The process's memory cache.
CatalogMemoryCache& catalog_memory_cache();

/// Age `now - fetched_at` (0 for a future `fetched_at`) below 120 s; always fresh when
/// the clock reads before the epoch.
bool catalog_is_fresh(std::uint64_t fetched_at, std::int64_t now);

/// The number compared and reported as `remoteVersion`: a string through
/// `parse_u32_trimmed`, an integer that fits in 32 unsigned bits, else 0.
std::uint32_t remote_version_number(const boost::json::value& version);

/// One item per entry, in catalog order, built from the local item of the same id when
/// there is one.
std::vector<ThemeMetadata> merge_with_library(const std::vector<RemoteThemeIndexEntry>& entries,
                                              const std::vector<ThemeMetadata>& local,
                                              const std::optional<std::string>& applied_theme_id);

/// Stable sort by the full Unicode lower case of `name`, compared byte by byte.
void sort_by_name(std::vector<ThemeMetadata>& items);

/// The body read as UTF-8 (invalid sequences replaced), cut after 200 scalar values.
std::string body_excerpt(std::string_view body);

namespace remote {
inline constexpr std::string_view kLogTarget = "lorvanel_app_lib::theme_catalog";
}  // namespace remote

}  // namespace lorvanel::app

namespace lorvanel::core::json {

template <>
struct Describe<app::RemoteThemeIndexEntry> {
    using E = app::RemoteThemeIndexEntry;
    static constexpr std::string_view name = "RemoteThemeIndexEntry";
    static constexpr auto members = std::tuple{
        field("theme_id", &E::theme_id),     field("display_name", &E::display_name),
        defaulted("version", &E::version),   field("hero", &E::hero),
        field("theme_url", &E::theme_url),   field("created_at", &E::created_at),
        field("updated_at", &E::updated_at),
    };
};

template <>
struct Describe<app::RemoteCatalogCache> {
    using C = app::RemoteCatalogCache;
    static constexpr std::string_view name = "RemoteCatalogCache";
    static constexpr auto members = std::tuple{
        defaulted("fetchedAt", &C::fetchedAt),
        field("entries", &C::entries),
    };
};

}  // namespace lorvanel::core::json
