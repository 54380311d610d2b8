/*
 * Template bodies for the runtime: detached tasks whose failures are reported, waiting on a task
 * from a thread outside the runtime, racing an awaitable against a sleep, running plain functions
 * on claimed pool threads, and three primitives built on a shared Boost.Asio channel (a one-shot
 * reply slot, a task set and an async mutex). Each primitive holds its channel through a
 * shared_ptr and copies it before awaiting, so a pending receive or send keeps the channel alive
 * even if its owner goes away meanwhile.
 */
#pragma once
// Bodies of runtime.hpp's templates. Include runtime.hpp, not this file.

#include "lorvanel/core/runtime.hpp"

#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

namespace lorvanel::core {

namespace detail {
class GrowingPool;

/// One call's place on a pool: while it lives, the call counts as one of the pool's busy
/// threads, so that the next call finds a thread started for it when every started one is
/// busy (up to the pool's size).
class PoolClaim {
  public:
    explicit PoolClaim(GrowingPool& pool);
    // Nulling the source's pointer means only the moved-to claim releases the pool thread in its
    // destructor.
    PoolClaim(PoolClaim&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    PoolClaim& operator=(PoolClaim&&) = delete;
    ~PoolClaim();

    boost::asio::any_io_executor executor() const;

  private:
    GrowingPool* pool_;
};

boost::asio::any_io_executor channel_executor();
PoolClaim claim_blocking_thread();
PoolClaim claim_transfer_thread();
void report_abnormal_end(std::exception_ptr error, std::string_view log_target);
[[noreturn]] void block_on_from_runtime_thread();

// Awaiting with this yields the error code as a tuple element instead of throwing, so a closed
// channel can be answered with nullopt.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
}  // namespace detail

template <class T>
void spawn(boost::asio::awaitable<T> task, std::string_view log_target) {
    // Any exception from the task is caught here and handed to report_abnormal_end, so a detached
    // task never ends without the failure being reported.
    auto guarded = [](boost::asio::awaitable<T> inner,
                      std::string target) -> boost::asio::awaitable<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            detail::report_abnormal_end(std::current_exception(), target);
        }
    };
    // The target is copied into a std::string because the coroutine runs after this call returns,
    // when the caller's view may be gone.
    boost::asio::co_spawn(task_executor(), guarded(std::move(task), std::string(log_target)),
                          boost::asio::detached);
}

template <class T>
T block_on(boost::asio::awaitable<T> task) {
    // Blocking here would make a runtime thread wait on a future that the runtime's own threads
    // must complete, so this case goes to the no-return handler instead.
    if (on_runtime_thread()) detail::block_on_from_runtime_thread();
    auto done = boost::asio::co_spawn(task_executor(), std::move(task), boost::asio::use_future);
    return done.get();
}

namespace detail {
// An awaitable's value or exception, so that `||` does not pass over an exception while
// it waits for the sleeper.
template <class T>
struct Captured {
    // monostate stands in for void, so one optional type records completion for both kinds of
    // operation.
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
        // Storing the exception lets the awaitable complete normally, so the race sees it as the
        // operation's finish.
        captured.error = std::current_exception();
    }
    co_return captured;
}
}  // namespace detail

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto guarded = detail::capture(std::move(operation));
    auto sleeper = sleep_for(limit);
    auto race = std::move(guarded) || std::move(sleeper);
    auto outcome = co_await std::move(race);
    // Index 1 is the sleeper's alternative: the limit passed before the operation ended.
    if (outcome.index() != 0) co_return std::unexpected(TimedOut{});
    auto& captured = std::get<0>(outcome);
    if (captured.error) std::rethrow_exception(captured.error);
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<void, TimedOut>{};
    } else {
        co_return std::move(*captured.value);
    }
}

namespace detail {
// A task of its own on the claimed pool; the caller resumes on its own strand. Nothing in
// the call awaits, so a cancellation cannot cut it short. The claim ends with the call.
template <class F>
auto run_on_pool(PoolClaim claim, F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto pool = claim.executor();
    auto call = [fn = std::move(fn),
                 claim = std::move(claim)]() mutable -> boost::asio::awaitable<R> {
        // Moving the claim into a local of the body ties its release to the end of fn's call,
        // whether fn returns or throws.
        const PoolClaim held = std::move(claim);
        co_return fn();
    };
    auto running = boost::asio::co_spawn(pool, std::move(call), boost::asio::use_awaitable);
    co_return co_await std::move(running);
}
}  // namespace detail

template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return detail::run_on_pool(detail::claim_blocking_thread(), std::move(fn));
}

