/*
 * Tests the text rewrites of the host config file through table-driven cases and golden strings.
 * The cases start with the smallest parts: splitting text into sections, naming table headers,
 * matching key lines, and quoting or reading values. They end with the two full rewrites: apply
 * writes the appearance keys into the desktop table, and restore puts back the keys from a saved
 * copy. Each table case passes its name to SCOPED_TRACE and uses EXPECT rather than ASSERT, so one
 * failure still runs and labels the rest. Both rewrite tables also run each output through the
 * rewrite a second time and expect no change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_config/sections.hpp"
#include "lorvanel/app/host_config.hpp"

namespace {

using lorvanel::app::ConfigSection;
using lorvanel::core::BaseTheme;
using namespace std::literals;
namespace app = lorvanel::app;

// Prints text through the gtest printer, so that a trace label shows carriage returns, line feeds
// and other non-ASCII bytes in escaped form instead of breaking the output.
std::string show(std::string_view s) {
    return testing::PrintToString(std::string(s));
}

// The lines written for a base appearance with every value absent.
constexpr std::string_view kChrome =
    R"(appearanceLightChromeTheme = { accent = "#B65CFF", contrast = 64, fonts = { code = "SF Mono", ui = "PingFang SC" }, ink = "#4A235F", opaqueWindows = true, semanticColors = { diffAdded = "#BCE8CF", diffRemoved = "#F7B8CE", skill = "#C47BFF" }, surface = "#FFF4FA" })";
// These two lines and kChrome are what appearance_lines gives for a BaseTheme with nothing set.
constexpr std::string_view kCode = R"(appearanceLightCodeThemeId = "codex")";
constexpr std::string_view kTheme = R"(appearanceTheme = "light")";

// Joins the three lines in chrome, code, theme order, each ending with a line feed; the golden
// tables expect the apply rewrite to write them in this order.
std::string default_lines() {
    return std::string(kChrome) + "\n" + std::string(kCode) + "\n" + std::string(kTheme) + "\n";
}

// ---- sections ----

TEST(HostConfigSections, SplitTable) {
    // A section with a nullopt header is the text before the first header line, and its body holds
    // the lines under it.
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<ConfigSection> sections;
    };
    // The cases expect every body to end with a line feed, even when the input lacked one. CRLF
    // becomes LF, but a lone CR stays. A header is kept trimmed of surrounding white space,
    // Unicode white space included, while body lines keep theirs. A line counts as a header only
    // when it has a closing bracket after the opening one. Empty text gives no sections, but a
    // single blank line gives a root section.
    const Case cases[] = {
        {"empty text", "", {}},
        {"one line without line feed", "a = 1", {{std::nullopt, "a = 1\n"}}},
        {"a blank line forms the root section", "\n[t]\n", {{std::nullopt, "\n"}, {"[t]", ""}}},
        {"crlf endings dropped",
         "a = 1\r\n[t]\r\nb = 2\r\n",
         {{std::nullopt, "a = 1\n"}, {"[t]", "b = 2\n"}}},
        {"a lone carriage return stays", "a\rb\r", {{std::nullopt, "a\rb\r\n"}}},
        {"empty sections kept", "[a]\n[b]\n[a]\n", {{"[a]", ""}, {"[b]", ""}, {"[a]", ""}}},
        {"indented header trimmed", "  \t[desktop]  \nx = 1\n", {{"[desktop]", "x = 1\n"}}},
        {"unicode white space around header", "\u3000[t]\u00A0\n", {{"[t]", ""}}},
        {"body lines keep their indentation", "[t]\n  x = 1  \n\n", {{"[t]", "  x = 1  \n\n"}}},
        {"not a header: no closing bracket",
         "[t\nx = [1,\n]\n",
         {{std::nullopt, "[t\nx = [1,\n]\n"}}},
        {"header with comment", "[desktop] # note\nx = 1\n", {{"[desktop] # note", "x = 1\n"}}},
        {"bracket text with comment but no header end", "[a # b\n", {{std::nullopt, "[a # b\n"}}},
        {"array of tables is a header line", "[[a]]\nx = 1\n", {{"[[a]]", "x = 1\n"}}},
    };
    // SCOPED_TRACE tags each failure with the case name, and EXPECT_EQ lets the loop go on through
    // the other cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::split_config_sections(c.text), c.sections);
    }
}

TEST(HostConfigSections, JoinTable) {
    struct Case {
        std::string_view name;
        std::vector<ConfigSection> sections;
        std::string_view text;
    };
    // The cases expect each header to be written with a line feed and each body to get a final one
    // if it has none. A root section with an empty body writes nothing at all.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"header only", {{"[desktop]", ""}}, "[desktop]\n"},
        {"body without final line feed gets one",
         {{std::nullopt, "a = 1"}, {"[t]", "b"}},
         "a = 1\n[t]\nb\n"},
        {"empty body adds nothing", {{std::nullopt, ""}, {"[t]", ""}}, "[t]\n"},
        {"blank lines kept", {{std::nullopt, "\n\n"}, {"[t]", "x\n\n"}}, "\n\n[t]\nx\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::join_config_sections(c.sections), c.text);
    }
}

// A round trip only turns CRLF into LF, trims the spaces outside a header's brackets (the spaces
// inside "[ a ]" stay), and adds the final line feed; the comment and blank lines come through
// unchanged.
TEST(HostConfigSections, SplitAndJoinNormalisesOnlyLineEndingsAndHeaders) {
    EXPECT_EQ(app::join_config_sections(
                  app::split_config_sections("# c\r\n  [ a ]  \r\nx = \"y\"\r\n\r\n[b]\nz = 1")),
              "# c\n[ a ]\nx = \"y\"\n\n[b]\nz = 1\n");
}

TEST(HostConfigSections, TableNameTable) {
    struct Case {
        std::string_view header;
        std::optional<std::string> name;
    };
    // The cases expect dotted pieces to be trimmed, Unicode white space included, and empty pieces
    // to be dropped, so "[desktop..fonts.]" gives "desktop.fonts". A header with no pieces left,
    // or with no brackets, gives nullopt. An array of tables keeps its inner brackets, so it never
    // names the same thing as the plain table.
    const Case cases[] = {
        {"[desktop]", "desktop"},
        {"  [ desktop ]  ", "desktop"},
        {"[ desktop . appearanceLightChromeTheme ]", "desktop.appearanceLightChromeTheme"},
        {"[\u00A0desktop\u3000]", "desktop"},
        {"[desktop..fonts.]", "desktop.fonts"},
        {"[]", std::nullopt},
        {"[ . . ]", std::nullopt},
        {"[", std::nullopt},
        {"desktop", std::nullopt},
        {"[[desktop]]", "[desktop]"},
        // Quoted pieces: without escapes they name the bare piece.
        {"[\"desktop\"]", "desktop"},
        {"['desktop']", "desktop"},
        {"[desktop.\"appearanceLightChromeTheme\"]", "desktop.appearanceLightChromeTheme"},
        {"[ 'desktop' . \"appearanceLightChromeTheme\" . fonts ]",
         "desktop.appearanceLightChromeTheme.fonts"},
        // A dot or an escape inside quotes keeps the quoted piece whole and as written.
        {"[\"desktop.appearanceLightChromeTheme\"]", "\"desktop.appearanceLightChromeTheme\""},
        {"[\"desk\\u0074op\"]", "\"desk\\u0074op\""},
        {"[\" desktop \"]", "\" desktop \""},
        // Comments after the header are not part of the name.
        {"[desktop] # note", "desktop"},
        {"[desktop]# see [docs]", "desktop"},
        {"[\"a] # b\"]", "\"a] # b\""},
        {"[a#b]", "a#b"},
    };
    // The header goes through show because some cases hold non-breaking or ideographic spaces.
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.header));
        EXPECT_EQ(app::parse_table_header(c.header), c.name);
    }
}

// ---- line matchers ----

TEST(HostConfigLineMatchers, SettingLineTable) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<std::string_view> matches;
    };
    // The matcher is expected to take the key only at a line start, after nothing but blanks and
    // tabs. The key may be bare or wrapped in one kind of quote. Any white space, line feeds
    // included, may come before the equals sign, and the match runs through the next line feed or
    // to the end of the text. A longer or dotted key never matches.
    const Case cases[] = {
        {"simple line with its line feed",
         "a = 1\nappearanceTheme = \"dark\"\nb = 2\n",
         {"appearanceTheme = \"dark\"\n"}},
        {"crlf taken whole", "appearanceTheme=1\r\nx\r\n", {"appearanceTheme=1\r\n"}},
        {"last line without line feed", "x\nappearanceTheme = 1", {"appearanceTheme = 1"}},
        {"nothing after equals", "appearanceTheme =\n", {"appearanceTheme =\n"}},
        {"white space before equals crosses lines",
         "appearanceTheme\n\r\n = 1\nx\n",
         {"appearanceTheme\n\r\n = 1\n"}},
        {"unicode white space",
         "appearanceTheme\u00A0\u2003= 1\n",
         {"appearanceTheme\u00A0\u2003= 1\n"}},
        {"rest of line ends only at a line feed",
         "appearanceTheme = a\rb\u2028c\u0085d\nx\n",
         {"appearanceTheme = a\rb\u2028c\u0085d\n"}},
        {"every line of the key",
         "appearanceTheme = 1\nappearanceTheme = 2\n",
         {"appearanceTheme = 1\n", "appearanceTheme = 2\n"}},
        {"longer key is another key", "appearanceThemeX = 1\nappearanceTheme2=1\n", {}},
        {"not at line start", "x appearanceTheme = 1\n", {}},
        {"no equals sign", "appearanceTheme\nx = 1\n", {}},
        {"key of a failed attempt is tried again on a later line",
         "appearanceTheme\n\nappearanceTheme = 3\n",
         {"appearanceTheme = 3\n"}},
        {"indented with blanks and tabs",
         "  \tappearanceTheme = 1\n",
         {"  \tappearanceTheme = 1\n"}},
        {"other indentation is not allowed", "\u00A0appearanceTheme = 1\n", {}},
        {"double-quoted key", "\"appearanceTheme\" = 1\n", {"\"appearanceTheme\" = 1\n"}},
        {"single-quoted key", " 'appearanceTheme'= 1\n", {" 'appearanceTheme'= 1\n"}},
        {"mismatched quotes", "\"appearanceTheme' = 1\n'appearanceTheme\" = 1\n", {}},
        {"dotted key is another key", "appearanceTheme.x = 1\n", {}},
    };
    // One matcher built for the key serves every case. find_all gives half-open [first, last)
    // offset pairs, which are turned back into views of the case text.
    const auto matcher = app::setting_line_regex("appearanceTheme");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> found;
        for (const auto& [first, last] : matcher.find_all(c.text)) {
            found.push_back(c.text.substr(first, last - first));
        }
        EXPECT_EQ(found, c.matches);
        // find_last must agree with the last match of find_all, or give nullopt when there is
        // none.
        if (c.matches.empty()) {
            EXPECT_EQ(matcher.find_last(c.text), std::nullopt);
        } else {
            EXPECT_EQ(matcher.find_last(c.text), c.matches.back());
        }
    }
}

// remove_all deletes each matched line whole, with its CRLF, even a last line that has no line
// feed. Text with no match comes back unchanged.
TEST(HostConfigLineMatchers, RemoveAllKeepsEverythingElse) {
    const auto matcher = app::setting_line_regex("appearanceTheme");
    EXPECT_EQ(matcher.remove_all("a = 1\nappearanceTheme = 1\r\nb = 2\n  appearanceTheme = 2"),
              "a = 1\nb = 2\n");
    EXPECT_EQ(matcher.remove_all("x = 1\n"), "x = 1\n");
}

TEST(HostConfigLineMatchers, FirstTableTable) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> at;
    };
    // The expected offset is that of the first bracket in column 0. An indented bracket or one in
    // the middle of a line is not found, and after "\r\n" the offset is 2.
    const Case cases[] = {
        {"[a]\n", 0},
        {"x = 1\n[a]\n", 6},
        {"x = 1\n  [a]\n", std::nullopt},
        {"x = [1]\n", std::nullopt},
        {"", std::nullopt},
        {"\r\n[a]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.text));
        EXPECT_EQ(app::first_table_regex().find(c.text), c.at);
    }
    // Comparing addresses checks that each call returns a reference to one and the same object.
    EXPECT_EQ(&app::first_table_regex(), &app::first_table_regex());
}

// ---- values ----

TEST(HostConfigValues, TomlStringTable) {
    struct Case {
        std::string_view text, literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"#B65CFF", R"("#B65CFF")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1F"sv, R"("\u0001\u001f")"},
        {"a\0b"sv, R"("a\u0000b")"},
        {"\x7F", R"("\u007f")"},
        {"PingFang SC ✦ ü \u2028", "\"PingFang SC ✦ ü \u2028\""},
        {"'single'", R"("'single'")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.text));
        EXPECT_EQ(app::toml_string(c.text), c.literal);
    }
}

TEST(HostConfigValues, DefaultLines) {
    // A default BaseTheme has every optional value absent, so all three lines take their default
    // values.
    const auto lines = app::appearance_lines(BaseTheme{});
    EXPECT_EQ(lines.chrome_theme, kChrome);
    EXPECT_EQ(lines.code_theme, kCode);
    EXPECT_EQ(lines.theme, kTheme);
}

TEST(HostConfigValues, EveryValueGiven) {
    // Every member is set. The expected line writes keys in alphabetical order and takes fonts
    // from the mac members only; the windows members do not appear. An empty but present codeTheme
    // is written as "" instead of the default.
    BaseTheme base;
    base.mode = "dark";
    base.codeTheme = "";
    base.accent = "#111111";
    base.contrast = 40.5;
    base.ink = "#222222";
    base.surface = "#333333";
    base.opaqueWindows = false;
    base.fonts = lorvanel::core::BaseThemeFonts{
        .macCode = "Menlo", .macUi = "Inter", .windowsCode = "Consolas", .windowsUi = "Segoe"};
    base.semanticColors =
        lorvanel::core::SemanticColors{.diffAdded = "#0a0", .diffRemoved = "#a00", .skill = "#00a"};
    const auto lines = app::appearance_lines(base);
    EXPECT_EQ(
        lines.chrome_theme,
        R"(appearanceLightChromeTheme = { accent = "#111111", contrast = 40.5, fonts = { code = "Menlo", ui = "Inter" }, ink = "#222222", opaqueWindows = false, semanticColors = { diffAdded = "#0a0", diffRemoved = "#a00", skill = "#00a" }, surface = "#333333" })");
    EXPECT_EQ(lines.code_theme, R"(appearanceLightCodeThemeId = "")");
    EXPECT_EQ(lines.theme, R"(appearanceTheme = "dark")");
}

TEST(HostConfigValues, AbsentMembersOfPresentRecordsTakeDefaults) {
    BaseTheme base;
    // emplace gives records whose members are all absent. Only windowsCode is set, which is never
    // written, so fonts falls back to both defaults, while skill alone overrides its default
    // colour.
    base.fonts.emplace().windowsCode = "Consolas";
    base.semanticColors.emplace().skill = "#00a";
    base.opaqueWindows = true;
    // The quotes in mode come out escaped in the theme line, as toml_string escapes them.
    base.mode = "say \"x\"";
    const auto lines = app::appearance_lines(base);
    EXPECT_EQ(
        lines.chrome_theme,
        R"(appearanceLightChromeTheme = { accent = "#B65CFF", contrast = 64, fonts = { code = "SF Mono", ui = "PingFang SC" }, ink = "#4A235F", opaqueWindows = true, semanticColors = { diffAdded = "#BCE8CF", diffRemoved = "#F7B8CE", skill = "#00a" }, surface = "#FFF4FA" })");
    EXPECT_EQ(lines.theme, R"(appearanceTheme = "say \"x\"")");
}

TEST(HostConfigValues, ContrastNumberTable) {
    struct Case {
        double value;
        std::string_view written;
    };
    // 2^63 is exactly representable as a double. Whole values are expected without a decimal point
    // and without a sign on negative zero. Fractions are written in plain form without an
    // exponent, so 1e-7 gives "0.0000001". Whole values at or beyond ±2^63 saturate to the signed
    // 64-bit limits.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const Case cases[] = {
        {64.0, "64"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {40.5, "40.5"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {-2.25, "-2.25"},
        {123456.789, "123456.789"},
        {4503599627370495.5, "4503599627370495.5"},
        {1e15, "1000000000000000"},
        {4611686018427387904.0, "4611686018427387904"},
        // Whole values beyond the signed 64-bit range saturate.
        {kTwoTo63, "9223372036854775807"},
        {1e300, "9223372036854775807"},
        {-kTwoTo63, "-9223372036854775808"},
        {-1e300, "-9223372036854775808"},
    };
    // Each case searches for the number between its neighbouring keys, so a match inside another
    // member cannot pass by chance; on failure the whole line is printed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        BaseTheme base;
        base.contrast = c.value;
        const std::string line = app::appearance_lines(base).chrome_theme;
        EXPECT_NE(line.find(", contrast = " + std::string(c.written) + ", fonts"),
                  std::string::npos)
            << line;
    }
}

TEST(HostConfigValues, ReadDesktopValueTable) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<std::string> value;
    };
    // The cases expect the value of the last key line in the first [desktop] table only. One pair
    // of matching quotes is stripped and the rest is trimmed, while escapes stay undecoded. A lone
    // quote or mismatched quotes are kept as they are. A bare value is trimmed of its CR, a blank
    // value gives nullopt, and a trailing comment stays part of the value.
    const Case cases[] = {
        {"double quotes removed", "[desktop]\nappearanceTheme = \"dark\"\n", "dark"},
        {"single quotes removed", "[desktop]\nappearanceTheme = 'dark'\n", "dark"},
        {"escape kept", "[desktop]\nappearanceTheme = \"a\\\"b\"\n", "a\\\"b"},
        {"white space inside quotes trimmed", "[desktop]\nappearanceTheme = \" dark \"\n", "dark"},
        {"empty quotes give empty text", "[desktop]\nappearanceTheme = \"\"\n", ""},
        {"one quote stays", "[desktop]\nappearanceTheme = \"\n", "\""},
        {"mismatched quotes stay", "[desktop]\nappearanceTheme = \"dark'\n", "\"dark'"},
        {"bare value", "[desktop]\nappearanceTheme=dark \r\n", "dark"},
        {"nothing after equals", "[desktop]\nappearanceTheme =   \n", std::nullopt},
        {"later line counts", "[desktop]\nappearanceTheme = \"a\"\nappearanceTheme = \"b\"\n", "b"},
        {"no desktop table", "appearanceTheme = \"dark\"\n", std::nullopt},
        {"only in another table", "[desktop]\n[other]\nappearanceTheme = \"dark\"\n", std::nullopt},
        {"first desktop table only", "[desktop]\n[x]\n[desktop]\nappearanceTheme = \"dark\"\n",
         std::nullopt},
        {"value after a line break", "[desktop]\nappearanceTheme\n= \"dark\"\n", "dark"},
        {"quoted key", "[desktop]\n\"appearanceTheme\" = \"dark\"\n", "dark"},
        {"indented key", "[desktop]\n    appearanceTheme = \"dark\"\n", "dark"},
        {"header with comment", "[desktop] # mine\nappearanceTheme = \"dark\"\n", "dark"},
        {"comment stays in the value", "[desktop]\nappearanceTheme = \"dark\" # x\n",
         "\"dark\" # x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::read_desktop_value(c.text, "appearanceTheme"), c.value);
    }
}

// ---- text operations ----

TEST(HostConfigTextOps, DropChromeThemeTables) {
    // Sections are dropped when their parsed name is desktop.appearanceLightChromeTheme or a
    // sub-table of it, even when it is written with spaces. A name that only starts with it, and
    // the inline key under [desktop], are kept.
    EXPECT_EQ(
        app::drop_chrome_theme_tables("a = 1\n"
                                      "[desktop.appearanceLightChromeTheme]\n"
                                      "accent = \"#000\"\n"
                                      "[desktop.appearanceLightChromeTheme.fonts]\n"
                                      "code = \"x\"\n"
                                      "[desktop.appearanceLightChromeThemeOld]\n"
                                      "kept = true\n"
                                      "[ desktop . appearanceLightChromeTheme . semanticColors ]\n"
                                      "skill = \"#fff\"\n"
                                      "[desktop]\n"
                                      "appearanceLightChromeTheme = {}\n"),
        "a = 1\n"
        "[desktop.appearanceLightChromeThemeOld]\n"
        "kept = true\n"
        "[desktop]\n"
        "appearanceLightChromeTheme = {}\n");
}

TEST(HostConfigTextOps, RemoveTopLevelKeys) {
    // Only the root part, before the first column-0 bracket, loses these key lines; the same key
    // under [desktop] stays. A CRLF match loses its whole line ending.
    const std::vector<std::string_view> keys = {"appearanceTheme", "appearanceLightCodeThemeId"};
    EXPECT_EQ(app::remove_top_level_keys("appearanceTheme = \"dark\"\n"
                                         "model = \"o3\"\n"
                                         "appearanceLightCodeThemeId = \"x\"\r\n"
                                         "[desktop]\n"
                                         "appearanceTheme = \"light\"\n",
                                         keys),
              "model = \"o3\"\n"
              "[desktop]\n"
              "appearanceTheme = \"light\"\n");
    // Without a table the whole text is the root part; a match may end the text.
    EXPECT_EQ(app::remove_top_level_keys("x = 1\nappearanceTheme = 1", keys), "x = 1\n");
    // The root part ends before the first "[" at a line start, even when it opens an array
    // of tables; the rest passes through unchanged.
    EXPECT_EQ(app::remove_top_level_keys("[[a]]\nappearanceTheme = 1\r\n", keys),
              "[[a]]\nappearanceTheme = 1\r\n");
}

TEST(HostConfigTextOps, MergeDesktopTables) {
    struct Case {
        std::string_view name, text, merged;
    };
    // The cases expect each desktop body to lose its leading and trailing blank lines. Later
    // desktop sections, matched by parsed name whatever their quoting, spacing or comment, are
    // appended in file order to the first one and then removed. The first header is kept as
    // written, and text without a desktop table is only split and joined.
    const Case cases[] = {
        {"no desktop table: split and joined only", "a = 1\r\n  [b]\n", "a = 1\n[b]\n"},
        {"body trimmed", "[desktop]\n\n  x = 1\n\n\n[b]\n", "[desktop]\nx = 1\n[b]\n"},
        {"empty desktop stays empty", "[desktop]\n\n\n[b]\nc = 1\n", "[desktop]\n[b]\nc = 1\n"},
        {"later tables merged in file order",
         "[desktop]\na = 1\n[other]\nb = 2\n[ desktop ]\n\n[desktop]\n\nc = 3\nd = 4\n\n",
         "[desktop]\na = 1\nc = 3\nd = 4\n[other]\nb = 2\n"},
        {"first desktop table empty", "[desktop]\n[x]\n[desktop]\nc = 3\n",
         "[desktop]\nc = 3\n[x]\n"},
        {"quoted and commented headers are the same table",
         "[desktop] # mine\na = 1\n[\"desktop\"]\nb = 2\n['desktop']\nc = 3\n",
         "[desktop] # mine\na = 1\nb = 2\nc = 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::merge_desktop_tables(c.text), c.merged);
    }
}

TEST(HostConfigTextOps, EnsureDesktopTable) {
    struct Case {
        std::string_view name, text, ensured;
    };
    // Text that already has a plain [desktop] table, even an indented one, comes back byte for
    // byte. Otherwise trailing blank lines are trimmed, a final line feed is added if needed, and
    // then one blank line and the header follow. White-space-only text gives the header alone.
    const Case cases[] = {
        {"present: unchanged, not even normalised", "a\r\n  [desktop]  \r\n",
         "a\r\n  [desktop]  \r\n"},
        {"empty", "", "[desktop]\n"},
        {"white space only", " \n\t\n", "[desktop]\n"},
        {"appended after a blank line", "a = 1\n\n\n", "a = 1\n\n[desktop]\n"},
        {"array of tables named desktop is another thing", "[[desktop]]\n",
         "[[desktop]]\n\n[desktop]\n"},
        {"sub-table is not the table", "[desktop.x]\ny = 1", "[desktop.x]\ny = 1\n\n[desktop]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::ensure_desktop_table(c.text), c.ensured);
    }
}

/// `text` with every line feed preceded by a carriage return.
std::string crlf(std::string_view text) {
    // Expects text with bare line feeds only; a "\r\n" already in the input would come out as
    // "\r\r\n". It is used only on default_lines.
    std::string out;
    for (const char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

/// The rewrites' text; a refusal fails the test.
std::string apply_text(std::string_view text, const BaseTheme& base) {
    // The error is printed when the rewrite refuses, and the empty fallback also makes the
    // caller's comparison fail.
    auto out = app::apply_appearance_text(text, base);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or("");
}

std::string restore_text(std::string_view current, std::string_view saved) {
    auto out = app::restore_appearance_text(current, saved);
    // The restore error carries its message in a reason member, unlike the apply error, which
    // prints directly.
    EXPECT_TRUE(out.has_value()) << out.error().reason;
    return out.value_or("");
}

// ---- the apply rewrite ----

TEST(HostConfigApplyText, GoldenTable) {
    struct Case {
        std::string_view name;
        std::string input;
        std::string output;
    };
    const std::string lines = default_lines();
    // The cases expect the three lines to go right after the last non-blank line of the desktop
    // body, with any blank lines after it kept below. A missing table is added with the line
    // ending of the file's first line. Old key lines, chrome sub-tables and root-level copies are
    // removed, and a byte-order mark stays in front.
    const Case cases[] = {
        {"empty file", "", "[desktop]\n" + lines},
        // A TOML document keeps every byte it had; the keys go after its last line.
        {"white space only", "  \n\n\t", "  \n\n\t\n\n[desktop]\n" + lines},
        {"no desktop table, in the file's first line ending",
         "model = \"o3\"\r\n\n[other]\n  x = 1\n\n\n",
         "model = \"o3\"\r\n\n[other]\n  x = 1\n\n\n[desktop]\r\n" + crlf(lines)},
        {"other keys kept in order, old lines replaced",
         "[desktop]\n\nfirst = 1\nappearanceTheme = \"dark\"\nsecond = 2\n"
         "appearanceLightCodeThemeId = \"old\"\n\n\n[next]\ny = 2\n",
         "[desktop]\n\nfirst = 1\nsecond = 2\n" + lines + "\n\n[next]\ny = 2\n"},
        {"chrome sub-tables dropped, look-alike kept",
         "[desktop]\nkeep = 1\n"
         "[desktop.appearanceLightChromeTheme]\naccent = \"#000\"\n"
         "[desktop.appearanceLightChromeTheme.fonts]\ncode = \"x\"\n"
         "[desktop.appearanceLightChromeThemes]\nother = true\n",
         "[desktop]\nkeep = 1\n" + lines + "[desktop.appearanceLightChromeThemes]\nother = true\n"},
        {"several desktop tables merged into the first",
         "[desktop]\na = 1\n[x]\nb = 2\n[desktop]\n\nappearanceTheme = \"dark\"\nc = 3\n\n",
         "[desktop]\na = 1\nc = 3\n" + lines + "[x]\nb = 2\n"},
        {"crlf everywhere", "a = 1\r\n[desktop]\r\nb = 2\r\n\r\n[c]\r\nd = 3\r\n",
         "a = 1\r\n[desktop]\r\nb = 2\r\n" + crlf(lines) + "\r\n[c]\r\nd = 3\r\n"},
        {"indented headers", "  [desktop]\nb = 2\n\t[c]  \nd = 3\n",
         "  [desktop]\nb = 2\n" + lines + "\t[c]  \nd = 3\n"},
        {"byte-order mark kept in front", "\xEF\xBB\xBF[desktop]\nz = 1\n",
         "\xEF\xBB\xBF[desktop]\nz = 1\n" + lines},
        {"not TOML: line rules normalise", "[desktop]\n\nb = 2\r\n\t[c]  \nd = 3\n[desktop]\n",
         "[desktop]\nb = 2\n" + lines + "[c]\nd = 3\n"},
        {"root-level key lines removed, another table's kept",
         "appearanceTheme = \"dark\"\nmodel = 1\nappearanceLightChromeTheme = { a = 1 }\n"
         "appearanceLightCodeThemeId = \"x\"\n[other]\nappearanceTheme = \"dark\"\n",
         "model = 1\n[other]\nappearanceTheme = \"dark\"\n\n[desktop]\n" + lines},
        {"key line spread over lines", "[desktop]\nappearanceTheme\n  = \"dark\"\nz = 1\n",
         "[desktop]\nz = 1\n" + lines},
        // Lines that TOML reads as the same key or table count as such.
        {"indented key lines replaced",
         "[desktop]\n  appearanceTheme = \"dark\"\n\tappearanceLightCodeThemeId = \"x\"\nz = 1\n",
         "[desktop]\nz = 1\n" + lines},
        {"quoted key lines replaced",
         "[desktop]\n\"appearanceTheme\" = \"dark\"\n'appearanceLightChromeTheme' = {}\nz = 1\n",
         "[desktop]\nz = 1\n" + lines},
        {"header with a comment is the desktop table",
         "[desktop] # mine\nz = 1\nappearanceTheme = \"dark\"\n",
         "[desktop] # mine\nz = 1\n" + lines},
        {"quoted header pieces name the same tables",
         "[\"desktop\"]\nz = 1\n[desktop.\"appearanceLightChromeTheme\"]\naccent = \"#000\"\n",
         "[\"desktop\"]\nz = 1\n" + lines},
        {"a quoted dotted name is another table",
         "[\"desktop.appearanceLightChromeTheme\"]\naccent = \"#000\"\n",
         "[\"desktop.appearanceLightChromeTheme\"]\naccent = \"#000\"\n\n[desktop]\n" + lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Applying the result again must give the same text, so a second run finds the keys it
        // wrote and replaces them in place.
        const std::string once = apply_text(c.input, BaseTheme{});
        EXPECT_EQ(once, c.output);
        // Applying again changes nothing.
        EXPECT_EQ(apply_text(once, BaseTheme{}), once);
    }
}

TEST(HostConfigApplyText, ValuesFromTheTheme) {
    BaseTheme base;
    // The quote in mode is escaped in the written line, and read_desktop_value below returns that
    // escaped form, since it strips the quotes but decodes nothing.
    base.mode = "dark \"x\"";
    base.codeTheme = "nord";
    base.contrast = 64.0;
    base.opaqueWindows = false;
    const std::string out = apply_text("[desktop]\n", base);
    EXPECT_EQ(
        out,
        "[desktop]\n"
        R"(appearanceLightChromeTheme = { accent = "#B65CFF", contrast = 64, fonts = { code = "SF Mono", ui = "PingFang SC" }, ink = "#4A235F", opaqueWindows = false, semanticColors = { diffAdded = "#BCE8CF", diffRemoved = "#F7B8CE", skill = "#C47BFF" }, surface = "#FFF4FA" })"
        "\n"
        R"(appearanceLightCodeThemeId = "nord")"
        "\n"
        R"(appearanceTheme = "dark \"x\"")"
        "\n");
    EXPECT_EQ(app::read_desktop_value(out, "appearanceTheme"), R"(dark \"x\")");
}

// ---- the restore rewrite ----

TEST(HostConfigRestoreText, GoldenTable) {
    struct Case {
        std::string_view name;
        std::string current;
        std::string saved;
        std::string output;
    };
    // The text an apply run leaves: the three default lines at the end of the desktop body, just
    // before the next table.
    const std::string applied =
        "model = 1\n[desktop]\nz = 1\n" + default_lines() + "[next]\ny = 2\n";
    // The cases expect backup key lines to go where the applied lines were, in the order theme,
    // code theme, chrome. Their indentation and quoting are kept, trailing white space is trimmed,
    // and only the last line in the backup's first desktop table counts. A key the backup lacks is
    // removed. Backup chrome sub-tables are appended after a blank line with LF endings, and then
    // the backup's inline chrome line is not used.
    const Case cases[] = {
        {"keys put back in restore order", applied,
         "[desktop]\nappearanceLightChromeTheme = { a = 1 }\n  \nappearanceTheme = \"dark\"   \n"
         "appearanceLightCodeThemeId = \"nord\"\n",
         "model = 1\n[desktop]\nz = 1\nappearanceTheme = \"dark\"\n"
         "appearanceLightCodeThemeId = \"nord\"\nappearanceLightChromeTheme = { a = 1 }\n"
         "[next]\ny = 2\n"},
        {"a key the backup lacks is removed", applied, "[desktop]\nappearanceTheme = \"dark\"\n",
         "model = 1\n[desktop]\nz = 1\nappearanceTheme = \"dark\"\n[next]\ny = 2\n"},
        {"backup without desktop table: all three removed", applied, "model = 1\n",
         "model = 1\n[desktop]\nz = 1\n[next]\ny = 2\n"},
        {"table stays when it ends up empty", "[desktop]\n" + default_lines(), "", "[desktop]\n"},
        {"later backup line counts, a root-level one does not", applied,
         "appearanceLightCodeThemeId = \"root\"\n[desktop]\nappearanceTheme = \"a\"\n"
         "appearanceTheme = \"b\"\n",
         "model = 1\n[desktop]\nz = 1\nappearanceTheme = \"b\"\n[next]\ny = 2\n"},
        {"only the first desktop table of the backup", applied,
         "[desktop]\n[x]\n[desktop]\nappearanceTheme = \"b\"\n",
         "model = 1\n[desktop]\nz = 1\n[next]\ny = 2\n"},
        {"backup chrome sub-tables appended, its inline line unused", applied,
         "[desktop]\nappearanceLightChromeTheme = { a = 1 }\nappearanceTheme = \"dark\"\n"
         "[ desktop.appearanceLightChromeTheme ]\naccent = \"#000\"\n\n\n"
         "[other]\nq = 1\n"
         "[desktop.appearanceLightChromeTheme.fonts]\r\ncode = \"Menlo\"\r\n",
         "model = 1\n[desktop]\nz = 1\nappearanceTheme = \"dark\"\n[next]\ny = 2\n\n"
         "[ desktop.appearanceLightChromeTheme ]\naccent = \"#000\"\n\n"
         "[desktop.appearanceLightChromeTheme.fonts]\ncode = \"Menlo\"\n"},
        {"current chrome sub-tables and root keys dropped",
         "appearanceTheme = 1\n[desktop]\nappearanceTheme = \"x\"\n"
         "[desktop.appearanceLightChromeTheme]\naccent = \"#000\"\n",
         "[desktop]\nappearanceLightCodeThemeId = \"nord\"\n",
         "[desktop]\nappearanceLightCodeThemeId = \"nord\"\n"},
        {"current without desktop table", "model = 1\n\n",
         "[desktop]\nappearanceTheme = \"dark\"\n",
         "model = 1\n\n[desktop]\nappearanceTheme = \"dark\"\n"},
        {"backup keys written as TOML reads them", applied,
         "[\"desktop\"] # before\n  appearanceTheme = \"dark\"\n'appearanceLightCodeThemeId' = "
         "'x'\n",
         "model = 1\n[desktop]\nz = 1\n  appearanceTheme = \"dark\"\n"
         "'appearanceLightCodeThemeId' = 'x'\n[next]\ny = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the result again with the same backup must leave it unchanged.
        const std::string once = restore_text(c.current, c.saved);
        EXPECT_EQ(once, c.output);
        // Restoring again changes nothing.
        EXPECT_EQ(restore_text(once, c.saved), once);
    }
}

TEST(HostConfigRestoreText, ApplyThenRestoreGivesTheOriginalBack) {
    // The original already lists the keys in restore order at the end of its desktop table, which
    // is why an apply followed by a restore can give back exactly the same bytes.
    const std::string original =
        "model = \"o3\"\n[desktop]\nfoo = 1\nappearanceTheme = \"dark\"\n"
        "appearanceLightCodeThemeId = \"nord\"\n"
        "appearanceLightChromeTheme = { accent = \"#123456\" }\n[projects]\nx = 1\n";
    BaseTheme base;
    base.mode = "light";
    const std::string applied = apply_text(original, base);
    EXPECT_NE(applied, original);
    EXPECT_EQ(restore_text(applied, original), original);
}

TEST(HostConfigRestoreText, FileWithoutDesktopTableEndsWithAnEmptyOne) {
    // Apply added the desktop table, and restore removes only the keys, so the empty table and the
    // blank line before it remain.
    const std::string original = "model = \"o3\"\n";
    const std::string applied = apply_text(original, BaseTheme{});
    EXPECT_EQ(restore_text(applied, original), "model = \"o3\"\n\n[desktop]\n");
}

}  // namespace
