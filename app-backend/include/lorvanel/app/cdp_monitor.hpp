#pragma once
// The DevTools monitor: probes the host's DevTools port every two seconds, keeps the
// result in the managed state and announces it to the page as "cdp-status".

#include <memory>

namespace lorvanel::app {

class AppHandle;

/// Starts the monitor loop as a task of its own and returns at once; it runs for the
/// life of the process.
void start_cdp_monitor(std::shared_ptr<AppHandle> app);

}  // namespace lorvanel::app
