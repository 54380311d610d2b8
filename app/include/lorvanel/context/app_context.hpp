#pragma once
// The application context: the fixed, build-time description of the packaged application
// that the shell needs before it opens a window. Built once at start-up; read-only after.

#include <string>
#include <vector>

#include "lorvanel/app/updater.hpp"
#include "lorvanel/shell/assets.hpp"
#include "lorvanel/shell/shell.hpp"

namespace lorvanel::context {

struct ProductConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    /// Where the front end's build output comes from, relative to the backend's directory.
    std::string frontend_dist;
    /// Only development builds load this instead of the embedded assets.
    std::string dev_url;
    /// The page API is installed as the global `window.__LRV__`.
    bool global_page_api = true;
    /// None: served pages carry no content-security-policy header.
    std::string content_security_policy;
    std::vector<std::string> bundle_icons;
};

struct AppMetadata {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
};

struct AppContext {
    ProductConfig product;
    /// The one window, `main`.
    shell::WindowConfig window;
    /// The self-updater's configuration (endpoints and key from the build).
    app::UpdaterConfig updater;
    /// How an update installs on Windows; kept for the release manifest's sake.
    std::string windows_install_mode;
    AppMetadata metadata;
    shell::AssetTable assets;
};

/// The version this build was made as ("0.1.3").
std::string_view app_version();

/// Builds the context. Throws std::runtime_error when the build-time configuration is
/// unusable (the caller runs it on a thread of its own and ends the process then).
AppContext build_app_context();

}  // namespace lorvanel::context
