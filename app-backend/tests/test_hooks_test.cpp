// The test hook variables: a build configured with LORVANEL_TEST_HOOKS (the tree's own)
// points the catalog and the downloads' trust where they name; any other build ignores
// them. test_hooks_off_test runs these tests on the library with its hooks compiled as a
// release build has them.

#include <gtest/gtest.h>

#include "downloads/download_options.hpp"
#include "support/environment.hpp"
#include "theme_catalog/remote.hpp"

#ifndef LORVANEL_EXPECT_TEST_HOOKS
#error "LORVANEL_EXPECT_TEST_HOOKS is set by the build"
#endif

namespace app = lorvanel::app;
using app::testing::ScopedEnv;

namespace {

constexpr bool kHooksRead = LORVANEL_EXPECT_TEST_HOOKS;
const std::string kLoopbackCatalog = "http://127.0.0.1:1/themes/index.json";
const std::string kCaFile = "/nonexistent/lorvanel-test-ca.pem";

TEST(TestHooks, TheCatalogUrlVariable) {
    ScopedEnv url(app::kCatalogUrlVariable, kLoopbackCatalog);
    EXPECT_EQ(app::catalog_url(), kHooksRead ? kLoopbackCatalog : app::default_catalog_url());
    EXPECT_EQ(app::CatalogSource{}.url, app::catalog_url());

    ScopedEnv empty(app::kCatalogUrlVariable, "");
    EXPECT_EQ(app::catalog_url(), app::default_catalog_url());
}

TEST(TestHooks, TheExtraCaFileVariable) {
    ScopedEnv file(app::kExtraCaFileVariable, kCaFile);
    EXPECT_EQ(app::application_download_options().extra_ca_file.string(),
              kHooksRead ? kCaFile : "");
    EXPECT_EQ(app::CatalogSource{}.download.extra_ca_file,
              app::application_download_options().extra_ca_file);

    ScopedEnv empty(app::kExtraCaFileVariable, "");
    EXPECT_TRUE(app::application_download_options().extra_ca_file.empty());
}

}  // namespace
