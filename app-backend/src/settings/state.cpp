#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {

CdpServerStatus starting_cdp_status(std::uint16_t port) {
    CdpServerStatus status;
    status.port = port;
    status.message = "Starting CDP monitor…";
    return status;
}

std::uint16_t current_cdp_port(const AppState& state) {
    return state.cdp_port.get_or(kDefaultCdpPort);
}

CdpServerStatus current_cdp_status(const AppState& state) {
    return state.status.get_or(starting_cdp_status(kDefaultCdpPort));
}

}  // namespace lorvanel::app
