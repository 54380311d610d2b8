#pragma once
// The process's async runtime: one io_context run by a pool of worker threads, plus two
// pools for calls that block: one for blocking work (library files, host tools) and one of
// its own for network transfers (the HTTP client's), which also caps how many transfers run
// at once and queues the rest. So a stalled download never starves the monitor, a DevTools
// reader or a library call, and a burst of downloads never holds up local work.
//
// Every asynchronous operation of the system is a coroutine returning
// `boost::asio::awaitable<T>`. Each task runs on a strand of its own, so the steps of one task
// (and the branches of `with_timeout` inside it) never run in parallel; different tasks do.
//
//     auto targets = block_on(list_page_targets(port, 1200));     // from plain code
//     spawn(run_monitor(state), kLogTarget);                       // a detached task
//     auto reply = co_await with_timeout(receiver.receive(), 5s);  // inside a coroutine
//
// The runtime starts on first use with the default sizes; `start_runtime` picks other sizes
// when it is called before that. `stop_runtime` is for the end of the process.
//
// g++ 12 mishandles some temporaries inside a co_await expression (a string literal passed
// to a coroutine taking std::string_view, a lambda holding an executor): bind such arguments
// and the awaitable itself to named variables first.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace lorvanel::core {

struct RuntimeOptions {
    /// Threads that run the io_context; 0 means the number of cores, at least 4.
    std::size_t worker_threads = 0;
    /// Threads of the blocking pool at most; 0 means 16.
    std::size_t blocking_threads = 0;
    /// Threads of the transfer pool at most, the most transfers that run at once; 0 means
    /// `kDefaultTransferThreads`. Later transfers wait in line.
    std::size_t transfer_threads = 0;
};

/// The transfer pool's size unless `start_runtime` picks another: transfers at once. A
/// catalog fetches its previews all at once, so the pool is sized for a burst of them:
/// fewer threads made a catalog of 100 previews wait for seven rounds of its server's
/// answers. The pools start their threads as calls need them, so a pool that is never
/// that busy never has that many; an idle thread costs only its stack.
inline constexpr std::size_t kDefaultTransferThreads = 64;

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

/// How many threads run the runtime's io_context (starting the runtime when it is not
/// running).
std::size_t runtime_worker_threads();

/// Runs `task` as a task of its own. Nothing waits for it; an exception that escapes it is
/// logged as an ERROR event ("task ended abnormally", field "error") under `log_target`, the
/// spawner's own module's target (`lorvanel_app_lib::commands`, ...), and otherwise dropped.
template <class T>
void spawn(boost::asio::awaitable<T> task, std::string_view log_target);

/// What an exception says: its `what()`, or "unknown exception" for one that is not a
/// `std::exception`.
std::string describe_exception(std::exception_ptr error);

/// Runs `task` on the runtime as a task of its own and waits for it on the calling thread;
/// returns its value or rethrows its exception. For plain code (main, tests, tools); calling
/// it on a runtime thread aborts the process.
template <class T>
T block_on(boost::asio::awaitable<T> task);

/// Waits for `duration`. Ends early, without an error, when the task's wait is cancelled
/// (for example by `with_timeout` once the other side has finished).
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

/// The error side of `with_timeout`.
struct TimedOut {};

/// Runs `operation` beside a sleep of `limit`; whichever ends first cancels the other.
/// `operation` itself needs no timeout code, but its waits must honour cancellation (timers,
/// sockets, channels do; `run_blocking` does not, so the limit cannot cut a blocking call).
/// An exception of `operation` passes through.
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit);

/// Runs the blocking call `fn` on the blocking pool and resumes the calling task when it
/// ends, with its value or its exception. The call cannot be cancelled.
template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>>;

/// The same on the transfer pool: for the network transfers of the HTTP client only, so that
/// they wait for each other and for nothing else.
template <class F>
auto run_transfer(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>>;

// ---- one-shot reply slot ----

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

/// A slot that carries one value from a sender to its receiver, across tasks and threads.
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot();

namespace detail {
template <class T>
using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
}  // namespace detail

template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    /// A sender dropped without sending tells the receiver that no value will come.
    ~ReplySender();

    /// Delivers `value`; a second send, or one after the receiver has stopped waiting, has
    /// no effect.
    void send(T value);

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
    explicit ReplySender(std::shared_ptr<detail::ReplyChannel<T>> channel);
    void close();
    std::shared_ptr<detail::ReplyChannel<T>> channel_;
};

template <class T>
class ReplyReceiver {
  public:
    /// The value, or nullopt when the sender was dropped without one. Await it once; the
    /// wait honours cancellation (and then also gives nullopt).
    boost::asio::awaitable<std::optional<T>> receive();

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyChannel<T>> channel);
    std::shared_ptr<detail::ReplyChannel<T>> channel_;
};

// ---- task sets ----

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
    TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    /// Starts `task` as a task of its own.
    void spawn(boost::asio::awaitable<T> task);
    /// Tasks started and not yet taken by `next`.
    std::size_t size() const { return outstanding_; }
    /// The outcome of the next task to finish; nullopt when no task is left.
    boost::asio::awaitable<std::optional<TaskOutcome<T>>> next();

  private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       TaskOutcome<T>)>;
    static boost::asio::awaitable<void> run(boost::asio::awaitable<T> task,
                                            std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> channel_;
    std::size_t outstanding_ = 0;
};

// ---- asynchronous mutex ----

/// A mutex for tasks: a task that waits for it yields its thread instead of blocking it.
/// Waiters get it in the order they asked; a free lock is taken without suspending. Never
/// hold it across a wait for something that needs the same mutex.
class AsyncMutex {
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  public:
    /// Holding the lock; unlocks when dropped.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : channel_(std::move(other.channel_)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

      private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
        std::shared_ptr<Channel> channel_;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits for the lock. Throws boost::system::system_error only when the wait is
    /// cancelled.
    boost::asio::awaitable<Guard> lock();

    /// The lock when it is free now, else nothing; never waits.
    std::optional<Guard> try_lock();

  private:
    std::shared_ptr<Channel> channel_;
};

}  // namespace lorvanel::core

#include "lorvanel/core/detail/runtime.hpp"
