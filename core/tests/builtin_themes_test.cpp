// The theme packages shipped in themes/ must build, preview with their picture and stay
// free of remote resources: a broken one would only show up as a skipped library entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"

namespace core = lorvanel::core;
namespace fs = std::filesystem;

namespace {

// base64 of the eight-byte PNG signature and the start of the IHDR chunk.
constexpr std::string_view kPngBase64Start = "iVBORw0KGgo";

std::vector<fs::path> builtin_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(LORVANEL_THEMES_DIR)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BuiltinThemes, EveryFileIsAPackageThatBuildsAndPreviews) {
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink guard(capture);

    const auto files = builtin_files();
    ASSERT_GE(files.size(), 3u);
    std::set<std::string> ids;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(file.extension(), ".lorvanel");
        EXPECT_TRUE(core::is_theme_package_file(file));

        auto built = core::build_theme(file);
        ASSERT_TRUE(built) << built.error();
        EXPECT_TRUE(ids.insert(built->id).second) << "duplicate id " << built->id;
        EXPECT_EQ(file.filename().string(), built->id + ".lorvanel");
        EXPECT_FALSE(core::css_has_external_resource(built->codex.css));
        // The injected script is filled by text replacement of its slots.
        EXPECT_EQ(built->codex.css.find("__OSSEL_"), std::string::npos);
        EXPECT_FALSE(built->workbuddy);
        ASSERT_TRUE(built->hero);
        EXPECT_EQ(built->hero->mimeType, "image/png");
        EXPECT_TRUE(built->hero->base64.starts_with(kPngBase64Start));
        for (const auto& [name, data] : built->images) {
            EXPECT_TRUE(data.base64.starts_with(kPngBase64Start)) << name;
        }
        ASSERT_TRUE(built->codex.options.baseTheme);
        const core::BaseTheme& base = *built->codex.options.baseTheme;
        ASSERT_TRUE(base.mode && base.accent && base.surface && base.ink);

        auto preview = core::theme_preview(file);
        ASSERT_TRUE(preview) << preview.error();
        ASSERT_TRUE(preview->previewImg);
        EXPECT_TRUE(preview->previewImg->starts_with("data:image/png;base64,"));
        EXPECT_EQ(preview->previewColors,
                  (std::vector<std::string>{*base.accent, *base.surface, *base.ink}));
        EXPECT_EQ(preview->id, built->id);
        EXPECT_EQ(preview->version, built->version);
    }
    // Nothing was skipped or capped on the way.
    EXPECT_TRUE(capture->records().empty());
}

TEST(BuiltinThemes, LightAndDarkAreBothShipped) {
    std::set<std::string> modes;
    for (const fs::path& file : builtin_files()) {
        auto built = core::build_theme(file);
        ASSERT_TRUE(built) << built.error();
        modes.insert(built->codex.options.baseTheme->mode.value_or(""));
    }
    EXPECT_TRUE(modes.contains("light"));
    EXPECT_TRUE(modes.contains("dark"));
}

}  // namespace
