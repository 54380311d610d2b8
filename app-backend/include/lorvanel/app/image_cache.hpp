#pragma once
// Remote preview images cached on disk under the local-data directory and served to the
// page as data URLs. Each image is one file in "cache/preview-images", named by the
// SHA-256 of its URL and written atomically (whole or absent); its type is recognised from
// its leading bytes on every read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// The largest preview image that is downloaded (4 MiB); an image of this size passes.
inline constexpr std::uint64_t kMaxPreviewImageBytes = 4'194'304;

/// A data URL for an http(s) preview URL (from the cache, else downloaded into it); any
/// other non-empty text comes back trimmed and unchanged. Two resolutions of one URL in
/// the process take turns.
boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url);

/// Replaces every http(s) `previewImg` of `items` by its data URL; never fails. All
/// downloads run at once; a failure is logged and leaves the item's URL in place.
boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items);

/// Command body: the resolved text as a JSON string.
boost::asio::awaitable<Result<std::string>> resolve_cached_image(std::shared_ptr<AppHandle> app,
                                                                 std::string url);

// ---- the pieces ----

/// A cached file as a data URL; fails when it cannot be read, is empty or is no JPEG, PNG,
/// WebP or GIF.
Result<std::string> read_cached_image(const std::filesystem::path& path);

/// "image/jpeg", "image/png", "image/webp" or "image/gif" from the leading bytes.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

/// One of the same four types from a Content-Type value (parameters and case ignored,
/// "image/jpg" taken as JPEG).
std::optional<std::string_view> image_mime_from_content_type(std::string_view content_type);

/// "data:{mime};base64,{bytes in standard padded base64}".
std::string to_data_url(std::string_view mime, std::string_view bytes);

}  // namespace lorvanel::app
