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

/// The three keys of `[desktop]` hold what they held before (or are absent again).
void expect_keys_as_before(const toml::table& before, const toml::table& after) {
    for (const char* key :
         {"appearanceTheme", "appearanceLightCodeThemeId", "appearanceLightChromeTheme"}) {
        EXPECT_TRUE(before["desktop"][key] == after["desktop"][key]) << key << " not restored";
    }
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
    ASSERT_TRUE(restored.has_value()) << restored.error().reason;
    const auto restored_doc = parse(*restored);
    ASSERT_TRUE(restored_doc) << *restored;
    expect_keys_as_before(*parse(input), *restored_doc);
    auto from_original = app::restore_appearance_text(input, input);
    ASSERT_TRUE(from_original.has_value()) << from_original.error().reason;
    EXPECT_EQ(*restored, *from_original);
    auto restored_again = app::restore_appearance_text(*restored, input);
    ASSERT_TRUE(restored_again.has_value()) << restored_again.error().reason;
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
        TomlCase{"desktop_only_through_an_array_of_tables", "[[desktop.list]]\nx = 1\n"},
        TomlCase{"array_of_tables_below_desktop_around_its_header",
                 "[[desktop.list]]\nx = 1\n[desktop]\na = 1\n[[desktop.list]]\nx = 2\n"},
        TomlCase{"quoted_chrome_sub_table_beside_dotted_keys",
                 "[desktop]\nappearanceLightChromeTheme.accent = \"#123\"\nz = 1\n"
                 "[desktop.\"appearanceLightChromeTheme\".fonts]\nui = \"x\"\n"},
        TomlCase{"escaped_names",
                 "[\"desk\\u0074op\"]\n\"appearance\\u0054heme\" = \"light\"\n"
                 "[desktop.\"appearanceLight\\u0043hromeTheme\"]\naccent = \"#1\"\n"},
        TomlCase{"byte_order_mark",
                 "\xEF\xBB\xBF[desktop]\r\nappearanceTheme = \"light\"\r\nz = 1\r\n"},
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
        EXPECT_EQ(restored.error(), (app::RestoreRefusal{.reason = c.error}));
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
    ASSERT_TRUE(restored.has_value()) << restored.error().reason;
    const auto doc = parse(*restored);
    ASSERT_TRUE(doc) << *restored;
    EXPECT_EQ((*doc)["desktop"]["appearanceTheme"].value<std::string>(), "dark");
    EXPECT_EQ((*doc)["desktop"]["appearanceLightChromeTheme"]["ink"].value<std::string>(), "#456");
    EXPECT_EQ((*doc)["desktop"]["z"].value<int>(), 1);
    EXPECT_FALSE((*doc)["desktop"]["appearanceLightCodeThemeId"]);
}

TEST(TomlRewrite, ADesktopArrayThatOnlyTheLineRulesMadeValidIsPutBackByThem) {
    // Not TOML: `desktop` a table and an array of tables. The line rules take the header in
    // the string for the table and merge the other into it, which leaves TOML.
    const std::string original = "x = '''\n[desktop]\n'''\n[desktop]\n[[desktop]]\n";
    ASSERT_FALSE(parse(original));
    const auto applied = app::apply_appearance_text(original, BaseTheme{});
    ASSERT_TRUE(applied.has_value()) << applied.error();
    const auto doc = parse(*applied);
    ASSERT_TRUE(doc && (*doc)["desktop"].is_array()) << *applied;

    const auto restored = app::restore_appearance_text(*applied, original);
    ASSERT_TRUE(restored.has_value()) << restored.error().reason;
    EXPECT_EQ(*restored, "x = '''\n[desktop]\n'''\n[[desktop]]\n");
}

// ---- generated documents ----

/// Builds random TOML documents out of pieces that touch the rewrite's rules: the three
/// keys in every form (plain, quoted, escaped, dotted, spread over lines), sub-tables of
/// them, other tables and arrays of tables (below `desktop` too, before and after its
/// header), names spelt with quotes, escapes and blanks around the dots, multi-line
/// strings and arrays that hold header look-alikes, comments, blank lines, CRLF line ends
/// and a byte-order mark; now and then a `desktop` that no header can extend.
class DocumentGenerator {
  public:
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    struct Document {
        std::string text;
        /// `desktop` is an array of tables, a value, an inline table or made of dotted keys
        /// at the top level: the apply must refuse it.
        bool desktop_refused = false;
    };

