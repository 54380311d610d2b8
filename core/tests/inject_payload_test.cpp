/*
 * Builds the apply script from a small theme through build_apply_payload and compares it, whole,
 * against an expected text. The expected text is APPLY_TEMPLATE with the CSS string, the images
 * object and the theme meta JSON put at their three placeholders. theme_with_css supplies a theme
 * with a fixed id, name and version, so only the part under test varies. Because every byte is
 * compared, any change in escaping, key order, image selection or placeholder substitution shows
 * as a mismatch. A separate case checks that a sheet with an @import is refused with an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "inject/fallback_hero.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/page_scripts.hpp"

namespace core = lorvanel::core;

namespace {

// Fixes id "aurora" and version 3 so meta JSON and error texts can name them; the display name
// holds quotes so the meta JSON must escape them.
core::BuiltTheme theme_with_css(std::string css) {
    core::BuiltTheme theme;
    theme.id = "aurora";
    theme.displayName = "Aurora \"A\"";
    theme.version = 3;
    theme.codex.css = std::move(css);
    return theme;
}

/// The apply template with the values at the places of its own placeholders.
std::string expected_payload(std::string_view css, std::string_view images, std::string_view meta) {
    // Each slot holds the placeholder's offset in the template, then the placeholder and the value
    // to put there.
    std::vector<std::pair<std::size_t, std::pair<std::string_view, std::string_view>>> slots;
    for (auto [placeholder, value] : {std::pair{std::string_view("__OSSEL_CSS_JSON__"), css},
                                      std::pair{std::string_view("__OSSEL_IMAGES_JSON__"), images},
                                      std::pair{std::string_view("__OSSEL_THEME_JSON__"), meta}}) {
        slots.push_back({core::APPLY_TEMPLATE.find(placeholder), {placeholder, value}});
    }
    // Pairs compare the offset first, so after sorting the slots follow the template from start to
    // end, whatever order the list above gives them in.
    std::ranges::sort(slots);
    std::string out;
    std::size_t from = 0;
    for (const auto& [at, slot] : slots) {
        // Copies the template text between the previous placeholder's end and this placeholder,
        // then the value; values are appended and never searched, so placeholder names inside a
        // value stay as written.
        out.append(core::APPLY_TEMPLATE.substr(from, at - from)).append(slot.second);
        // Resumes after the placeholder, e.g. __OSSEL_CSS_JSON__ found at offset 100 is 18
        // characters long, so copying resumes at 118.
        from = at + slot.first.size();
    }
    // Adds whatever template text follows the last placeholder.
    return out.append(core::APPLY_TEMPLATE.substr(from));
}

// Only ribbon is set, so the other copy texts come out as resolved defaults while ribbon keeps
// "*"; keys must appear in the declared order with no spaces, and the display name's quotes come
// back escaped.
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

// The images object lists "a" before "b", leaves out the entry whose base64 is empty, and adds the
// theme's hero as a data URL under "hero".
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

// With no images and no hero, the images object holds only the built-in fallback PNG under "hero".
TEST(BuildApplyPayload, ThemeWithoutImagesGetsTheFallbackHero) {
    const auto theme = theme_with_css("x");
    const auto payload = core::build_apply_payload(theme);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, expected_payload(R"("x")",
                                         R"({"hero":"data:image/png;base64,)" +
                                             std::string(core::kFallbackHeroPng) + "\"}",
                                         *core::theme_meta_json(core::resolve_theme_meta(theme))));
}

// Each case puts the placeholder names into a different theme field; the expected parts are
// written with the same JSON writers the payload uses, so only substitution is under test.
TEST(BuildApplyPayload, ThemeTextsHoldingPlaceholderNamesGoInAsWritten) {
    // What is put in at a placeholder is never read again, whatever it holds.
    const std::string names =
        "__OSSEL_THEME_JSON__ __OSSEL_CSS_JSON__ __OSSEL_IMAGES_JSON__ __OSSEL_";
    struct Case {
        const char* name;
        void (*change)(core::BuiltTheme&, const std::string&);
    };
    const Case cases[] = {
        {"sheet comment", [](auto& theme, auto& n) { theme.codex.css = "/* " + n + " */ a{}"; }},
        {"tagline", [](auto& theme, auto& n) { theme.copy.tagline = "Tide " + n; }},
        {"display name", [](auto& theme, auto& n) { theme.displayName = n; }},
        {"image type",
         [](auto& theme, auto& n) {
             // The names land in a MIME type, so they appear inside the images JSON rather than
             // the meta JSON.
             theme.images["paper"] = {"image/png;x=" + n, "QUE="};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto theme = theme_with_css("x");
        c.change(theme, names);
        boost::json::object images;
        // Mirrors the payload's data-URL form "data:" + type + ";base64," + data; none of these
        // images is empty, so nothing has to be left out.
        for (const auto& [id, image] : theme.images) {
            images[id] = "data:" + image.mimeType + ";base64," + image.base64;
        }
        // Only the "image type" case adds an image, so every other case expects the fallback hero
        // alone, as the test above shows.
        if (images.empty()) {
            images["hero"] = "data:image/png;base64," + std::string(core::kFallbackHeroPng);
        }
        const auto payload = core::build_apply_payload(theme);
        ASSERT_TRUE(payload) << payload.error();
        EXPECT_EQ(*payload,
                  expected_payload(core::json::write_string(theme.codex.css),
                                   core::json::write_compact(images),
                                   *core::theme_meta_json(core::resolve_theme_meta(theme))));
    }
}

TEST(BuildApplyPayload, PartsThatNeedEscapesBesidePlainOnesAreEachEscapedRightly) {
    // Plain parts are copied as they are, the others escaped: each in its own place.
    auto theme = theme_with_css("x");
    // Ids and types holding a quote and a tab, and data holding a backslash and a 0x01 byte, sit
    // beside the plain "d" entry; write_compact gives the escaped form each must take.
    theme.images = {{"a\"quote", {"image/png", "QUE="}},
                    {"b", {"image/x;note=\"tab\t\"", "QkI="}},
                    {"c", {"image/png", "Q\\0\x01"}},
                    {"d", {"image/png", "RERE"}}};
    boost::json::object images;
    for (const auto& [id, image] : theme.images) {
        images[id] = "data:" + image.mimeType + ";base64," + image.base64;
    }
    const auto payload = core::build_apply_payload(theme);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(*payload, expected_payload(R"("x")", core::json::write_compact(images),
                                         *core::theme_meta_json(core::resolve_theme_meta(theme))));
}

// The error names the theme id and the target `codex`, and the @import alone is enough to refuse
// the sheet.
TEST(BuildApplyPayload, RefusesRemoteCss) {
    EXPECT_EQ(core::build_apply_payload(theme_with_css("@import url(x.css);")).error(),
              "theme aurora target `codex` contains remote CSS resources; use local assets only");
}

}  // namespace
