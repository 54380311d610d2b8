/*
 * These tests check what build_app_context produces, including the product, window and updater
 * values and an asset table matching the front end's build folder, and how unknown page paths fall
 * back to the index. They also check that run stops with status 101 and the fixed panic line when
 * the context builder throws, and how executable paths map to resource and icon folders. Each test
 * builds its own context or temporary tree, so they share no state.
 */
#include "lorvanel/context/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lorvanel/context/embedded_assets.hpp"
#include "lorvanel/context/run.hpp"
#include "support/environment.hpp"

namespace lorvanel::context {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that asset bytes compare exactly, with no newline translation.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldEveryFileOfTheFrontEndBuild) {
    const fs::path dist = LORVANEL_UI_DIST_DIR;
    auto context = build_app_context();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Asset keys are the path relative to the build folder, with a leading slash and forward
        // slashes, e.g. dist/assets/app.js becomes "/assets/app.js".
        auto path = "/" + entry.path().lexically_relative(dist).generic_string();
        const auto* asset = context.assets.find(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->bytes, read(entry.path())) << path;
        // A path that exists must be served as itself, not replaced by the index fallback.
        EXPECT_EQ(context.assets.serve(path), asset) << path;
    }
    // Equal counts, together with the per-file lookups, mean the table holds no extra files beyond
    // the build folder's.
    EXPECT_EQ(context.assets.assets().size(), files);
    EXPECT_EQ(embedded_assets().size(), files);
}

TEST(EmbeddedAssets, UnknownPathsGetTheIndexWithItsEarlyScript) {
    auto context = build_app_context();
    // The root, a route-like path and a missing nested file must all fall back to the index.
    for (std::string_view path : {"/", "/library", "/no/such/file.js"}) {
        const auto* served = context.assets.serve(path);
        ASSERT_NE(served, nullptr) << path;
        EXPECT_EQ(served->path, "/index.html") << path;
    }
    // The index must carry the script that applies the theme and blocks the context menu and
    // dragging before the page loads.
    auto index = context.assets.find("/index.html")->bytes;
    for (std::string_view part :
         {"lvn-theme", "prefers-color-scheme: dark", "contextmenu", "dragstart"}) {
        EXPECT_NE(index.find(part), std::string_view::npos) << part;
    }
}

TEST(AppContext, DescribesTheProductWindowAndUpdates) {
    auto context = build_app_context();
    EXPECT_EQ(app_version(), "0.1.3");
    EXPECT_EQ(context.product.product_name, "Lorvanel");
    EXPECT_EQ(context.product.version, "0.1.3");
    EXPECT_EQ(context.product.identifier, "com.lorvanel.lrv");
    EXPECT_TRUE(context.product.content_security_policy.empty());
    EXPECT_EQ(context.metadata.description, "Lorvanel — themes for Codex");
    EXPECT_EQ(context.metadata.version, "0.1.3");

    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Lorvanel");
    EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1180, 760));
    EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(900, 600));
    EXPECT_EQ(std::pair(context.window.controls_inset_x, context.window.controls_inset_y),
              std::pair(16, 20));
    EXPECT_EQ(context.window.url, "lrv://localhost/index.html");

    EXPECT_EQ(context.updater.current_version, "0.1.3");
    ASSERT_EQ(context.updater.endpoints.size(), 2u);
    EXPECT_TRUE(context.updater.endpoints[0].ends_with("/application/release/latest.json"));
    EXPECT_TRUE(context.updater.endpoints[1].ends_with("/releases/latest/download/latest.json"));
    for (const auto& endpoint : context.updater.endpoints)
        EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_EQ(context.updater.pubkey.size(), 152u);
    EXPECT_EQ(context.windows_install_mode, "passive");
}

TEST(Run, AContextThatCannotBeBuiltEndsStartUpWith101) {
    // run takes the instance lock before it builds the context, so a temporary home keeps that
    // lock away from the real one.
    app::testing::TempHome home;  // for the instance lock
    app::testing::RedirectedFd err(2);
    int status = run([]() -> AppContext { throw std::runtime_error("bad configuration"); });
    EXPECT_EQ(status, 101);
    // The whole of standard error must be just this line, so start-up writes nothing else before
    // failing.
    EXPECT_EQ(err.text(), std::string(kContextPanicLine) + "\n");
}

TEST(ResourceDir, InstalledTreeOrTheExecutablesFolder) {
    lorvanel::testing::TempDir temp("lorvanel-resources-");
    const fs::path& root = temp.path();
    fs::create_directories(root / "build");
    fs::create_directories(root / "prefix" / "bin");
    // Only the prefix tree has share/lorvanel, so the build-tree executable falls back to its own
    // folder.
    fs::create_directories(root / "prefix" / "share" / "lorvanel" / "themes");
    EXPECT_EQ(resource_dir_for(root / "build" / "lorvanel"), root / "build");
    EXPECT_EQ(resource_dir_for(root / "prefix" / "bin" / "lorvanel"),
              root / "prefix" / "share" / "lorvanel");
    // The icon folder follows the resource folder's choice between the installed tree and the
    // build tree.
    EXPECT_EQ(icon_theme_dir_for(root / "build" / "lorvanel"), root / "build" / "icons");
    EXPECT_EQ(icon_theme_dir_for(root / "prefix" / "bin" / "lorvanel"),
              root / "prefix" / "share" / "icons");
}

}  // namespace
}  // namespace lorvanel::context
