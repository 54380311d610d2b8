#include "lorvanel/context/app_context.hpp"

#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "build_config.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/context/embedded_assets.hpp"

namespace lorvanel::context {

std::string_view app_version() {
    return LORVANEL_VERSION;
}

namespace {

// The embedded front end. A build that reads test hooks serves the folder named by
// LORVANEL_UI_DIR instead when it is set, so that a change to the page can be tried (and
// timed by the start-up bench) without building it into the executable.
shell::AssetTable front_end_assets() {
#ifdef LORVANEL_TEST_HOOKS
    if (const char* folder = std::getenv("LORVANEL_UI_DIR"); folder && *folder) {
        auto table = shell::AssetTable::read_folder(folder);
        if (!table) {
            std::cerr << "lorvanel: LORVANEL_UI_DIR: " << table.error() << '\n';
            throw std::runtime_error(table.error());
        }
        return std::move(*table);
    }
#endif
    return shell::AssetTable(embedded_assets());
}

}  // namespace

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
    context.assets = front_end_assets();
    return context;
}

}  // namespace lorvanel::context
