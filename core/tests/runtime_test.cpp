/*
 * Tests for the core async runtime. `block_on` runs an awaitable from a plain thread and returns
 * its value or rethrows, while tasks run on the runtime's worker threads. The cases cover
 * `with_timeout`, one-value reply slots and `TaskSet`, which yields outcomes as tasks finish. They
 * also cover `run_blocking`, which runs plain functions on a separate pool and resumes on a
 * worker, `spawn`, which logs escaped exceptions under a required target, and `AsyncMutex`. One
 * test restarts the runtime with a pool of three blocking threads.
 */
#include "lorvanel/core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/core/log.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using lorvanel::core::block_on;
using lorvanel::core::make_reply_slot;
using lorvanel::core::ReplyReceiver;
using lorvanel::core::ReplySender;
using lorvanel::core::run_blocking;
using lorvanel::core::sleep_for;
using lorvanel::core::TaskSet;

// The log target handed to each `spawn`; the static_assert below shows that spawn requires one.
constexpr std::string_view kTestTarget = "runtime_test";
using lorvanel::core::with_timeout;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;

awaitable<int> answer() {
    co_return 42;
}

awaitable<int> answer_after(std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    co_return 7;
}

// The zero sleep makes the throw happen after a resume rather than on the coroutine's first run.
awaitable<void> throw_runtime_error(std::string text) {
    co_await sleep_for(0ms);
    throw std::runtime_error(text);
}

TEST(Runtime, BlockOnReturnsTheValueAndRethrows) {
    EXPECT_EQ(block_on(answer()), 42);
    bool ran = false;
    block_on([](bool& flag) -> awaitable<void> {
        co_await sleep_for(1ms);
        flag = true;
    }(ran));
    EXPECT_TRUE(ran);
    EXPECT_THROW(block_on(throw_runtime_error("boom")), std::runtime_error);
    // The test thread itself is not a runtime thread; only the tasks run on one.
    EXPECT_FALSE(lorvanel::core::on_runtime_thread());
}

TEST(Runtime, TasksRunOnTheWorkerPool) {
    EXPECT_TRUE(
        block_on([]() -> awaitable<bool> { co_return lorvanel::core::on_runtime_thread(); }()));
}

TEST(Runtime, WithTimeoutGivesTheValueWhenTheOperationWins) {
    auto outcome = block_on([]() -> awaitable<std::expected<int, lorvanel::core::TimedOut>> {
        // The 1 ms operation finishes long before the 60 s limit, so the value 7 comes through.
        co_return co_await with_timeout(answer_after(1ms), 60s);
    }());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 7);
}

TEST(Runtime, WithTimeoutCancelsASlowOperation) {
    // The operation would sleep for a minute; the timeout must cut it off.
    auto outcome = block_on([]() -> awaitable<std::expected<int, lorvanel::core::TimedOut>> {
        // An empty result is the `TimedOut` case; the minute-long sleep must not hold up
        // `block_on`.
        co_return co_await with_timeout(answer_after(60s), 5ms);
    }());
    EXPECT_FALSE(outcome.has_value());

    auto void_outcome = block_on([]() -> awaitable<bool> {
        // Same check for an awaitable with no value, which gives an empty result as well.
        auto slow = sleep_for(60s);
        auto result = co_await with_timeout(std::move(slow), 5ms);
        co_return result.has_value();
    }());
    EXPECT_FALSE(void_outcome);
}

TEST(Runtime, WithTimeoutPassesExceptionsThrough) {
    EXPECT_THROW(block_on([]() -> awaitable<void> {
                     auto failing = throw_runtime_error("inner");
                     // An exception from the operation is rethrown, not reported as a timeout.
                     auto result = co_await with_timeout(std::move(failing), 60s);
                     (void)result;
                 }()),
                 std::runtime_error);
}

TEST(Runtime, ReplySlotCarriesOneValueAcrossTasks) {
    auto received = block_on([]() -> awaitable<std::optional<std::string>> {
        auto [sender, receiver] = make_reply_slot<std::string>();
        lorvanel::core::spawn(
            [](ReplySender<std::string> tx) -> awaitable<void> {
                co_await sleep_for(2ms);
                // Only the first send counts; the receiver gets "pong" and the second value is
                // dropped.
                tx.send("pong");
                tx.send("ignored");
            }(std::move(sender)),
            kTestTarget);
        co_return co_await receiver.receive();
    }());
    EXPECT_EQ(received, std::optional<std::string>("pong"));
}

TEST(Runtime, ReplySlotDroppedWithoutValueGivesNothing) {
    auto received = block_on([]() -> awaitable<std::optional<int>> {
        auto [sender, receiver] = make_reply_slot<int>();
        lorvanel::core::spawn(
            [](ReplySender<int> tx) -> awaitable<void> {
                co_await sleep_for(2ms);
                // Moving into a local destroys the sender at the end of the coroutine without a
                // value, so `receive` yields `nullopt`.
                auto dropped = std::move(tx);
            }(std::move(sender)),
            kTestTarget);
        co_return co_await receiver.receive();
    }());
    EXPECT_EQ(received, std::nullopt);
}

