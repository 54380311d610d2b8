#pragma once
// The process's async runtime: one io_context run by a pool of worker threads, plus a
// separate pool for blocking calls (curl transfers, host tools) so that a blocked call never
// starves the monitor or a DevTools reader.
//
// Every asynchronous operation of the system is a coroutine returning
// `boost::asio::awaitable<T>`. Each task runs on a strand of its own, so the steps of one task
// (and the branches of `with_timeout` inside it) never run in parallel; different tasks do.
//
//     auto targets = block_on(list_page_targets(port, 1200));     // from plain code
//     spawn(run_monitor(state));                                   // a detached task
//     auto reply = co_await with_timeout(receiver.receive(), 5s);  // inside a coroutine
//
// The runtime starts on first use with the default sizes; `start_runtime` picks other sizes
// when it is called before that. `stop_runtime` is for the end of the process.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace lorvanel::core {

struct RuntimeOptions {
    /// Threads that run the io_context; 0 means the number of cores, at least 4.
    std::size_t worker_threads = 0;
    /// Threads of the blocking pool; 0 means 16.
    std::size_t blocking_threads = 0;
};

/// Starts the runtime. Does nothing (and returns false) when it is already running.
bool start_runtime(RuntimeOptions options = {});

/// Stops the runtime and joins its threads; unfinished tasks are destroyed, a blocking call
/// is waited for. Executors taken before stay dead after a later start. Never call it from a
/// runtime thread.
void stop_runtime();

/// A new strand on the runtime's io_context: the executor of one task.
boost::asio::any_io_executor task_executor();

/// True on a thread of the io_context pool (where `block_on` must not be called).
bool on_runtime_thread();

namespace detail {
boost::asio::any_io_executor channel_executor();
boost::asio::any_io_executor blocking_executor();
void report_abnormal_end(std::exception_ptr error);
std::string describe_exception(std::exception_ptr error);
[[noreturn]] void block_on_from_runtime_thread();
}  // namespace detail

/// Runs `task` as a task of its own. Nothing waits for it; an exception that escapes it is
/// logged as an ERROR event ("task ended abnormally") and otherwise dropped.
template <class T>
void spawn(boost::asio::awaitable<T> task) {
    auto guarded = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            detail::report_abnormal_end(std::current_exception());
        }
    };
    boost::asio::co_spawn(task_executor(), guarded(std::move(task)), boost::asio::detached);
}

/// Waits for `duration`. Ends early, without an error, when the task's wait is cancelled
/// (for example by `with_timeout` once the other side has finished).
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

/// The error side of `with_timeout`.
struct TimedOut {};

namespace detail {
// An awaitable's value or exception, so that `||` does not pass over an exception while
// it waits for the sleeper.
template <class T>
struct Captured {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <class T>
boost::asio::awaitable<Captured<T>> capture(boost::asio::awaitable<T> operation) {
    Captured<T> captured;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            captured.value.emplace();
        } else {
            captured.value.emplace(co_await std::move(operation));
        }
    } catch (...) {
        captured.error = std::current_exception();
    }
    co_return captured;
}
}  // namespace detail

/// Runs `operation` beside a sleep of `limit`; whichever ends first cancels the other.
/// `operation` itself needs no timeout code, but its waits must honour cancellation (timers,
/// sockets, channels do; `run_blocking` does not, so the limit cannot cut a blocking call).
/// An exception of `operation` passes through.
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto guarded = detail::capture(std::move(operation));
    auto sleeper = sleep_for(limit);
    auto race = std::move(guarded) || std::move(sleeper);
    auto outcome = co_await std::move(race);
    if (outcome.index() != 0) co_return std::unexpected(TimedOut{});
    auto& captured = std::get<0>(outcome);
    if (captured.error) std::rethrow_exception(captured.error);
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<void, TimedOut>{};
    } else {
        co_return std::move(*captured.value);
    }
}

/// One-shot reply slot: one value travels from a `ReplySender` to its `ReplyReceiver`.
/// Both ends may live on different tasks and threads.
template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

namespace detail {
template <class T>
using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
}  // namespace detail

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot();

template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    /// A sender dropped without sending tells the receiver that no value will come.
    ~ReplySender() { close(); }

    /// Delivers `value`; a second send, or one after the receiver has stopped waiting, has
    /// no effect.
    void send(T value) {
        if (!channel_) return;
        channel_->try_send(boost::system::error_code{}, std::move(value));
        channel_.reset();
    }

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
    explicit ReplySender(std::shared_ptr<detail::ReplyChannel<T>> channel)
        : channel_(std::move(channel)) {}
    void close() {
        if (channel_) channel_->close();
        channel_.reset();
    }
    std::shared_ptr<detail::ReplyChannel<T>> channel_;
};

template <class T>
class ReplyReceiver {
  public:
    /// The value, or nullopt when the sender was dropped without one. Await it once; the
    /// wait honours cancellation (and then also gives nullopt).
    boost::asio::awaitable<std::optional<T>> receive() {
        auto channel = channel_;
        auto [error, value] =
            co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyChannel<T>> channel)
        : channel_(std::move(channel)) {}
    std::shared_ptr<detail::ReplyChannel<T>> channel_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    auto channel = std::make_shared<detail::ReplyChannel<T>>(detail::channel_executor(), 1);
    return {ReplySender<T>(channel), ReplyReceiver<T>(channel)};
}

