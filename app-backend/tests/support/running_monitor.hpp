#pragma once
// The DevTools monitor's loop running on the runtime for the life of a guard.

#include <future>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "lorvanel/app/app_handle.hpp"

namespace lorvanel::app::testing {

/// Starts `run_cdp_monitor` as a task of its own; the guard's end cancels the task and waits
/// until it has ended.
class RunningMonitor {
  public:
    explicit RunningMonitor(std::shared_ptr<AppHandle> app);
    ~RunningMonitor();
    RunningMonitor(const RunningMonitor&) = delete;
    RunningMonitor& operator=(const RunningMonitor&) = delete;

  private:
    boost::asio::any_io_executor executor_;
    boost::asio::cancellation_signal signal_;
    std::promise<void> ended_;
};

}  // namespace lorvanel::app::testing