    Document next() {
        crlf_ = pick(4) == 0;
        used_.clear();
        Document doc;
        if (pick(8) == 0) doc.text += "\xEF\xBB\xBF";
        for (int i = pick(3); i > 0; --i) doc.text += statement("");
        if (pick(12) == 0) {
            doc.text += refused_top_level_desktop();
            doc.desktop_refused = true;
        }
        std::vector<std::string> tables = {"desktop", "other", "desktop.sub", "projects.\"a b\""};
        std::vector<std::string> chosen;
        for (const auto& table : tables) {
            if (pick(3) != 0) chosen.push_back(table);
        }
        if (pick(3) == 0) chosen.push_back("desktop.appearanceLightChromeTheme");
        if (pick(5) == 0) chosen.push_back("desktop.appearanceLightChromeTheme.fonts");
        // Arrays of tables, in brackets here: elements of one below `desktop`, and `desktop`
        // itself.
        for (int i = pick(3); i > 0; --i) chosen.push_back("[desktop.list]");
        if (pick(12) == 0) {
            chosen.push_back("[desktop]");
            doc.desktop_refused = true;
        }
        std::shuffle(chosen.begin(), chosen.end(), random_);
        for (const auto& table : chosen) {
            const bool array = table.front() == '[';
            const std::string name = array ? table.substr(1, table.size() - 2) : table;
            const std::string header =
                array ? "[[" + spelt_name(name) + "]]" : "[" + spelt_name(name) + "]";
            doc.text += line(pick(4) == 0 ? "  " + header + " # t" : header);
            // TOML lets no dotted key add to a table that a header made before it (toml++
            // lets it pass, the host's reader would not).
            if (name.starts_with("desktop.appearanceLightChromeTheme")) {
                used_.insert("desktop.appearanceLightChromeTheme=");
            }
            const std::string prefix = name + ".";
            for (int i = pick(4); i > 0; --i) doc.text += statement(prefix);
            if (pick(4) == 0) doc.text += line("");
        }
        if (pick(3) == 0) {
            doc.text += line("[[runs]]") + line("n = 1") + line("[[runs]]") + line("n = 2");
        }
        return doc;
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string line(const std::string& text) { return text + (crlf_ ? "\r\n" : "\n"); }

    /// A bare piece of a name as TOML lets it be written: bare, quoted, literal, or quoted
    /// with one character escaped. A piece that is quoted already stays.
    std::string spelt_piece(const std::string& piece) {
        if (piece.front() == '"' || piece.front() == '\'') return piece;
        switch (pick(8)) {
            case 0:
                return "\"" + piece + "\"";
            case 1:
                return "'" + piece + "'";
            case 2: {
                static constexpr char kHex[] = "0123456789ABCDEF";
                const auto at = static_cast<std::size_t>(pick(static_cast<int>(piece.size())));
                const auto c = static_cast<unsigned char>(piece[at]);
                return "\"" + piece.substr(0, at) + "\\u00" + kHex[c >> 4] + kHex[c & 0xF] +
                       piece.substr(at + 1) + "\"";
            }
            default:
                return piece;
        }
    }

    /// A dotted name (no dot inside its quoted pieces) with each piece spelt, and blanks
    /// around the dots now and then.
    std::string spelt_name(const std::string& name) {
        std::string out;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = name.find('.', start);
            out += spelt_piece(name.substr(start, dot - start));
            if (dot == std::string::npos) return out;
            out += pick(5) == 0 ? " . " : ".";
            start = dot + 1;
        }
    }

    std::string refused_top_level_desktop() {
        switch (pick(3)) {
            case 0:
                return line("desktop = 1");
            case 1:
                return line("desktop = { a = 1 }");
            default:
                return line(spelt_name("desktop.top") + " = 1");
        }
    }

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
                                                       "model",
                                                       "x",
                                                       "y"};
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::string bare =
                names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
            const bool dotted = pick(4) == 0;
            const std::string id = table + bare;
            // A key is either a value or a table of dotted keys, never both.
            if (used_.contains(id + (dotted ? "=" : ".")) ||
                (!dotted && used_.contains(id + "="))) {
                continue;
            }
            const std::string name = spelt_piece(bare);
            if (dotted) {
                const std::string sub = "k" + std::to_string(counter_++);
                used_.insert(id + ".");
                return line(name + (pick(5) == 0 ? " . " : ".") + sub + " = " + value());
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
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto doc = generator.next();
        if (!parse(doc.text)) continue;  // the generator may combine pieces TOML refuses
        ++checked;
        SCOPED_TRACE(doc.text);
        if (doc.desktop_refused) {
            ++refused;
            EXPECT_FALSE(app::apply_appearance_text(doc.text, dark()).has_value());
        } else {
            expect_rewrites_settle(doc.text);
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(refused, 50);
}

/// A generated document made into text that is not TOML, as a host's file may be: with a
/// second byte-order mark, with one of its tables twice, or with a bare carriage return
/// somewhere.
std::optional<std::string> not_toml(std::string text, int kind, std::mt19937& random) {
    switch (kind) {
        case 0:
            text.insert(0, "\xEF\xBB\xBF");
            break;
        case 1: {
            const std::size_t header = text.rfind("\n[", random() % (text.size() + 1));
            if (header == std::string::npos) return std::nullopt;
            const std::size_t end = text.find("\n[", header + 1);
            text += text.substr(header + 1, end == std::string::npos ? end : end - header);
            break;
        }
        default:
            text.insert(random() % (text.size() + 1), "\r");
    }
    if (parse(text)) return std::nullopt;
    return text;
}

TEST(TomlRewrite, FilesThatAreNotTomlAreRestoredUnlessTheBackupBreaksThem) {
    DocumentGenerator generator(20261217);
    std::mt19937 random(1135);
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto original = not_toml(generator.next().text, i % 3, random);
        if (!original) continue;
        ++checked;
        SCOPED_TRACE(*original);
        // What apply wrote, and what it had copied to the backup.
        const auto applied = app::apply_appearance_text(*original, dark());
        ASSERT_TRUE(applied.has_value()) << applied.error();
        const auto restored = app::restore_appearance_text(*applied, *original);
        if (!restored) {
            // Only a valid configuration that the backup's own lines would break.
            EXPECT_TRUE(restored.error().backup_to_blame) << restored.error().reason;
            EXPECT_TRUE(parse(*applied)) << *applied;
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(checked, 1000);
}

}  // namespace
