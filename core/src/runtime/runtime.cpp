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
#include <boost/system/system_error.hpp>

#include "lorvanel/core/log.hpp"

namespace lorvanel::core {
namespace {

namespace asio = boost::asio;

thread_local bool this_thread_runs_io = false;

}  // namespace

namespace detail {

// Threads for calls that block, started as the calls need them and kept for later ones, up
// to `size`: a start-up makes only the few it uses, rather than every pool's whole size at
// once while the window is being shown. Calls beyond `size` wait in the queue.
class GrowingPool {
  public:
    explicit GrowingPool(std::size_t size) : size_(size), work_(asio::make_work_guard(io_)) {}
    ~GrowingPool() { stop(); }
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    void claim() {
        std::lock_guard lock(mutex_);
        ++busy_;
        if (busy_ > threads_.size() && threads_.size() < size_ && !stopped_) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    void release() {
        std::lock_guard lock(mutex_);
        --busy_;
    }
    asio::any_io_executor executor() { return io_.get_executor(); }

    /// Unfinished calls are dropped; one that is running is waited for.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            threads.swap(threads_);
        }
        work_.reset();
        io_.stop();
        for (auto& thread : threads) thread.join();
    }

  private:
    const std::size_t size_;
    // Declared before the io_context: the calls it still holds release their claims when
    // it is destroyed.
    std::mutex mutex_;
    std::size_t busy_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
};

PoolClaim::PoolClaim(GrowingPool& pool) : pool_(&pool) {
    pool.claim();
}

PoolClaim::~PoolClaim() {
    if (pool_) pool_->release();
}

asio::any_io_executor PoolClaim::executor() const {
    return pool_->executor();
}

}  // namespace detail

namespace {

using detail::GrowingPool;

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
    }

    asio::io_context& io() { return io_; }
    std::size_t workers() const { return threads_.size(); }
    GrowingPool& blocking() { return blocking_; }
    GrowingPool& transfers() { return transfers_; }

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
    GrowingPool blocking_;
    // Its size is the cap on transfers at once; its queue holds the transfers beyond it.
    GrowingPool transfers_;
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

PoolClaim claim_blocking_thread() {
    return PoolClaim(current().blocking());
}

PoolClaim claim_transfer_thread() {
    return PoolClaim(current().transfers());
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
