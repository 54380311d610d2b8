#pragma once
// The preview cache's internals and the download settings the catalog shares: the options
// (the build's defaults in the application; tests point downloads at a loopback server
// they trust), the client and request settings, the cache file names, the log target.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

namespace image_cache {
inline constexpr std::string_view kLogTarget = "lorvanel_app_lib::image_cache";
inline constexpr std::chrono::milliseconds kPreviewTimeout{30'000};
}  // namespace image_cache

/// What a download may differ in from the application's own: a CA file trusted besides
/// the system store and a shorter total time limit. Never set from the page.
struct DownloadOptions {
    std::filesystem::path extra_ca_file;
    std::optional<std::chrono::milliseconds> timeout;
};

/// Names a PEM file of CA certificates that the catalog, preview and package downloads
/// trust besides the system store (a catalog served with a private CA, as in tests).
inline constexpr const char* kExtraCaFileVariable = "LORVANEL_EXTRA_CA_FILE";

/// The options of the application's own downloads: the CA file of `kExtraCaFileVariable`
/// when it is set and not blank, nothing else.
DownloadOptions application_download_options();

/// The client of one kind of download: `timeout` unless the options set a shorter one, and
/// their CA file. Fails with the client's own text.
Result<core::HttpClient> make_download_client(const DownloadOptions& options,
                                              std::chrono::milliseconds timeout);

/// A status from 200 to 299.
inline bool is_success_status(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

/// Reads the body only after a successful status whose announced length (if any) is at most
/// `max_body_bytes`, and stops as soon as the body grows past it.
core::HttpGetOptions status_first(std::uint64_t max_body_bytes);

/// The cache file name of a URL: its SHA-256 as 64 lower-case hexadecimal digits.
std::string preview_file_name(std::string_view url);

boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url,
                                                                  DownloadOptions options);

boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle> app,
                                                     std::vector<ThemeMetadata>& items,
                                                     DownloadOptions options);

}  // namespace lorvanel::app
