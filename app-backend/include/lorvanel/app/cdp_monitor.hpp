#pragma once
// The DevTools monitor: probes the host's DevTools port every two seconds, keeps the
// result in the managed state and announces it to the page as "cdp-status".

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {

class AppHandle;

/// Starts the monitor loop as a task of its own and returns at once; it runs for the
/// life of the process.
void start_cdp_monitor(std::shared_ptr<AppHandle> app);

/// Probe, pause 2 s, probe again: the time between probes is the probe's own duration
/// plus the pause. Runs until its task is cancelled (in the application, never).
boost::asio::awaitable<void> run_cdp_monitor(std::shared_ptr<AppHandle> app);

/// One probe of the current port (9335 without a managed state) with a 1200 ms budget:
/// replaces the whole status record and emits "cdp-status" with it, whether or not the
/// record could be stored. Holds no lock across a wait.
boost::asio::awaitable<void> probe_cdp_status(std::shared_ptr<AppHandle> app);

/// Compact JSON, keys in this order: connected, port, targetCount, targets (each with id,
/// title, url), message.
std::string write_cdp_status_json(const CdpServerStatus& status);

std::vector<CdpTargetInfo> clone_target_infos(const std::vector<CdpTargetInfo>& list);

}  // namespace lorvanel::app
