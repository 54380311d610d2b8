// Downloads that stall after their head wait among themselves: while a full load of them is
// in flight, the DevTools listing, the library commands and the monitor go on as without
// them. Nothing here is timed: each of those answers must arrive while every stalled
// preview is still unanswered, which a stalled server keeps so for its transfers' whole
// 30 s limit.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/command_calls.hpp"
#include "support/environment.hpp"
#include "support/fake_devtools.hpp"
#include "support/patience.hpp"
#include "support/remote_site.hpp"
#include "support/running_monitor.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;

constexpr std::string_view kEvent = "cdp-status";
// More than the transfer pool runs at once, so that some wait in line.
constexpr std::size_t kStalledPreviews = core::kDefaultTransferThreads + 16;

t::RawReply list_reply(const t::FakeDevTools& host, const std::string& id) {
    return t::respond(200, t::FakeDevTools::list_body({host.page_target(id)}),
                      {{"Content-Type", "application/json"}}, "OK");
}

TEST(StalledDownloads, HoldUpNeitherTheListingNorTheLibraryNorTheMonitor) {
    app::testing::TempHome home;
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    auto state = std::make_shared<app::AppState>(app::kDefaultCdpPort);
    handle->manage(state);

    t::FakeDevTools monitored;
    monitored.set_list_replies({list_reply(monitored, "MONITORED")});
    state->cdp_port.set(monitored.port());
    app::testing::RunningMonitor monitor(handle);

    // Every preview gets its head and then nothing more.
    t::TestServer stalling([](const t::Request&) -> t::Reply {
        return app::testing::head_then_stall(200, 1000, {{"Content-Type", "image/png"}});
    });
    std::vector<app::testing::ReplyProbe> previews(kStalledPreviews);
    for (std::size_t i = 0; i < previews.size(); ++i) {
        const std::string url = stalling.url("/preview/" + std::to_string(i) + ".png");
        ASSERT_TRUE(app::invoke_handler(handle, "resolve_cached_image",
                                        R"({"url":")" + url + R"("})", previews[i].channel()));
    }
    // As many transfers as run at once have reached the server; the others wait their turn.
    ASSERT_TRUE(
        t::eventually([&] { return stalling.requests().size() >= core::kDefaultTransferThreads; }));
    const std::size_t events_before = handle->payloads(kEvent).size();
    const auto all_previews_pending = [&] {
        return std::ranges::all_of(previews, [](const auto& p) { return p.replies().empty(); });
    };

    // The host still starts at the first attempt, so only a second attempt within the
    // listing's own budget finds its page.
    t::FakeDevTools listed;
    listed.set_list_replies({t::respond(500, "starting"), list_reply(listed, "LISTED")});
    auto targets = core::block_on(core::list_page_targets(listed.port(), t::patience_ms(1500)));
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_EQ(targets->size(), 1u);
    EXPECT_TRUE(all_previews_pending()) << "the listing waited for the downloads";

    const auto library = app::testing::call_command(handle, "retrieve_local_theme_list", "{}");
    ASSERT_TRUE(library.reply()) << library.reply().error();
    EXPECT_TRUE(all_previews_pending()) << "the library listing waited for the downloads";

    const std::string package = app::testing::theme_package("calm", "Calm", 1);
    const auto installed = app::testing::call_command(
        handle, "install_theme",
        R"({"file_name":"calm.lorvanel","content":)" + core::json::write_string(package) + "}");
    ASSERT_TRUE(installed.reply()) << installed.reply().error();
    EXPECT_TRUE(all_previews_pending()) << "the install waited for the downloads";

    // The monitor goes on probing and announcing the host it finds: two more rounds.
    ASSERT_TRUE(
        t::eventually([&] { return handle->payloads(kEvent).size() >= events_before + 2; }, 20s));
    const auto events = handle->payloads(kEvent);
    for (std::size_t i = events_before; i < events.size(); ++i) {
        EXPECT_NE(events[i].find(R"("connected":true)"), std::string::npos) << events[i];
    }
    EXPECT_TRUE(all_previews_pending()) << "the monitor waited for the downloads";
    // The cap held throughout: the queued previews never reached the server.
    EXPECT_EQ(stalling.requests().size(), core::kDefaultTransferThreads);
}

}  // namespace
