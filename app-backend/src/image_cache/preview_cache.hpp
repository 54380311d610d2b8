#pragma once
// The preview cache's internals: the cache file names, the resolve and prefetch steps the
// catalog calls, the log target.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "downloads/download_options.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

namespace image_cache {
inline constexpr std::string_view kLogTarget = "lorvanel_app_lib::image_cache";
inline constexpr std::chrono::milliseconds kPreviewTimeout{30'000};
}  // namespace image_cache

/// The start of `to_data_url`'s result ("data:{mime};base64,"), with room for the encoding
/// of an image of `bytes` bytes to be appended (`append_base64`) without a new allocation.
std::string data_url_head(std::string_view mime, std::uint64_t bytes);

/// Appends the standard padded base64 of `bytes` to `out` (in place when its capacity
/// allows); pieces whose lengths are multiples of 3 join into the encoding of their whole.
void append_base64(std::string& out, std::string_view bytes);

/// The cache file name of a URL: its SHA-256 as 64 lower-case hexadecimal digits.
std::string preview_file_name(std::string_view url);

boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url,
                                                                  DownloadOptions options);

boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items,
                                                     DownloadOptions options);

}  // namespace lorvanel::app
