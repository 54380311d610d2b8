#include "lorvanel/context/app_context.hpp"

#include <glib.h>

#include <stdexcept>

#include "build_config.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/context/embedded_assets.hpp"

namespace lorvanel::context {

std::string_view app_version() {
    return LORVANEL_VERSION;
}

AppContext build_app_context() {
    AppContext context;
    context.product = ProductConfig{
        .product_name = "Lorvanel",
        .version = std::string(app_version()),
        .identifier = std::string(app::kAppIdentifier),
        .frontend_dist = "../app-ui/dist",
        .dev_url = "http://localhost:1420",
        .global_page_api = true,
        .content_security_policy = {},
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"},
    };
    if (!g_uri_is_valid(context.product.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        throw std::runtime_error("invalid development server URL " + context.product.dev_url);
    }

    context.window = shell::WindowConfig{};  // "main", "Lorvanel", 1180 × 760, at least 900 × 600

    context.updater.endpoints = std::vector<std::string>(LORVANEL_UPDATE_ENDPOINTS);
    context.updater.pubkey = LORVANEL_UPDATE_PUBKEY;
    context.updater.current_version = std::string(app_version());
    context.windows_install_mode = "passive";

    context.metadata = AppMetadata{
        .name = "Lorvanel",
        .version = std::string(app_version()),
        .authors = "lorvanel",
        .description = "Lorvanel — themes for Codex",
    };
    context.assets = shell::AssetTable(embedded_assets());
    return context;
}

}  // namespace lorvanel::context