/// A mutex for tasks: a task that waits for it yields its thread instead of blocking it.
/// Waiters get it in the order they asked. Never hold it across a wait for something that
/// needs the same mutex.
class AsyncMutex {
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  public:
    /// Holding the lock; unlocks when dropped.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : channel_(std::move(other.channel_)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (channel_) channel_->try_receive([](boost::system::error_code) {});
        }

      private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
        std::shared_ptr<Channel> channel_;
    };

    AsyncMutex() : channel_(std::make_shared<Channel>(detail::channel_executor(), 1)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits for the lock. Throws boost::system::system_error only when the wait is
    /// cancelled.
    boost::asio::awaitable<Guard> lock() {
        auto channel = channel_;
        // The one buffer slot is the lock: a send succeeds while it is free. Taking a free
        // lock does not suspend the task.
        if (channel->try_send(boost::system::error_code{})) co_return Guard(std::move(channel));
        auto [error] = co_await channel->async_send(
            boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) throw boost::system::system_error(error);
        co_return Guard(std::move(channel));
    }

  private:
    std::shared_ptr<Channel> channel_;
};

/// A task that ended with an exception instead of a value.
struct TaskFailure {
    std::string message;
};

template <class T>
using TaskOutcome = std::expected<T, TaskFailure>;

/// Tasks whose outcomes are awaited in the order in which they finish. Use a set from one
/// task. Dropping the set leaves its unfinished tasks running; their outcomes are lost.
template <class T>
class TaskSet {
  public:
    TaskSet()
        : channel_(std::make_shared<Channel>(detail::channel_executor(),
                                             std::numeric_limits<std::size_t>::max())) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { channel_->close(); }

    /// Starts `task` as a task of its own.
    void spawn(boost::asio::awaitable<T> task) {
        ++outstanding_;
        boost::asio::co_spawn(task_executor(), run(std::move(task), channel_),
                              boost::asio::detached);
    }

    /// Tasks started and not yet taken by `next`.
    std::size_t size() const { return outstanding_; }

    /// The outcome of the next task to finish; nullopt when no task is left.
    boost::asio::awaitable<std::optional<TaskOutcome<T>>> next() {
        if (outstanding_ == 0) co_return std::nullopt;
        auto channel = channel_;
        auto [error, outcome] =
            co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) co_return std::nullopt;
        --outstanding_;
        co_return std::optional<TaskOutcome<T>>(std::move(outcome));
    }

  private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       TaskOutcome<T>)>;

    static boost::asio::awaitable<void> run(boost::asio::awaitable<T> task,
                                            std::shared_ptr<Channel> channel) {
        std::optional<TaskOutcome<T>> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome.emplace();
            } else {
                outcome.emplace(co_await std::move(task));
            }
        } catch (...) {
            outcome.emplace(
                std::unexpected(TaskFailure{detail::describe_exception(std::current_exception())}));
        }
        channel->try_send(boost::system::error_code{}, std::move(*outcome));
    }

    std::shared_ptr<Channel> channel_;
    std::size_t outstanding_ = 0;
};

/// Runs the blocking call `fn` on the blocking pool and resumes the calling task when it
/// ends, with its value or its exception. The call cannot be cancelled.
namespace detail {
// Runs `fn` on the blocking pool, then `handler` on the caller's executor with
// (exception, value) or (exception).
template <class F, class Handler>
void post_blocking(F fn, Handler handler, boost::asio::any_io_executor caller) {
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F&>;
    auto work = asio::make_work_guard(caller);
    asio::post(blocking_executor(), [fn = std::move(fn), work = std::move(work),
                                     handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        if constexpr (std::is_void_v<R>) {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(work.get_executor(), [handler = std::move(handler), error]() mutable {
                std::move(handler)(error);
            });
        } else {
            std::optional<R> result;
            try {
                result.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(work.get_executor(),
                       [handler = std::move(handler), error, result = std::move(result)]() mutable {
                           std::move(handler)(error, std::move(result));
                       });
        }
    });
}
}  // namespace detail

/// Runs the blocking call `fn` on the blocking pool and resumes the calling task when it
/// ends, with its value or its exception. The call cannot be cancelled.
template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    namespace asio = boost::asio;
    auto caller = co_await asio::this_coro::executor;
    // Initiation and operation are named: g++ 12 mishandles temporaries inside co_await.
    auto initiate = [&fn, &caller](auto handler) {
        detail::post_blocking(std::move(fn), std::move(handler), caller);
    };
    if constexpr (std::is_void_v<R>) {
        auto operation =
            asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
                std::move(initiate), asio::use_awaitable);
        co_await std::move(operation);
    } else {
        auto operation = asio::async_initiate<const asio::use_awaitable_t<>,
                                              void(std::exception_ptr, std::optional<R>)>(
            std::move(initiate), asio::use_awaitable);
        auto value = co_await std::move(operation);
        co_return std::move(*value);
    }
}

/// Runs `task` on the runtime as a task of its own and waits for it on the calling thread;
/// returns its value or rethrows its exception. For plain code (main, tests, tools); calling
/// it on a runtime thread aborts the process.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
    if (on_runtime_thread()) detail::block_on_from_runtime_thread();
    std::promise<T> promise;
    auto future = promise.get_future();
    auto run = [](boost::asio::awaitable<T> inner,
                  std::promise<T> done) -> boost::asio::awaitable<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                done.set_value();
            } else {
                done.set_value(co_await std::move(inner));
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    };
    boost::asio::co_spawn(task_executor(), run(std::move(task), std::move(promise)),
                          boost::asio::detached);
    return future.get();
}

}  // namespace lorvanel::core
