// The config rewrite on TOML documents: valid in gives valid out, read back with toml++.

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/app/host_config.hpp"

namespace {

namespace app = lorvanel::app;
using lorvanel::core::BaseTheme;

std::optional<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

BaseTheme dark() {
    BaseTheme base;
    base.mode = "dark";
    base.codeTheme = "nord";
    return base;
}

/// The three keys, read back from the rewritten document as the host reads them.
void expect_keys_written(const toml::table& doc) {
    EXPECT_EQ(doc["desktop"]["appearanceTheme"].value<std::string>(), "dark");
    EXPECT_EQ(doc["desktop"]["appearanceLightCodeThemeId"].value<std::string>(), "nord");
    EXPECT_EQ(doc["desktop"]["appearanceLightChromeTheme"]["accent"].value<std::string>(),
              "#B65CFF");
    EXPECT_EQ(doc["desktop"]["appearanceLightChromeTheme"]["fonts"]["ui"].value<std::string>(),
              "PingFang SC");
}

/// Apply gives TOML with the keys; applying again changes nothing; restoring the themed
/// file gives TOML, the same as restoring the untouched one, and settles too.
void expect_rewrites_settle(const std::string& input) {
    ASSERT_TRUE(parse(input)) << "the case itself must be TOML:\n" << input;
    auto applied = app::apply_appearance_text(input, dark());
    ASSERT_TRUE(applied.has_value()) << applied.error();
    const auto doc = parse(*applied);
    ASSERT_TRUE(doc) << *applied;
    expect_keys_written(*doc);
    auto again = app::apply_appearance_text(*applied, dark());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *applied) << "applying twice differs from once";

    auto restored = app::restore_appearance_text(*applied, input);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_TRUE(parse(*restored)) << *restored;
    auto from_original = app::restore_appearance_text(input, input);
    ASSERT_TRUE(from_original.has_value()) << from_original.error();
    EXPECT_EQ(*restored, *from_original);
    auto restored_again = app::restore_appearance_text(*restored, input);
    ASSERT_TRUE(restored_again.has_value()) << restored_again.error();
    EXPECT_EQ(*restored_again, *restored);
}

struct TomlCase {
    const char* name;
    std::string input;
};

void PrintTo(const TomlCase& c, std::ostream* out) {
    *out << c.name;
}

class ValidTomlStaysValid : public ::testing::TestWithParam<TomlCase> {};

