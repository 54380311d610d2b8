/*
 * Checks that the embedded page scripts match their source files and have the expected shape. The
 * scripts table pairs each constant with its file and its expected count of "{}" slots, and each
 * test walks that table under SCOPED_TRACE so a failure names the script. Slot templates must have
 * their "{}" only at specific declarations. APPLY_TEMPLATE uses "__OSSEL_" placeholders instead,
 * and no other script may contain them.
 */
#include "lorvanel/core/page_scripts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace core = lorvanel::core;

namespace {

// Counts non-overlapping matches, because each search resumes after the end of the previous match:
// "aaaa" holds "aa" twice, not three times.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

std::string script_file(std::string_view name) {
    // Going up two levels from this file reaches the directory above tests, so "apply.js" resolves
    // to scripts/apply.js beside it.
    const auto path =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto content = text.str();
    // Trailing whitespace, such as the file's final newline, is trimmed so it does not break the
    // byte comparison. An unreadable file yields an empty string.
    content.erase(content.find_last_not_of(" \t\r\n") + 1);
    return content;
}

struct Script {
    const char* name;
    std::string_view text;
    const char* file;
    // Expected "{}" count; zero excludes the script from the slot check.
    std::size_t slots;
};

const Script scripts[] = {
    {"APPLY_TEMPLATE", core::APPLY_TEMPLATE, "apply.js", 0},
    {"EARLY_TEMPLATE", core::EARLY_TEMPLATE, "early.js", 4},
    {"PROBE_SCRIPT", core::PROBE_SCRIPT, "probe.js", 0},
    {"PAGE_SCOPE_SCRIPT", core::PAGE_SCOPE_SCRIPT, "scope.js", 0},
    {"VERIFY_TEMPLATE", core::VERIFY_TEMPLATE, "verify.js", 1},
    {"REMOVE_SCRIPT", core::REMOVE_SCRIPT, "remove.js", 0},
};

}  // namespace

TEST(PageScripts, EachIsTheTextOfItsFileAsOneCalledArrowFunction) {
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        // Editing a script file without updating its embedded constant, or the reverse, fails
        // here.
        EXPECT_EQ(script.text, script_file(script.file));
        EXPECT_TRUE(script.text.starts_with("(() => {"));
        EXPECT_TRUE(script.text.ends_with("})()"));
    }
}

TEST(PageScripts, TemplatesHoldSlotsOnlyWhereValuesGo) {
    for (const auto& script : scripts) {
        if (script.slots == 0) continue;
        SCOPED_TRACE(script.name);
        EXPECT_EQ(count(script.text, "{}"), script.slots);
    }
    EXPECT_EQ(count(core::EARLY_TEMPLATE, "const generation = {};"), 1u);
    EXPECT_EQ(count(core::EARLY_TEMPLATE, "const appliedTo = {};"), 1u);
    EXPECT_EQ(count(core::EARLY_TEMPLATE, "const here = {};"), 1u);
    // The newline and six-space indent must match the file's text exactly.
    EXPECT_EQ(count(core::EARLY_TEMPLATE, "try {\n      {};"), 1u);
    EXPECT_EQ(count(core::VERIFY_TEMPLATE, "const expected = {};"), 1u);
}

TEST(PageScripts, ApplyHoldsEachPlaceholderOnceAsAWholeInitialValue) {
    // A total of three, plus each declaration found once, means no placeholder appears outside
    // these initial values.
    EXPECT_EQ(count(core::APPLY_TEMPLATE, "__OSSEL_"), 3u);
    for (const auto* declaration :
         {"const theme = __OSSEL_THEME_JSON__;", "const css = __OSSEL_CSS_JSON__;",
          "const images = __OSSEL_IMAGES_JSON__;"}) {
        SCOPED_TRACE(declaration);
        EXPECT_EQ(count(core::APPLY_TEMPLATE, declaration), 1u);
    }
    for (const auto& script : scripts) {
        if (script.text == core::APPLY_TEMPLATE) continue;
        EXPECT_EQ(count(script.text, "__OSSEL_"), 0u) << script.name;
    }
}

TEST(PageScripts, NameTheHostAndItsFixedProfile) {
    EXPECT_EQ(count(core::APPLY_TEMPLATE, "\"codex-theme-v1\""), 1u);
    for (const auto& text : {core::APPLY_TEMPLATE, core::PROBE_SCRIPT, core::VERIFY_TEMPLATE}) {
        EXPECT_NE(text.find("\"codex\""), std::string_view::npos);
    }
    EXPECT_NE(core::REMOVE_SCRIPT.find("hosts.codex"), std::string_view::npos);
    // Non-ASCII text survives the embedding byte for byte.
    EXPECT_NE(core::APPLY_TEMPLATE.find("今天想"), std::string_view::npos);
    EXPECT_NE(core::APPLY_TEMPLATE.find("\xE2\x9C\xA6"), std::string_view::npos);  // ✦
}
