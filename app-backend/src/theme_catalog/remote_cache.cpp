// The catalog's two caches: the process's memory cache and `remote-theme-index.json`.

#include <chrono>
#include <exception>

#include "files.hpp"
#include "lorvanel/core/log.hpp"
#include "theme_catalog/remote.hpp"

namespace lorvanel::app {

namespace log = core::log;
using remote::kLogTarget;

std::int64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

bool catalog_is_fresh(std::uint64_t fetched_at, std::int64_t now) {
    if (now < 0) return true;
    const auto current = static_cast<std::uint64_t>(now);
    const std::uint64_t age = current > fetched_at ? current - fetched_at : 0;
    return age < kCatalogFreshSeconds;
}

CatalogMemoryCache& catalog_memory_cache() {
    static CatalogMemoryCache cache{std::nullopt};
    return cache;
}

void store_catalog_memory_cache(const std::vector<RemoteThemeIndexEntry>& entries,
                                std::uint64_t fetched_at) {
    CatalogSnapshot snapshot{entries, fetched_at};
    if (!catalog_memory_cache().set(std::move(snapshot))) return;
    log::debug(kLogTarget, "remote catalog memory cache stored",
               {{"count", entries.size()}, {"fetched_at", fetched_at}});
}

Result<void> write_catalog_disk_cache(const AppHandle& app,
                                      const std::vector<RemoteThemeIndexEntry>& entries,
                                      std::uint64_t fetched_at) {
    auto path = catalog_cache_path(app);
    if (!path) return fail(std::move(path.error()));
    std::string text;
    try {
        RemoteCatalogCache record{fetched_at, entries};
        text = core::json::write_pretty_record(record);
    } catch (const std::exception& error) {
        return fail(std::string("serialize cache: ") + error.what());
    }
    // A reader meets the old file or the new one, never a half-written one. It is not
    // flushed to disk: one that a crash cuts short does not parse and is fetched again.
    if (auto written = files::replace_cache_file(*path, text); !written) {
        return fail("write cache " + files::display(*path) + ": " + written.error());
    }
    log::debug(kLogTarget, "remote catalog disk cache stored",
               {{"path", *path}, {"count", entries.size()}, {"fetched_at", fetched_at}});
    return {};
}

}  // namespace lorvanel::app
