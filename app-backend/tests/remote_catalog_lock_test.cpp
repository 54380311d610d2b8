// A broken memory cache lock: the catalog still comes, through the disk cache and the
// network. The lock stays broken for the rest of the process, so this program holds only
// this test.

#include <gtest/gtest.h>

#include <stdexcept>

#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/remote_site.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"
#include "theme_catalog/remote.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;

namespace {

// Throwing from inside with() leaves the memory cache broken. After that the catalog still comes
// from the disk cache and the network, and no new record starting with "remote catalog memory
// cache" appears, so the broken cache is neither read nor written.
TEST(BrokenCatalogMemoryCache, ReadsAsEmptyAndSkipsStores) {
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink(capture);
    app::testing::TempHome home;
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    fs::create_directories(home.path() / "Resources" / "themes");
    handle->set_resource_dir(home.path() / "Resources");
    app::testing::RemoteSite site;
    site.route(
        "/themes/index.json",
        app::testing::reply_with_length(
            200, R"([{"theme_id":"a","display_name":"A","theme_url":"https://x.invalid/a"}])"));
    app::CatalogSource source;
    source.url = site.url("/themes/index.json");
    source.download.extra_ca_file = app::testing::RemoteSite::ca_file();
    constexpr std::int64_t kNow = 1'800'000'000;
    source.now = [] { return kNow; };

    // An empty catalog stored as fresh at kNow; a fetch that still read it would return 0 items
    // instead of 1.
    app::store_catalog_memory_cache({}, kNow);
    EXPECT_THROW(app::catalog_memory_cache().with([](auto&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    ASSERT_TRUE(app::catalog_memory_cache().broken());
    const std::size_t records_before = capture->records().size();

    // Runs one fetch to completion; a failed fetch counts as 0 items.
    const auto fetch = [&](bool force) {
        auto items = core::block_on(app::fetch_theme_catalog(handle, force, source));
        EXPECT_TRUE(items.has_value()) << items.error();
        return items ? items->size() : 0;
    };
    // The empty catalog stored before the break is not seen.
    EXPECT_EQ(fetch(false), 1u);
    EXPECT_EQ(site.hits("/themes/index.json"), 1u);
    // With memory unusable, the second call reads the disk cache that the first call wrote, so the
    // site sees no new request.
    EXPECT_EQ(fetch(false), 1u);
    EXPECT_EQ(site.hits("/themes/index.json"), 1u);
    EXPECT_TRUE(capture->contains(app::testing::kCatalogLogTarget,
                                  "remote catalog disk cache hit count=1 fetched_at=1800000000"));
    // Forcing skips both caches and asks the server again.
    EXPECT_EQ(fetch(true), 1u);
    EXPECT_EQ(site.hits("/themes/index.json"), 2u);
    const auto records = capture->records();
    // Only records logged after the break are checked.
    for (std::size_t i = records_before; i < records.size(); ++i) {
        EXPECT_FALSE(records[i].text.starts_with("remote catalog memory cache")) << records[i].text;
    }
}

}  // namespace
