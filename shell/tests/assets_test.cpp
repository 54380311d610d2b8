/*
 * Tests the asset table: exact lookup by path, falling back to /index.html for unknown paths, MIME
 * types chosen by extension, and loading a build folder from disk. The lookup tests share a small
 * in-memory table. The folder tests build a temporary directory holding odd entries and compare
 * what gets loaded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "lorvanel/shell/assets.hpp"
#include "support/env.hpp"

namespace lorvanel::shell {
namespace {

// The index plus two other entries, so that both exact matches and the fallback can be checked.
constexpr std::array<EmbeddedAsset, 3> kAssets{{
    {"/index.html", "<!doctype html>"},
    {"/assets/app-1234.js", "export {}"},
    {"/public/logo.png", "\x89PNG"},
}};

TEST(AssetTable, FindsEveryAssetByItsPath) {
    AssetTable table(kAssets);
    for (const auto& asset : kAssets) {
        const auto* found = table.find(asset.path);
        ASSERT_NE(found, nullptr) << asset.path;
        EXPECT_EQ(found->bytes, asset.bytes);
        // Compared as pointers: serve must answer the same entry that find located.
        EXPECT_EQ(table.serve(asset.path), found);
    }
}

TEST(AssetTable, AnswersUnknownPathsWithTheIndex) {
    AssetTable table(kAssets);
    // A different case, a trailing slash and an empty path all miss, so find is exact and returns
    // null. serve still answers each of them with the index.
    for (std::string_view path :
         {"/", "/settings", "/assets/missing.js", "/INDEX.HTML", "", "/public/logo.png/"}) {
        EXPECT_EQ(table.find(path), path == "/index.html" ? table.find("/index.html") : nullptr)
            << path;
        const auto* served = table.serve(path);
        ASSERT_NE(served, nullptr) << path;
        EXPECT_EQ(served->path, "/index.html") << path;
    }
}

TEST(AssetTable, ServesNothingWithoutAnIndex) {
    constexpr std::array<EmbeddedAsset, 1> kNoIndex{{{"/app.js", "x"}}};
    AssetTable table(kNoIndex);
    // Without /index.html there is nothing to fall back to: an unknown path serves null, while a
    // known path still resolves.
    EXPECT_EQ(table.serve("/elsewhere"), nullptr);
    EXPECT_NE(table.serve("/app.js"), nullptr);
}

TEST(MimeType, ByExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    for (auto [path, type] : std::array<Case, 12>{{
             {"/index.html", "text/html"},
             {"/assets/index-abc.js", "text/javascript"},
             {"/assets/chunk.mjs", "text/javascript"},
             {"/assets/index.css", "text/css"},
             {"/public/fonts/inter-latin-400-normal.woff2", "font/woff2"},
             {"/public/logo.png", "image/png"},
             {"/icons/mark.SVG", "image/svg+xml"},
             {"/app_bg.wasm", "application/wasm"},
             {"/manifest.json", "application/json"},
             {"/LICENSE", "application/octet-stream"},
             {"/v1.2/readme", "application/octet-stream"},
             {"/archive.tar.gz", "application/octet-stream"},
         }}) {
        // The cases expect case-insensitive matching on the last extension only. mark.SVG is SVG,
        // archive.tar.gz falls through to octet-stream, and the dot in the v1.2 directory is not
        // taken as an extension.
        EXPECT_EQ(mime_type_for(path), type) << path;
    }
}

TEST(AssetTable, ReadsAFolderAsTheFrontEndBuildOutput) {
    testing::TempDir dist;
    testing::write_file(dist.path() / "index.html", "<!doctype html>");
    // The explicit length keeps the embedded zero byte, so the comparison below checks that the
    // bytes after it survive loading.
    testing::write_file(dist.path() / "public" / "fonts" / "a.woff2", std::string("wO\0F2", 5));
    testing::write_file(dist.path() / "empty.txt", "");
    std::filesystem::create_directory(dist.path() / "no-files");
    std::filesystem::create_symlink(dist.path() / "index.html", dist.path() / "linked.html");
    // The expected list leaves out the FIFO and the empty directory. The symlink appears under its
    // own path, holding its target's bytes.
    ASSERT_EQ(::mkfifo((dist.path() / "pipe").c_str(), 0600), 0);

    auto table = AssetTable::read_folder(dist.path());
    ASSERT_TRUE(table) << table.error();
    // A copy shares the bytes and outlives the original.
    AssetTable copy = [&] {
        AssetTable original = std::move(*table);
        return original;
    }();
    std::vector<std::pair<std::string, std::string>> served;
    for (const auto& asset : copy.assets()) served.emplace_back(asset.path, asset.bytes);
    // Entries are expected in path order.
    EXPECT_EQ(served, (std::vector<std::pair<std::string, std::string>>{
                          {"/empty.txt", ""},
                          {"/index.html", "<!doctype html>"},
                          {"/linked.html", "<!doctype html>"},
                          {"/public/fonts/a.woff2", std::string("wO\0F2", 5)},
                      }));
    EXPECT_EQ(copy.serve("/settings")->bytes, "<!doctype html>");
}

TEST(AssetTable, ReportsAFolderThatCannotBeRead) {
    testing::TempDir dist;
    auto missing = AssetTable::read_folder(dist.path() / "missing");
    ASSERT_FALSE(missing);
    // The test only requires that the error text names the path that failed.
    EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace lorvanel::shell