TEST(Runtime, ReplySlotWaitCanTimeOutAndALateSendIsHarmless) {
    auto outcome = block_on([]() -> awaitable<bool> {
        auto [sender, receiver] = make_reply_slot<int>();
        auto waiting = receiver.receive();
        auto result = co_await with_timeout(std::move(waiting), 5ms);
        // The receive was abandoned by the timeout, so this send reaches no waiter and must not
        // fail or crash.
        sender.send(1);
        co_return result.has_value();
    }());
    EXPECT_FALSE(outcome);
}

TEST(Runtime, TaskSetYieldsOutcomesInFinishOrder) {
    auto order = block_on([]() -> awaitable<std::vector<int>> {
        TaskSet<int> set;
        std::vector<ReplySender<int>> gates;
        for (int i = 0; i < 3; ++i) {
            auto [tx, rx] = make_reply_slot<int>();
            gates.push_back(std::move(tx));
            set.spawn([](ReplyReceiver<int> gate, int index) -> awaitable<int> {
                auto opened = co_await gate.receive();
                co_return index * 10 + opened.value_or(-1);
            }(std::move(rx), i));
        }
        std::vector<int> finished;
        // Gates open in the order 2, 0, 1, and each `next` is awaited right after, so the finish
        // order is forced. Each outcome is index*10 + opened: 22, 0, 11.
        for (int index : {2, 0, 1}) {
            gates[index].send(index);
            auto outcome = co_await set.next();
            // `next` gives an optional (none when the set is empty) holding an expected (error on
            // an abnormal end); -100 marks either problem.
            finished.push_back(outcome && *outcome ? **outcome : -100);
        }
        // With every task collected, `next` yields none, pushed as 0.
        auto none = co_await set.next();
        finished.push_back(none.has_value() ? 1 : 0);
        co_return finished;
    }());
    EXPECT_EQ(order, (std::vector<int>{22, 0, 11, 0}));
}

TEST(Runtime, TaskSetTellsAnAbnormalEnd) {
    auto failure = block_on([]() -> awaitable<std::string> {
        TaskSet<void> set;
        set.spawn(throw_runtime_error("image task failed"));
        // `size` counts tasks not yet collected: 1 after spawning, 0 once `next` has yielded the
        // outcome.
        EXPECT_EQ(set.size(), 1u);
        auto outcome = co_await set.next();
        EXPECT_EQ(set.size(), 0u);
        if (!outcome || outcome->has_value()) co_return "no failure";
        // The abnormal end's message is the exception's `what()` text.
        co_return outcome->error().message;
    }());
    EXPECT_EQ(failure, "image task failed");
}

TEST(Runtime, RunBlockingUsesItsOwnPoolAndResumesTheCaller) {
    struct Seen {
        // Starts true so the check only passes if the blocking function really ran and recorded
        // false.
        bool blocking_on_runtime = true;
        bool resumed_on_runtime = false;
        int value = 0;
    };
    auto seen = block_on([]() -> awaitable<Seen> {
        Seen s;
        s.value = co_await run_blocking([&s] {
            s.blocking_on_runtime = lorvanel::core::on_runtime_thread();
            std::this_thread::sleep_for(5ms);
            return 5;
        });
        s.resumed_on_runtime = lorvanel::core::on_runtime_thread();
        // A void-returning function must also work through `run_blocking`.
        co_await run_blocking([] {});
        co_return s;
    }());
    EXPECT_FALSE(seen.blocking_on_runtime);
    EXPECT_TRUE(seen.resumed_on_runtime);
    EXPECT_EQ(seen.value, 5);

    EXPECT_THROW(block_on([]() -> awaitable<int> {
                     // An exception thrown by the blocking function is rethrown at the `co_await`.
                     co_return co_await run_blocking(
                         []() -> int { throw std::runtime_error("tool failed"); });
                 }()),
                 std::runtime_error);
}

TEST(Runtime, BlockingCallsDoNotStarveTimers) {
    // More blocking calls than worker threads; a sleeping task still finishes while they run.
    auto finished_first = block_on([]() -> awaitable<bool> {
        auto [release_tx, release_rx] = make_reply_slot<int>();
        auto released = std::make_shared<std::atomic<bool>>(false);
        TaskSet<void> set;
        // Eight spinning calls hold their threads until released, and the release only comes after
        // the 2 ms sleep. If blocking calls occupied the workers, that timer could never fire and
        // the test would hang.
        for (int i = 0; i < 8; ++i) {
            set.spawn(run_blocking([released] {
                while (!released->load()) std::this_thread::sleep_for(1ms);
            }));
        }
        co_await sleep_for(2ms);
        released->store(true);
        while (co_await set.next()) {
        }
        co_return true;
    }());
    EXPECT_TRUE(finished_first);
}