TEST_P(ValidTomlStaysValid, ApplyAndRestore) {
    expect_rewrites_settle(GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidTomlStaysValid,
    ::testing::Values(
        TomlCase{"multi_line_array_in_desktop", "[desktop]\nappearanceTheme = [\n  \"a\",\n]\n"},
        TomlCase{"multi_line_array_at_top", "appearanceTheme = [\n  \"a\",\n]\n[desktop]\nx = 1\n"},
        TomlCase{"multi_line_literal_string", "[desktop]\nappearanceTheme = '''\nline\n'''\n"},
        TomlCase{"multi_line_basic_string_at_top",
                 "appearanceLightCodeThemeId = \"\"\"\nline\n\"\"\"\n"},
        TomlCase{"desktop_table_as_sub_table_of_a_key", "[desktop.appearanceTheme]\nx = 1\n"},
        TomlCase{"dotted_key_in_desktop", "[desktop]\nappearanceLightChromeTheme.accent = \"x\"\n"},
        TomlCase{"quoted_dotted_key_in_desktop",
                 "[desktop]\n\"appearanceLightChromeTheme\".accent = \"x\"\ny = 2\n"},
        TomlCase{"array_of_tables_below_a_key",
                 "[desktop]\nz = 1\n[[desktop.appearanceLightChromeTheme.x]]\nq = 1\n"},
        TomlCase{"table_header_look_alike_inside_an_array", "a = [\n[1]\n]\n[desktop]\nb = 1\n"},
        TomlCase{"desktop_header_inside_a_multi_line_string", "x = \"\"\"\n[desktop]\n\"\"\"\n"},
        TomlCase{"crlf_inside_a_multi_line_string",
                 "x = \"\"\"\r\na\r\n\"\"\"\r\n[desktop]\r\nappearanceTheme = \"light\"\r\n"},
        TomlCase{"blank_line_after_a_removed_first_key",
                 "[desktop]\nappearanceTheme = \"dark\"\n\nx = 1\n"},
        TomlCase{"inline_table_value_of_a_key_spread_over_lines",
                 "[desktop]\nappearanceLightChromeTheme = { accent = \"\"\"\n#000\"\"\" }\n"},
        TomlCase{"desktop_only_through_a_sub_table", "[desktop.other]\nx = 1\n"},
        TomlCase{
            "comments_and_arrays_of_tables",
            "# top\n[[arr]]\nx = 1 # c\n[[arr]]\nx = 2\n[desktop] # mine\ny = [ # c\n 1,\n]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TomlRewrite, ADesktopThatNoHeaderCanExtendFailsTheApply) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {"[[desktop]]\nx = 1\n",
         "`desktop` is an array of tables ([[desktop]]), not one table to write the appearance "
         "keys into"},
        {"desktop = 1\n", "`desktop` is a value, not a table to write the keys into"},
        {"desktop = { a = 1 }\n", "`desktop` is an inline table, which cannot take more keys"},
        {"desktop.x = 1\n",
         "`desktop` is made of dotted keys at the top level, which a [desktop] table cannot "
         "extend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto applied = app::apply_appearance_text(c.input, dark());
        ASSERT_FALSE(applied.has_value()) << *applied;
        EXPECT_EQ(applied.error(), c.error);
        auto restored = app::restore_appearance_text(c.input, "");
        ASSERT_FALSE(restored.has_value()) << *restored;
        EXPECT_EQ(restored.error(), c.error);
    }
}

TEST(TomlRewrite, RestoreBringsBackAKeySpreadOverLinesAndDottedKeys) {
    const std::string original =
        "[desktop]\nappearanceTheme = \"\"\"\ndark\"\"\"\n"
        "appearanceLightChromeTheme.accent = \"#123\"\nappearanceLightChromeTheme.ink = \"#456\"\n"
        "z = 1\n";
    auto applied = app::apply_appearance_text(original, BaseTheme{});
    ASSERT_TRUE(applied.has_value()) << applied.error();
    auto restored = app::restore_appearance_text(*applied, original);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    const auto doc = parse(*restored);
    ASSERT_TRUE(doc) << *restored;
    EXPECT_EQ((*doc)["desktop"]["appearanceTheme"].value<std::string>(), "dark");
    EXPECT_EQ((*doc)["desktop"]["appearanceLightChromeTheme"]["ink"].value<std::string>(), "#456");
    EXPECT_EQ((*doc)["desktop"]["z"].value<int>(), 1);
    EXPECT_FALSE((*doc)["desktop"]["appearanceLightCodeThemeId"]);
}

// ---- generated documents ----

/// Builds random TOML documents out of pieces that touch the rewrite's rules: the three
/// keys in every form (plain, quoted, dotted, spread over lines), sub-tables of them, other
/// tables and arrays of tables, multi-line strings and arrays that hold header look-alikes,
/// comments, blank lines and CRLF line ends.
class DocumentGenerator {
  public:
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    std::string next() {
        crlf_ = pick(4) == 0;
        used_.clear();
        std::string doc;
        for (int i = pick(3); i > 0; --i) doc += statement("");
        std::vector<std::string> tables = {"desktop", "other", "desktop.sub", "projects.\"a b\""};
        std::vector<std::string> chosen;
        for (const auto& table : tables) {
            if (pick(3) != 0) chosen.push_back(table);
        }
        if (pick(3) == 0) chosen.push_back("desktop.appearanceLightChromeTheme");
        std::shuffle(chosen.begin(), chosen.end(), random_);
        for (const auto& table : chosen) {
            doc += line(pick(4) == 0 ? "  [" + table + "] # t" : "[" + table + "]");
            const std::string prefix = table + ".";
            for (int i = pick(4); i > 0; --i) doc += statement(prefix);
            if (pick(4) == 0) doc += line("");
        }
        if (pick(3) == 0)
            doc += line("[[runs]]") + line("n = 1") + line("[[runs]]") + line("n = 2");
        return doc;
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string line(const std::string& text) { return text + (crlf_ ? "\r\n" : "\n"); }

    std::string value() {
        switch (pick(7)) {
            case 0:
                return "\"v\"";
            case 1:
                return "42";
            case 2:
                return "[" + line("") + "  \"a\"," + line("") + "[1]," + line("") + "]";
            case 3:
                return "'''" + line("") + "[desktop]" + line("") + "'''";
            case 4:
                return "\"\"\"" + line("") + "x = 1" + line("") + "\"\"\"";
            case 5:
                return "{ a = 1, b = [2, 3] }";
            default:
                return "true # comment";
        }
    }

    /// One key-value statement; its name unique in the document, so the input stays TOML.
    std::string statement(const std::string& table) {
        static const std::vector<std::string> names = {"appearanceTheme",
                                                       "appearanceLightCodeThemeId",
                                                       "appearanceLightChromeTheme",
                                                       "\"appearanceTheme\"",
                                                       "model",
                                                       "x",
                                                       "'y'"};
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string name =
                names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
            std::string bare = name;
            if (bare.front() == '"' || bare.front() == '\'') bare = bare.substr(1, bare.size() - 2);
            const bool dotted = pick(4) == 0;
            const std::string id = table + bare;
            // A key is either a value or a table of dotted keys, never both.
            if (used_.contains(id + (dotted ? "=" : ".")) ||
                (!dotted && used_.contains(id + "="))) {
                continue;
            }
            if (table == "desktop." && bare == "appearanceLightChromeTheme" &&
                used_.contains("chrome-table")) {
                continue;
            }
            if (dotted) {
                const std::string sub = "k" + std::to_string(counter_++);
                used_.insert(id + ".");
                return line(name + "." + sub + " = " + value());
            }
            used_.insert(id + "=");
            return line((pick(4) == 0 ? "  " : "") + name + " = " + value());
        }
        return line("# nothing");
    }

    std::mt19937 random_;
    bool crlf_ = false;
    int counter_ = 0;
    std::set<std::string> used_;
};

TEST(TomlRewrite, GeneratedDocumentsStayValidAndTheRewriteSettles) {
    DocumentGenerator generator(20261216);
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string input = generator.next();
        if (!parse(input)) continue;  // the generator may combine pieces TOML refuses
        ++checked;
        SCOPED_TRACE(input);
        expect_rewrites_settle(input);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(checked, 1000);
}

}  // namespace
