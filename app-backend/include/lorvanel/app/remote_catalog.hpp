#pragma once
// The curated remote catalog, cached in memory and on disk and merged with the local
// library, and the download of catalog packages into the library.
//
// Both caches are fresh for 120 seconds after the catalog was fetched from the server:
// repeated calls take it from memory, a restarted process from `remote-theme-index.json`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/locked.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// Seconds after `fetchedAt` at which a cached catalog goes stale.
inline constexpr std::uint64_t kCatalogFreshSeconds = 120;

/// One catalog entry as the server sends it and the disk cache keeps it (snake_case keys).
struct RemoteThemeIndexEntry {
    std::string theme_id;
    std::string display_name;
    /// Kept as read (null when absent) and written back unchanged.
    boost::json::value version;
    std::optional<std::string> hero;
    std::string theme_url;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;

    bool operator==(const RemoteThemeIndexEntry&) const = default;
};

/// The record of `remote-theme-index.json`.
struct RemoteCatalogCache {
    /// Seconds since the Unix epoch at which the entries came from the server.
    std::uint64_t fetchedAt = 0;
    std::vector<RemoteThemeIndexEntry> entries;
};

/// The catalog this process last stored, with the `fetchedAt` of its data.
struct CatalogSnapshot {
    std::vector<RemoteThemeIndexEntry> entries;
    std::uint64_t fetchedAt = 0;
};

/// One per process, empty at start. A broken lock reads as empty and skips stores.
using CatalogMemoryCache = core::Locked<std::optional<CatalogSnapshot>>;

/// The catalog merged with the local library, sorted, previews resolved. `force` clears
/// both caches first.
boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force);

/// Downloads a package (http or https, at most 30 MiB) and imports it; answers the
/// imported theme's record.
boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle> app,
                                                                     std::string theme_url);

/// Replaces the memory cache's content with a copy of the pair.
void store_catalog_memory_cache(const std::vector<RemoteThemeIndexEntry>& entries,
                                std::uint64_t fetched_at);

/// Replaces `remote-theme-index.json` (pretty-printed, atomically) with the entries.
Result<void> write_catalog_disk_cache(const AppHandle& app,
                                      const std::vector<RemoteThemeIndexEntry>& entries,
                                      std::uint64_t fetched_at);

// ---- command bodies: the reply's JSON text or the error text ----

boost::asio::awaitable<Result<std::string>> fetch_remote_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force);
boost::asio::awaitable<Result<std::string>> download_theme(std::shared_ptr<AppHandle> app,
                                                           std::string theme_url);

}  // namespace lorvanel::app
