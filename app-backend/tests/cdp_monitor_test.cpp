// The DevTools monitor against a fake DevTools server: what one probe stores and announces,
// and the loop's pace and port changes.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/app/cdp_monitor.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/command_calls.hpp"
#include "support/fake_devtools.hpp"
#include "support/host_fakes.hpp"
#include "support/printers.hpp"
#include "support/running_monitor.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace t = lorvanel::testing;
using core::block_on;
using namespace std::chrono_literals;

// Name of the event each probe emits; every payload check below filters the handle's events by it.
constexpr std::string_view kEvent = "cdp-status";

// Builds a 200 reply whose body is the fake's target-list JSON, with targets in the order given,
// so a test can check that order survives; tests that need a delay add steps in front of this
// reply.
t::RawReply list_reply(const std::vector<core::CdpTarget>& targets) {
    return t::respond(200, t::FakeDevTools::list_body(targets),
                      {{"Content-Type", "application/json"}}, "OK");
}

// Each test gets a fresh handle and an AppState built with port 9335, and SetUp registers that
// state before any probe or command can look it up.
class Monitor : public ::testing::Test {
  protected:
    void SetUp() override { handle_->manage(state_); }

    // Runs one probe to completion on the test thread, so the stored status and the emitted event
    // are both in place when the next line checks them.
    void probe() { block_on(app::probe_cdp_status(handle_)); }

    // Goes through command dispatch rather than reading the state directly, so it checks what a
    // caller of `cdp_status` sees, rendered as "ok <json>" or "err <text>".
    std::string status_reply() {
        return app::testing::describe(
            app::testing::call_command(handle_, "cdp_status", "{}").reply());
    }

    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(9335);
};

TEST_F(Monitor, TargetsAreStoredAndAnnouncedInListOrderWithTheirTextsEscaped) {
    t::FakeDevTools devtools;
    auto first = devtools.page_target("B2");
    // A quote and a newline in the title show that the JSON escapes them while the stored record
    // keeps the raw characters.
    first.title = "Say \"hi\"\nthere";
    auto second = devtools.page_target("A1");
    second.url = "app://-/index.html?view=chat";
    devtools.set_list_replies({list_reply({first, second})});
    state_->cdp_port.set(devtools.port());

    probe();

    const std::string port = std::to_string(devtools.port());
    // Keys appear as connected, port, targetCount, targets, message, and the targets stay in list
    // order (B2 before A1), not sorted by id; the first target keeps the fake's default url and
    // the second its default title.
    const std::string expected =
        R"({"connected":true,"port":)" + port +
        R"(,"targetCount":2,"targets":[{"id":"B2","title":"Say \"hi\"\nthere","url":"app://-/index.html"},)"
        R"({"id":"A1","title":"Codex","url":"app://-/index.html?view=chat"}],"message":"Codex CDP reachable"})";
    EXPECT_EQ(handle_->payloads(kEvent), std::vector<std::string>{expected});
    EXPECT_EQ(status_reply(), "ok " + expected);
    // The stored record, the event and the command reply must all carry the same values.
    EXPECT_EQ(app::current_cdp_status(*state_),
              (app::CdpServerStatus{.connected = true,
                                    .port = devtools.port(),
                                    .targetCount = 2,
                                    .targets = {{"B2", "Say \"hi\"\nthere", "app://-/index.html"},
                                                {"A1", "Codex", "app://-/index.html?view=chat"}},
                                    .message = "Codex CDP reachable"}));
}

TEST_F(Monitor, AnUnreachablePortReplacesTheWholeRecordWithTheListError) {
    // Every field is seeded with a stale value, so a probe that only cleared some fields would
    // fail one of the checks below.
    state_->status.set(app::CdpServerStatus{.connected = true,
                                            .port = 1,
                                            .targetCount = 1,
                                            .targets = {{"x", "y", "z"}},
                                            .message = "m"});
    // Nothing in this test listens on this port, so the list request fails.
    const std::uint16_t port = t::free_loopback_port();
    state_->cdp_port.set(port);

    probe();

    const app::CdpServerStatus status = app::current_cdp_status(*state_);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.port, port);
    EXPECT_EQ(status.targetCount, 0u);
    EXPECT_TRUE(status.targets.empty());
    // The message is the fixed prefix naming host and port, then ": " and the list error text.
    EXPECT_TRUE(status.message.starts_with(
        "No Codex renderer target on 127.0.0.1:" + std::to_string(port) + ": "))
        << status.message;
    // The one event carries exactly the serialised stored record, so what is announced and what is
    // kept agree.
    EXPECT_EQ(handle_->payloads(kEvent),
              std::vector<std::string>{app::write_cdp_status_json(status)});
}

TEST_F(Monitor, AServerThatStallsPastTheBudgetCountsAsNotConnected) {
    t::FakeDevTools devtools;
    auto stalled = list_reply({devtools.page_target()});
    // A five-second pause before the reply; the probe is expected to give up first and report the
    // port as not connected.
    stalled.steps.insert(stalled.steps.begin(), t::pause(5s));
    devtools.set_list_replies({stalled});
    state_->cdp_port.set(devtools.port());

    probe();

    const app::CdpServerStatus status = app::current_cdp_status(*state_);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.port, devtools.port());
    EXPECT_TRUE(status.message.starts_with("No Codex renderer target on 127.0.0.1:"))
        << status.message;
    // A timed-out probe still announces its result exactly once.
    EXPECT_EQ(handle_->payloads(kEvent).size(), 1u);
}

