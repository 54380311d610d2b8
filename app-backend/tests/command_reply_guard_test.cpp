// A call whose task is destroyed before it could answer (the runtime stopping under it) is
// still answered once. A program of its own: it stops the process's runtime.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/command_calls.hpp"
#include "support/environment.hpp"
#include "support/fake_devtools.hpp"
#include "support/host_fakes.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;

TEST(CommandReplyGuard, ATaskDestroyedMidWayStillAnswersItsCallOnce) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink(capture);
    t::FakeTools tools;
    // A host whose target list never comes, so `set_cdp_port` waits in its DevTools check.
    t::FakeDevTools devtools;
    devtools.set_list_replies({t::RawReply{{t::pause(10min)}}});
    app::testing::TempHome home;
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    handle->manage(std::make_shared<app::AppState>(9335));
    core::start_runtime();

    app::testing::ReplyProbe probe;
    ASSERT_TRUE(app::invoke_handler(handle, "set_cdp_port",
                                    R"({"port":)" + std::to_string(devtools.port()) + "}",
                                    probe.channel()));
    // The port is stored before the DevTools check starts waiting.
    while (app::current_cdp_port(*handle->state()) != devtools.port()) {
        std::this_thread::sleep_for(10ms);
    }
    while (devtools.list_requests() == 0) std::this_thread::sleep_for(10ms);
    core::stop_runtime();

    ASSERT_TRUE(probe.wait_released());
    const auto replies = probe.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(app::testing::describe(replies.front()),
              "err command set_cdp_port ended without a reply");
    EXPECT_TRUE(capture->contains("lorvanel_app_lib::commands",
                                  "command set_cdp_port ended without a reply"));
}

}  // namespace
