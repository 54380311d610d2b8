/*
 * Runs the DevTools monitor loop as a spawned task whose completion fulfils a promise, so the
 * guard's destructor can cancel the task and block until it has ended.
 */
#include "support/running_monitor.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "lorvanel/app/cdp_monitor.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app::testing {

namespace asio = boost::asio;

RunningMonitor::RunningMonitor(std::shared_ptr<AppHandle> app) : executor_(core::task_executor()) {
    asio::co_spawn(executor_, run_cdp_monitor(std::move(app)),
                   asio::bind_cancellation_slot(
                       signal_.slot(), [this](std::exception_ptr) { ended_.set_value(); }));
}

RunningMonitor::~RunningMonitor() {
    // The cancellation is emitted from a task posted to the executor, not from the destroying
    // thread.
    asio::post(executor_, [this] { signal_.emit(asio::cancellation_type::terminal); });
    ended_.get_future().wait();
}

}  // namespace lorvanel::app::testing