template <class F>
auto run_transfer(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return detail::run_on_pool(detail::claim_transfer_thread(), std::move(fn));
}

// ---- reply slot ----

template <class T>
ReplySender<T>& ReplySender<T>::operator=(ReplySender&& other) noexcept {
    // The self-move check keeps close() from shutting the channel this object would go on holding.
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

template <class T>
ReplySender<T>::~ReplySender() {
    close();
}

template <class T>
void ReplySender<T>::send(T value) {
    if (!channel_) return;
    // The slot's capacity of one means this single try_send fits the buffer and never waits; the
    // reset makes any later send or close do nothing.
    channel_->try_send(boost::system::error_code{}, std::move(value));
    channel_.reset();
}

template <class T>
ReplySender<T>::ReplySender(std::shared_ptr<detail::ReplyChannel<T>> channel)
    : channel_(std::move(channel)) {}

template <class T>
void ReplySender<T>::close() {
    // Closing the channel without a value makes the receiver's async_receive end with an error,
    // which receive() turns into nullopt.
    if (channel_) channel_->close();
    channel_.reset();
}

template <class T>
ReplyReceiver<T>::ReplyReceiver(std::shared_ptr<detail::ReplyChannel<T>> channel)
    : channel_(std::move(channel)) {}

template <class T>
boost::asio::awaitable<std::optional<T>> ReplyReceiver<T>::receive() {
    // The copy keeps the channel alive across the suspension, even if this receiver is moved from
    // or destroyed.
    auto channel = channel_;
    auto [error, value] = co_await channel->async_receive(detail::use_tuple);
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
}

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    // Capacity 1 holds exactly the one reply.
    auto channel = std::make_shared<detail::ReplyChannel<T>>(detail::channel_executor(), 1);
    return {ReplySender<T>(channel), ReplyReceiver<T>(channel)};
}

// ---- task set ----

template <class T>
TaskSet<T>::TaskSet()
    : channel_(std::make_shared<Channel>(detail::channel_executor(),
                                         std::numeric_limits<std::size_t>::max())) {}

template <class T>
TaskSet<T>::~TaskSet() {
    // Closing the channel makes a pending next() end with an error and so return nullopt.
    channel_->close();
}

template <class T>
void TaskSet<T>::spawn(boost::asio::awaitable<T> task) {
    // The count goes up before the task starts, so next() waits for this task even if it has not
    // finished yet; next() returns nullopt at once when the count is zero.
    ++outstanding_;
    boost::asio::co_spawn(task_executor(), run(std::move(task), channel_), boost::asio::detached);
}

template <class T>
boost::asio::awaitable<std::optional<TaskOutcome<T>>> TaskSet<T>::next() {
    if (outstanding_ == 0) co_return std::nullopt;
    auto channel = channel_;
    auto [error, outcome] = co_await channel->async_receive(detail::use_tuple);
    if (error) co_return std::nullopt;
    --outstanding_;
    co_return std::optional<TaskOutcome<T>>(std::move(outcome));
}

template <class T>
boost::asio::awaitable<void> TaskSet<T>::run(boost::asio::awaitable<T> task,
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
        // A thrown exception becomes a TaskFailure outcome, so next() reports it like any other
        // result.
        outcome.emplace(std::unexpected(TaskFailure{describe_exception(std::current_exception())}));
    }
    channel->try_send(boost::system::error_code{}, std::move(*outcome));
}

// ---- asynchronous mutex ----

inline AsyncMutex::Guard::~Guard() {
    // Taking the buffered value frees the slot, which lets one waiting async_send in lock()
    // complete.
    if (channel_) channel_->try_receive([](boost::system::error_code) {});
}

inline AsyncMutex::AsyncMutex()
    : channel_(std::make_shared<Channel>(detail::channel_executor(), 1)) {}

inline boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto channel = channel_;
    // The one buffer slot is the lock: a send succeeds while it is free.
    if (channel->try_send(boost::system::error_code{})) co_return Guard(std::move(channel));
    // With the slot taken, the send waits until the holder's Guard empties the buffer.
    auto [error] = co_await channel->async_send(boost::system::error_code{}, detail::use_tuple);
    // An error here means the send did not complete, so no lock was taken; it is thrown as
    // system_error.
    if (error) throw boost::system::system_error(error);
    co_return Guard(std::move(channel));
}

inline std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    // try_lock never waits: if the slot is taken, it answers nullopt.
    if (channel_->try_send(boost::system::error_code{})) return Guard(channel_);
    return std::nullopt;
}

}  // namespace lorvanel::core
