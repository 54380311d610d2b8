#pragma once
// The curated remote catalog, cached in memory and on disk and merged with the local
// library, and the download of catalog packages into the library.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// The catalog merged with the local library, sorted, previews resolved. `force` clears
/// both caches first.
boost::asio::awaitable<Result<std::vector<ThemeMetadata>>> fetch_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force);

/// Downloads a package and imports it; answers the imported theme's record.
boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle> app,
                                                                     std::string theme_url);

// ---- command bodies: the reply's JSON text or the error text ----

boost::asio::awaitable<Result<std::string>> fetch_remote_theme_catalog(
    std::shared_ptr<AppHandle> app, bool force);
boost::asio::awaitable<Result<std::string>> download_theme(std::shared_ptr<AppHandle> app,
                                                           std::string theme_url);

}  // namespace lorvanel::app
