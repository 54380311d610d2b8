/*
 * Constructs the shared app state, each part starting from the given port and applied theme, and
 * reads its guarded values.
 */
#include "lorvanel/app/settings.hpp"

#include "lorvanel/app/theme_changes.hpp"
#include "lorvanel/core/inject.hpp"

namespace lorvanel::app {

AppState::AppState(std::uint16_t port, std::optional<std::string> applied_theme)
    : status(starting_cdp_status(port)),
      cdp_port(port),
      applied_theme(std::move(applied_theme)),
      theme_changes(std::make_shared<ThemeChanges>()),
      early_scripts(std::make_shared<core::EarlyScriptRegistry>()) {}

CdpServerStatus starting_cdp_status(std::uint16_t port) {
    CdpServerStatus status;
    status.port = port;
    status.message = "Starting CDP monitor…";
    return status;
}

std::uint16_t current_cdp_port(const AppState& state) {
    // The readers pass get_or a fallback built from the default port or an empty theme.
    return state.cdp_port.get_or(kDefaultCdpPort);
}

CdpServerStatus current_cdp_status(const AppState& state) {
    return state.status.get_or(starting_cdp_status(kDefaultCdpPort));
}

std::optional<std::string> current_applied_theme(const AppState& state) {
    return state.applied_theme.get_or(std::nullopt);
}

}  // namespace lorvanel::app
