// Placeholder until the preview cache and the remote catalog land.
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/app/remote_catalog.hpp"

namespace lorvanel::app {

namespace {
// The one message that every function below returns as its error.
constexpr const char* kPending = "not available in this build";
}

// Ignores the URL and always fails, so callers take their error path instead of getting an image.
boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle>,
                                                                  std::string) {
    co_return std::unexpected(std::string(kPending));
}

// Leaves every item's previewImg exactly as given and finishes at once.
boost::asio::awaitable<void> prefetch_preview_images(std::shared_ptr<AppHandle>,
                                                     std::vector<ThemeMetadata>&) {
    co_return;
}

// Fails with the same message, without reading any cache.
boost::asio::awaitable<Result<std::string>> resolve_cached_image(std::shared_ptr<AppHandle>,
                                                                 std::string) {
    co_return std::unexpected(std::string(kPending));
}

// The bool is ignored; only the error is returned.
boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle>, bool) {
    co_return std::unexpected(std::string(kPending));
}

// Fails without downloading, so no metadata is produced.
boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle>,
                                                                     std::string) {
    co_return std::unexpected(std::string(kPending));
}

// Fails for either value of the bool, returning no catalog text.
boost::asio::awaitable<Result<std::string>> fetch_remote_theme_catalog(
    std::shared_ptr<AppHandle>, bool) {
    co_return std::unexpected(std::string(kPending));
}

// Fails with the same message whatever theme is named.
boost::asio::awaitable<Result<std::string>> download_theme(std::shared_ptr<AppHandle>,
                                                           std::string) {
    co_return std::unexpected(std::string(kPending));
}

}  // namespace lorvanel::app