// The blocking pool starts a thread only when every one it has is busy, keeps it for the
// next calls, and never runs more calls at once than its size: the others wait in line.
TEST(Runtime, TheBlockingPoolGrowsOnlyAsCallsNeedItUpToItsSize) {
    // Restarts the runtime with a known blocking pool size of 3; stopped again at the end.
    lorvanel::core::stop_runtime();
    ASSERT_TRUE(lorvanel::core::start_runtime({.blocking_threads = 3}));
    struct Seen {
        std::set<std::thread::id> one_by_one;
        std::set<std::thread::id> at_once;
        int most_at_once = 0;
    };
    auto seen = block_on([]() -> awaitable<Seen> {
        Seen s;
        // Each call finishes before the next starts, so a pool that keeps its threads serves all
        // five from one thread.
        for (int i = 0; i < 5; ++i) {
            co_await run_blocking([&s] { s.one_by_one.insert(std::this_thread::get_id()); });
        }
        std::mutex mutex;
        int running = 0;
        std::atomic<bool> released = false;
        // Past this they let go anyway, so that a pool that runs fewer fails the test rather
        // than hanging it.
        const auto give_up_at = std::chrono::steady_clock::now() + t::patience(10s);
        TaskSet<void> set;
        // Six calls at once against a pool of three. The first three spin until `running` reaches
        // 3, while the other three wait in line and later reuse the same threads, which gives
        // `most_at_once` 3 and exactly three thread ids.
        for (int i = 0; i < 6; ++i) {
            set.spawn(run_blocking([&] {
                {
                    std::lock_guard lock(mutex);
                    s.at_once.insert(std::this_thread::get_id());
                    s.most_at_once = std::max(s.most_at_once, ++running);
                }
                // The first three hold their threads until all three are in.
                while (!released.load()) {
                    {
                        std::lock_guard lock(mutex);
                        // Once set, `released` stays true, so the queued calls skip the wait and
                        // just count themselves in and out.
                        if (running == 3 || std::chrono::steady_clock::now() > give_up_at)
                            released = true;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                std::lock_guard lock(mutex);
                --running;
            }));
        }
        while (co_await set.next()) {
        }
        co_return s;
    }());
    lorvanel::core::stop_runtime();
    EXPECT_EQ(seen.one_by_one.size(), 1u);
    EXPECT_EQ(seen.most_at_once, 3);
    EXPECT_EQ(seen.at_once.size(), 3u);
}

awaitable<void> throws_after_a_turn() {
    co_await sleep_for(0ms);
    throw std::runtime_error("escaped");
}

TEST(Runtime, SpawnLogsAnEscapedExceptionUnderTheSpawnersTarget) {
    auto sink = std::make_shared<log::CaptureSink>();
    log::ScopedSink guard(sink);
    // Nobody awaits this task, so the escaped exception can only surface through the log, under
    // the given target.
    lorvanel::core::spawn(throws_after_a_turn(), "lorvanel_app_lib::commands");
    // The log line is written on a worker thread later, so the sink is polled instead of checked
    // once.
    EXPECT_TRUE(lorvanel::testing::eventually([&] {
        return sink->contains("lorvanel_app_lib::commands",
                              R"(task ended abnormally error="escaped")");
    }));
}

// No task is logged under a module that did not start it: every spawner names its own.
template <class Task>
concept SpawnableWithoutATarget = requires(Task task) {
    lorvanel::core::spawn(std::move(task));
};
// Spawning without a target must not compile.
static_assert(!SpawnableWithoutATarget<awaitable<void>>);

}  // namespace

namespace {

TEST(Runtime, AsyncMutexSerialisesTasksWithoutBlockingThreads) {
    // Each task holds the lock across a sleep; with the lock no two are inside at once.
    auto overlaps = block_on([]() -> awaitable<int> {
        auto mutex = std::make_shared<lorvanel::core::AsyncMutex>();
        auto inside = std::make_shared<std::atomic<int>>(0);
        auto overlap = std::make_shared<std::atomic<int>>(0);
        TaskSet<void> set;
        for (int i = 0; i < 16; ++i) {
            // The shared pointers keep the mutex and counters alive for as long as any task runs.
            set.spawn([](auto m, auto in, auto over) -> awaitable<void> {
                auto guard = co_await m->lock();
                // `fetch_add` returns the count before entering; anything but 0 means another task
                // is inside the lock.
                if (in->fetch_add(1) != 0) ++*over;
                co_await sleep_for(1ms);
                in->fetch_sub(1);
            }(mutex, inside, overlap));
        }
        while (co_await set.next()) {
        }
        co_return overlap->load();
    }());
    EXPECT_EQ(overlaps, 0);
}

}  // namespace
