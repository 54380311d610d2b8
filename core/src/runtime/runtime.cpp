#include "lorvanel/core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "lorvanel/core/log.hpp"

namespace lorvanel::core {
namespace {

namespace asio = boost::asio;

thread_local bool this_thread_runs_io = false;

class Runtime {
  public:
    explicit Runtime(const RuntimeOptions& options)
        : work_(asio::make_work_guard(io_)),
          blocking_(blocking_size(options)),
          transfers_(transfer_size(options)) {
        const std::size_t workers = worker_count(options);
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            threads_.emplace_back([this] {
                this_thread_runs_io = true;
                io_.run();
            });
        }
    }

    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
        blocking_.stop();
        transfers_.stop();
        blocking_.join();
        transfers_.join();
    }

    asio::io_context& io() { return io_; }
    std::size_t workers() const { return threads_.size(); }
    asio::thread_pool& blocking() { return blocking_; }
    asio::thread_pool& transfers() { return transfers_; }

  private:
    static std::size_t worker_count(const RuntimeOptions& options) {
        if (options.worker_threads != 0) return options.worker_threads;
        return std::max<std::size_t>(4, std::thread::hardware_concurrency());
    }
    static std::size_t blocking_size(const RuntimeOptions& options) {
        return options.blocking_threads != 0 ? options.blocking_threads : 16;
    }
    static std::size_t transfer_size(const RuntimeOptions& options) {
        return options.transfer_threads != 0 ? options.transfer_threads : kDefaultTransferThreads;
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    // Its threads are the cap on transfers at once; its queue holds the transfers beyond it.
    asio::thread_pool transfers_;
    std::vector<std::thread> threads_;
};

std::mutex runtime_mutex;
std::unique_ptr<Runtime> runtime_instance;

// The runtime outlives every caller that took an executor while it ran: it is only replaced
// by `stop_runtime`, which the process calls at its end.
Runtime& current() {
    std::lock_guard lock(runtime_mutex);
    if (!runtime_instance) runtime_instance = std::make_unique<Runtime>(RuntimeOptions{});
    return *runtime_instance;
}

}  // namespace

bool start_runtime(RuntimeOptions options) {
    std::lock_guard lock(runtime_mutex);
    if (runtime_instance) return false;
    runtime_instance = std::make_unique<Runtime>(options);
    return true;
}

void stop_runtime() {
    std::unique_ptr<Runtime> stopping;
    {
        std::lock_guard lock(runtime_mutex);
        stopping = std::move(runtime_instance);
    }
    stopping.reset();
}

asio::any_io_executor task_executor() {
    return asio::make_strand(current().io());
}

bool on_runtime_thread() {
    return this_thread_runs_io;
}

std::size_t runtime_worker_threads() {
    return current().workers();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(detail::use_tuple);
}

namespace detail {

asio::any_io_executor channel_executor() {
    return current().io().get_executor();
}

asio::any_io_executor blocking_executor() {
    return current().blocking().get_executor();
}

asio::any_io_executor transfer_executor() {
    return current().transfers().get_executor();
}

void report_abnormal_end(std::exception_ptr error, std::string_view log_target) {
    log::error(log_target, "task ended abnormally", {{"error", describe_exception(error)}});
}

void block_on_from_runtime_thread() {
    std::fputs("lorvanel: block_on called on a runtime thread\n", stderr);
    std::abort();
}

}  // namespace detail

std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace lorvanel::core