TEST_F(Monitor, WithABrokenStatusLockTheEventIsStillEmitted) {
    t::FakeDevTools devtools;
    state_->cdp_port.set(devtools.port());
    try {
        // The throw inside `with` is what breaks the status lock here; the exception is swallowed
        // so only the broken lock remains.
        state_->status.with([](app::CdpServerStatus&) { throw std::runtime_error("break"); });
    } catch (const std::runtime_error&) {
    }

    probe();

    ASSERT_EQ(handle_->payloads(kEvent).size(), 1u);
    // The event still reports the reachable fake, while the stored record below stays at the
    // starting status for 9335 because the probe could not write it.
    EXPECT_NE(handle_->payloads(kEvent)[0].find(R"("connected":true)"), std::string::npos);
    EXPECT_EQ(app::current_cdp_status(*state_), app::starting_cdp_status(9335));
}

// With no AppState registered, the probe falls back to port 9335 and still emits one event.
TEST(MonitorWithoutState, ProbesTheDefaultPortAndStillAnnounces) {
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    block_on(app::probe_cdp_status(handle));
    auto payloads = handle->payloads(kEvent);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_NE(payloads[0].find(R"("port":9335,)"), std::string::npos) << payloads[0];
}

TEST(StatusJson, KeepsTheDeclaredKeyOrder) {
    EXPECT_EQ(
        app::write_cdp_status_json(app::starting_cdp_status(9335)),
        R"({"connected":false,"port":9335,"targetCount":0,"targets":[],"message":"Starting CDP monitor…"})");
    const std::vector<app::CdpTargetInfo> infos{{"a", "b", "c"}, {"d", "e", "f"}};
    EXPECT_EQ(app::clone_target_infos(infos), infos);
}

using app::testing::RunningMonitor;

/// Waits until `handle` has emitted at least `count` status events.
bool wait_for_events(app::testing::TestAppHandle& handle, std::size_t count,
                     std::chrono::seconds limit = 60s) {
    // Polls every 20 ms against a steady-clock deadline and returns false on timeout, so callers
    // can ASSERT instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (handle.payloads(kEvent).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(Monitor, TheLoopAnnouncesEveryProbeAndPicksUpANewPortAtTheNextOne) {
    t::FakeDevTools first;
    t::FakeDevTools second;
    second.set_list_replies({list_reply({second.page_target("SECOND")})});
    state_->cdp_port.set(first.port());
    std::vector<std::string> payloads;
    {
        // The block bounds the running monitor; the payloads are copied before it ends.
        RunningMonitor monitor(handle_);
        // Two events mean the loop has already probed the first port more than once before the
        // port changes.
        ASSERT_TRUE(wait_for_events(*handle_, 2));
        state_->cdp_port.set(second.port());
        // The probe under way may still report the old port; the one after it cannot.
        const std::size_t before = handle_->payloads(kEvent).size();
        // Of the two further events, the first may come from a probe that started before the
        // change; the second must come from one that started after it.
        ASSERT_TRUE(wait_for_events(*handle_, before + 2));
        payloads = handle_->payloads(kEvent);
    }
    const std::string first_port = R"("port":)" + std::to_string(first.port()) + ",";
    const std::string second_port = R"("port":)" + std::to_string(second.port()) + ",";
    std::size_t on_first = 0;
    std::size_t on_second = 0;
    // Each payload is sorted by the port it names; once a second-port payload is seen, no
    // first-port payload may follow.
    for (const auto& payload : payloads) {
        if (payload.find(first_port) != std::string::npos) {
            EXPECT_EQ(on_second, 0u) << "an old-port probe after a new-port one";
            ++on_first;
        } else if (payload.find(second_port) != std::string::npos) {
            EXPECT_NE(payload.find("SECOND"), std::string::npos);
            ++on_second;
        }
    }
    // Every payload must name one of the two ports.
    EXPECT_EQ(on_first + on_second, payloads.size());
    EXPECT_GE(on_second, 1u);
    // One event per probe: every successful probe lists the targets once. Probes of the
    // new port may have run on after the events were counted.
    EXPECT_EQ(on_first, first.list_requests());
    EXPECT_LE(on_second, second.list_requests());
    EXPECT_EQ(app::current_cdp_status(*state_).port, second.port());
}

TEST_F(Monitor, AProbeThatThrowsDoesNotEndTheLoop) {
    t::FakeDevTools devtools;
    state_->cdp_port.set(devtools.port());
    // Atomic because the callback runs on whatever thread the loop emits from.
    std::atomic<int> emitted{0};
    handle_->on_emit([&](const app::testing::EmittedEvent&) {
        // Only the first emit throws; waiting for two events then shows the loop went on to
        // another probe.
        if (emitted.fetch_add(1) == 0) throw std::runtime_error("the page went away");
    });
    RunningMonitor monitor(handle_);
    EXPECT_TRUE(wait_for_events(*handle_, 2));
}

}  // namespace
