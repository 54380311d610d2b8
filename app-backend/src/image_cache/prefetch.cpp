// Resolving every remote preview of a theme list at once.

#include <cstddef>

#include "image_cache/preview_cache.hpp"
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace log = core::log;
using image_cache::kLogTarget;

// One finished resolution, paired with the index of the item it came from.
struct PrefetchResult {
    std::string url;
    // Tasks finish in any order, so this index is what puts each result back on its own item.
    std::size_t position = 0;
    Result<std::string> resolved;
};

// Wraps one resolution so the task set yields the URL and position with its outcome; url is passed
// by value and then moved into the result for logging.
boost::asio::awaitable<PrefetchResult> prefetch_preview(std::shared_ptr<AppHandle> app,
                                                        std::string url, std::size_t position,
                                                        DownloadOptions options) {
    auto resolved = co_await resolve_preview_image(std::move(app), url, std::move(options));
    co_return PrefetchResult{std::move(url), position, std::move(resolved)};
}

bool names_web_image(const std::optional<std::string>& preview) {
    if (!preview) return false;
    const std::string_view trimmed = core::text::trim(*preview);
    return trimmed.starts_with("https://") || trimmed.starts_with("http://");
}

}  // namespace

// Results are written back by index, so items must stay alive and keep its size until this
// coroutine ends.
boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items,
                                                     DownloadOptions options) {
    core::TaskSet<PrefetchResult> tasks;
    for (std::size_t position = 0; position < items.size(); ++position) {
        if (!names_web_image(items[position].previewImg)) continue;
        tasks.spawn(prefetch_preview(app, *items[position].previewImg, position, options));
    }
    for (;;) {
        // An empty outcome means no task is left; an error inside it is a task that failed to
        // join, which is only logged.
        auto outcome = co_await tasks.next();
        if (!outcome) break;
        if (!*outcome) {
            log::warn(kLogTarget, "preview cache task join error: " + outcome->error().message);
            continue;
        }
        PrefetchResult& result = **outcome;
        if (result.resolved) {
            // On failure the remote URL is kept, so the item still names its image.
            items[result.position].previewImg = std::move(*result.resolved);
        } else {
            log::warn(kLogTarget, "failed to cache preview image; keeping remote url",
                      {{"url", result.url}, {"error", result.resolved.error()}});
        }
    }
}

// Same as above, using the application's download options.
boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items) {
    DownloadOptions defaults = application_download_options();
    co_await prefetch_preview_images(std::move(app), items, std::move(defaults));
}

}  // namespace lorvanel::app
