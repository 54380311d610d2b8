#include <gtest/gtest.h>

#include "inject/fallback_hero.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/page_scripts.hpp"

namespace core = lorvanel::core;

namespace {

core::BuiltTheme theme_with_css(std::string css) {
    core::BuiltTheme theme;
    theme.id = "aurora";
    theme.displayName = "Aurora \"A\"";
    theme.version = 3;
    theme.codex.css = std::move(css);
    return theme;
}

/// The apply template with each placeholder written out as given.
std::string expected_payload(std::string_view css, std::string_view images, std::string_view meta) {
    std::string out(core::APPLY_TEMPLATE);
    for (auto [placeholder, value] : {std::pair{std::string_view("__OSSEL_CSS_JSON__"), css},
                                      std::pair{std::string_view("__OSSEL_IMAGES_JSON__"), images},
                                      std::pair{std::string_view("__OSSEL_THEME_JSON__"), meta}}) {
        out.replace(out.find(placeholder), placeholder.size(), value);
    }
    return out;
}

TEST(ThemeMetaJson, CompactWithDeclaredOrder) {
    auto theme = theme_with_css("x");
    theme.copy.ribbon = "*";
    EXPECT_EQ(
        *core::theme_meta_json(core::resolve_theme_meta(theme)),
        R"({"id":"aurora","displayName":"Aurora \"A\"","version":3,"copy":{)"
        R"("brandTitle":"Codex 自定义皮肤","brandSubtitle":"AI Crafted Theme ✦",)"
        R"("signature":"Codex ♡","tagline":"把灵感写进每一天 ♡","projectPrefix":"选择项目 · ",)"
        R"("projectLabel":"♡  选择项目","ribbon":"*"}})");
}

TEST(BuildApplyPayload, FillsEveryPlaceholder) {
    auto theme = theme_with_css("body{color:red}");
    theme.images = {
        {"b", {"image/webp", "QkI="}}, {"a", {"image/png", "QUE="}}, {"empty", {"image/png", ""}}};
    theme.hero = core::ImageData{"image/gif", "SEVSTw=="};
    const auto payload = core::build_apply_payload(theme);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(*payload,
              expected_payload(R"("body{color:red}")",
                               R"({"a":"data:image/png;base64,QUE=","b":"data:image/webp;base64,)"
                               R"(QkI=","hero":"data:image/gif;base64,SEVSTw=="})",
                               *core::theme_meta_json(core::resolve_theme_meta(theme))));
}

TEST(BuildApplyPayload, ThemeWithoutImagesGetsTheFallbackHero) {
    const auto theme = theme_with_css("x");
    const auto payload = core::build_apply_payload(theme);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, expected_payload(R"("x")",
                                         R"({"hero":"data:image/png;base64,)" +
                                             std::string(core::kFallbackHeroPng) + "\"}",
                                         *core::theme_meta_json(core::resolve_theme_meta(theme))));
}

TEST(BuildApplyPayload, PlaceholderTextInsideThemeTexts) {
    // Placeholders are replaced in order, each over the text before: a CSS holding the
    // images placeholder gets the images, any other leftover fails.
    const auto replaced = core::build_apply_payload(theme_with_css("/*__OSSEL_IMAGES_JSON__*/"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->find(R"("/*{"hero":"data:image/png;base64,)"), std::string::npos);

    EXPECT_EQ(core::build_apply_payload(theme_with_css("/*__OSSEL_CSS_JSON__*/")).error(),
              "inject template placeholders were not fully substituted");
    auto theme = theme_with_css("x");
    theme.copy.tagline = "__OSSEL_";
    EXPECT_EQ(core::build_apply_payload(theme).error(),
              "inject template placeholders were not fully substituted");
}

TEST(BuildApplyPayload, RefusesRemoteCss) {
    EXPECT_EQ(core::build_apply_payload(theme_with_css("@import url(x.css);")).error(),
              "theme aurora target `codex` contains remote CSS resources; use local assets only");
}

}  // namespace
