// Placeholder until the monitor lands.
#include "lorvanel/app/cdp_monitor.hpp"

namespace lorvanel::app {

void start_cdp_monitor(std::shared_ptr<AppHandle>) {}

}  // namespace lorvanel::app
