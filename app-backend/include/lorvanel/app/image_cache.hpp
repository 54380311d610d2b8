#pragma once
// Remote preview images cached on disk under the local-data directory and served to the
// page as data URLs.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// A data URL for an http(s) preview URL (from the cache, else downloaded into it); any
/// other non-empty text comes back trimmed and unchanged.
boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url);

/// Replaces every http(s) `previewImg` of `items` by its data URL; never fails.
boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items);

/// Command body: the resolved text as a JSON string.
boost::asio::awaitable<Result<std::string>> resolve_cached_image(std::shared_ptr<AppHandle> app,
                                                                 std::string url);

}  // namespace lorvanel::app
