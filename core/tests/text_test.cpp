/*
 * Tests the text helpers: white-space classification checked against ICU over every code point,
 * trimming, quoting and control escaping, lossy UTF-8 decoding, scalar counting and truncation,
 * ASCII case helpers and full Unicode lower-casing. Most tests are tables of input and expected
 * output run in a loop, each row traced by its printed input so that a failure names the row.
 * Invalid UTF-8 runs through every table: trimming stops at it, quoting and lower-casing read it
 * lossily as U+FFFD, and escape_controls keeps its bytes unchanged.
 */
#include "lorvanel/core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>
#include <vector>

namespace text = lorvanel::core::text;
using namespace std::literals;

// U+FFFD as a literal piece, for concatenation. Right after an \x escape the tables use
// letters that are not hex digits (p..z), so that no literal needs splitting.
#define FFFD "\xEF\xBF\xBD"

namespace {

// Renders the bytes in gtest's printed form, so trace labels of rows holding controls or invalid
// UTF-8 stay on one readable line.
std::string show(std::string_view s) {
    return testing::PrintToString(std::string(s));
}

}  // namespace

// Walks all 0x110000 code points, surrogates included, and stops at the first disagreement with
// ICU's White_Space property, printing that code point in hex.
TEST(Text, WhiteSpaceIsExactlyUnicodeWhiteSpace) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(text::is_white_space(c), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0)
            << std::hex << static_cast<unsigned>(c);
    }
    // U+FEFF has no White_Space property; the trim table relies on this when it keeps BOMs at both
    // ends.
    EXPECT_FALSE(text::is_white_space(0xFEFF));
}

TEST(Text, TrimRemovesEachWhiteSpaceCharacter) {
    // U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000, U+2005, U+200A, U+2028,
    // U+2029, U+202F, U+205F, U+3000.
    const std::vector<std::string_view> white = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    // Each white character must be removed wherever it stands at an end, and kept wherever it
    // stands inside the text.
    for (std::string_view w : white) {
        SCOPED_TRACE(show(w));
        const std::string inner = "x" + std::string(w) + "y";
        // padded is w w x w y w: two copies at the start check that trimming repeats, and the copy
        // between x and y must survive; for a space, "  x y " trims to "x y", "x y " and "  x y".
        const std::string padded = std::string(w) + std::string(w) + inner + std::string(w);
        EXPECT_EQ(text::trim(padded), inner);
        EXPECT_EQ(text::trim_start(padded), inner + std::string(w));
        EXPECT_EQ(text::trim_end(padded), std::string(w) + std::string(w) + inner);
    }
}

// Each row gives one input and the expected results of trim_start, trim_end and trim. An
// incomplete or stray byte counts as text, not white space, so white space beyond it is kept: "
// \xFF a  " keeps "\xFF a" in the middle.
TEST(Text, TrimTable) {
    struct Case {
        std::string_view input, start, end, both;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"a", "a", "a", "a"},
        {" \t\r\n\xC2\xA0\xE3\x80\x80 ", "", "", ""},  // only white space
        // Not white space: BOM, U+200B, U+180E, U+001F.
        {"\xEF\xBB\xBF x \xEF\xBB\xBF", "\xEF\xBB\xBF x \xEF\xBB\xBF",
         "\xEF\xBB\xBF x \xEF\xBB\xBF", "\xEF\xBB\xBF x \xEF\xBB\xBF"},
        {" \xEF\xBB\xBFx\xEF\xBB\xBF ", "\xEF\xBB\xBFx\xEF\xBB\xBF ", " \xEF\xBB\xBFx\xEF\xBB\xBF",
         "\xEF\xBB\xBFx\xEF\xBB\xBF"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"\xE1\xA0\x8Ex\x1F", "\xE1\xA0\x8Ex\x1F", "\xE1\xA0\x8Ex\x1F", "\xE1\xA0\x8Ex\x1F"},
        // Invalid UTF-8 at an end stops the trim there.
        {"\xFF  a  \xFF", "\xFF  a  \xFF", "\xFF  a  \xFF", "\xFF  a  \xFF"},
        {"  \xFF a  ", "\xFF a  ", "  \xFF a", "\xFF a"},
        {" \xE2\x80 ", "\xE2\x80 ", " \xE2\x80", "\xE2\x80"},  // truncated U+2000
        {"a\x80\xC2\xA0", "a\x80\xC2\xA0", "a\x80", "a\x80"},  // stray continuation
        {"\xA0 a", "\xA0 a", "\xA0 a", "\xA0 a"},              // lone continuation first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.input));
        EXPECT_EQ(text::trim_start(c.input), c.start);
        EXPECT_EQ(text::trim_end(c.input), c.end);
        EXPECT_EQ(text::trim(c.input), c.both);
    }
}

TEST(Text, QuotedTable) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b)", R"("a\\b")"},
        {"\t\r\n", R"("\t\r\n")"},
        {"a\0b"sv, R"("a\0b")"},
        {"\x01\v\f\x1B\x1F", R"("\u{1}\u{b}\u{c}\u{1b}\u{1f}")"},
        {"\x7F", R"("\u{7f}")"},
        {"\xC2\x80\xC2\x85\xC2\x9F", R"("\u{80}\u{85}\u{9f}")"},  // C1 controls
        {"\xC2\xA0", R"("\u{a0}")"},                              // Zs
        {"\xE3\x80\x80", R"("\u{3000}")"},                        // Zs
        {"\xC2\xAD", R"("\u{ad}")"},                              // Cf soft hyphen
        {"\xE2\x80\x8B", R"("\u{200b}")"},                        // Cf
        {"\xEF\xBB\xBF", R"("\u{feff}")"},                        // Cf
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},                   // Cf
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},    // Zl, Zp
        {"caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 e\xCC\x81",
         "\"caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 e\xCC\x81\""},
        {"x\xFFy\xE2\x82", "\"x" FFFD "y" FFFD "\""},  // read lossily
        {"  lorvanel2 ", R"("  lorvanel2 ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.input));
        EXPECT_EQ(text::quoted(c.input), c.expected);
    }
}

// Unlike quoted, escape_controls adds no quotes, leaves quotes and backslashes alone, keeps U+00A0
// and U+200B, and leaves invalid UTF-8 bytes as they are rather than replacing them; only C0, DEL,
// C1 and the line and paragraph separators are escaped.
TEST(Text, EscapeControlsKeepsATextOnOneLine) {
    struct Case {
        const char* name;
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"plain text unchanged", "updater: install complete \xE2\x80\x94 restart\xE2\x80\xA6",
         "updater: install complete \xE2\x80\x94 restart\xE2\x80\xA6"},
        {"quotes and backslashes kept", R"(error="a \"b\"" path=C:\x)",
         R"(error="a \"b\"" path=C:\x)"},
        {"line breaks", "a\nb\r\nc", R"(a\nb\r\nc)"},
        {"tab and nul", "a\tb\0c"sv, R"(a\tb\0c)"},
        {"other C0 and DEL", "\x1B[2J\x7F", R"(\u{1b}[2J\u{7f})"},
        {"C1 next line",
         "a\xC2\x85"
         "b",
         R"(a\u{85}b)"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"(a\u{2028}b\u{2029})"},
        {"other format characters kept", "\xC2\xA0\xE2\x80\x8B", "\xC2\xA0\xE2\x80\x8B"},
        {"invalid UTF-8 kept", "x\xFFy\xC2", "x\xFFy\xC2"},
    };
    // Rows are traced by their names here, since many inputs are plain text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::escape_controls(c.input), c.expected);
    }
}

// The rows follow maximal-subpart substitution: a lone continuation or a byte that never leads
// (C0, C1, F5..FF) gives one U+FFFD each; a lead whose second byte is out of its range (overlong,
// surrogate, above U+10FFFF) gives one for the lead and one per following byte; a cut-short valid
// prefix gives one in all. E2 82 E2 82 AC thus gives one U+FFFD, then the euro sign.
TEST(Text, LossyUtf8AndValidity) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        // Valid, including the edges of each range.
        {"", ""},
        {"abc", "abc"},
        {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBB\xBF",
         "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBB\xBF"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Lone continuation bytes: one each.
        {"\x80", FFFD},
        {"\x80\xBF", FFFD FFFD},
        {"x\x80\x80\x80\x80y", "x" FFFD FFFD FFFD FFFD "y"},
        // Invalid lead bytes: one each.
        {"\xC0\x80", FFFD FFFD},
        {"\xC1\xBF", FFFD FFFD},
        {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
        {"\xFE\xFF", FFFD FFFD},
        // Overlongs and out-of-range second bytes: the lead alone, then each continuation.
        {"\xE0\x80\x80", FFFD FFFD FFFD},
        {"\xE0\x9F\xBF", FFFD FFFD FFFD},
        {"\xF0\x80\x80\x80", FFFD FFFD FFFD FFFD},
        {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
        {"\xED\xA0\x80", FFFD FFFD FFFD},  // surrogate U+D800
        {"\xED\xBF\xBF", FFFD FFFD FFFD},  // surrogate U+DFFF
        {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        // Truncated sequences: one for the whole maximal subpart.
        {"\xC2", FFFD},
        {"\xE2\x82", FFFD},
        {"\xF0\x9F\x98", FFFD},
        {"\xF0\x9F\x98x", FFFD "x"},
        {"\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
        {"\xF4\x8F\xBF\xF4\x8F", FFFD FFFD},
        // The example of Unicode chapter 3 (U+FFFD substitution of maximal subparts).
        // (61 F1 80 80 E1 80 C2 62 80 63 80 BF 64, with other letters here.)
        {"p\xF1\x80\x80\xE1\x80\xC2q\x80r\x80\xBFs", "p" FFFD FFFD FFFD "q" FFFD "r" FFFD FFFD "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.input));
        EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected);
        // An input counts as valid exactly when lossy decoding leaves it unchanged: every valid
        // row maps to itself and every invalid row gains a U+FFFD.
        EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected);
    }
}

// truncate_scalars keeps at most max code points and never cuts inside a sequence.
TEST(Text, TruncateAndCountScalars) {
    struct Case {
        std::string_view input;
        std::size_t max;
        std::string_view expected;
    };
    // Scalars of 2, 3, 4 and 1 bytes: 10 bytes, 4 scalars, so max 3 keeps the first 9 bytes.
    constexpr std::string_view mixed = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x";  // é € 😀 x
    const Case cases[] = {
        {"", 0, ""},
        {"", 5, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {mixed, 1, "\xC3\xA9"},
        {mixed, 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {mixed, 4, mixed},
        {"e\xCC\x81", 1, "e"},  // scalars, not grapheme clusters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.input) + " max " + std::to_string(c.max));
        EXPECT_EQ(text::truncate_scalars(c.input, c.max), c.expected);
    }
    // Counts code points, so e plus a combining acute counts 2 and max 1 drops the accent.
    EXPECT_EQ(text::count_scalars(""), 0u);
    EXPECT_EQ(text::count_scalars("abc"), 3u);
    EXPECT_EQ(text::count_scalars(mixed), 4u);
    EXPECT_EQ(text::count_scalars("e\xCC\x81"), 2u);
}

// Only A..Z change; '@' and '[' lie just outside that range, and a byte such as 0xC3 stays, so the
// string form leaves Ä untouched.
TEST(Text, AsciiHelpers) {
    EXPECT_EQ(text::to_ascii_lower('A'), 'a');
    EXPECT_EQ(text::to_ascii_lower('Z'), 'z');
    EXPECT_EQ(text::to_ascii_lower('@'), '@');
    EXPECT_EQ(text::to_ascii_lower('['), '[');
    EXPECT_EQ(text::to_ascii_lower('\xC3'), '\xC3');
    EXPECT_EQ(text::to_ascii_lower("LorVanel-42 \xC3\x84"), "lorvanel-42 \xC3\x84");

    // Each row holds a and b, whether they are equal ignoring ASCII case, and whether a starts
    // with b so compared.
    struct Case {
        std::string_view a, b;
        bool equals, starts;
    };
    // "@[" against "`{" differs by 0x20 in each byte like a case pair (0x40/0x60, 0x5B/0x7B), so a
    // bare bit-mask comparison would wrongly match them.
    const Case cases[] = {
        {"", "", true, true},
        {"LORVANEL", "lorvanel", true, true},
        {"Lorvanel2", "lorvanel", false, true},
        {"lorvane", "lorvanel", false, false},
        {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä: not ASCII
        {"@[", "`{", false, false},              // neighbours of the letter ranges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.a) + " / " + show(c.b));
        EXPECT_EQ(text::equals_ascii_ci(c.a, c.b), c.equals);
        EXPECT_EQ(text::starts_with_ascii_ci(c.a, c.b), c.starts);
    }
}

// Expects full, context-sensitive lower-casing: Σ at a word's end becomes ς but σ before a letter,
// and İ becomes two code points, so the output can be longer than the input.
TEST(Text, ToLowerIsFullUnicodeLowerCasing) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Aurora THEME 42", "aurora theme 42"},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ → àéî
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ → οδος
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ → σα (not final)
        {"\xC4\xB0", "i\xCC\x87"},                 // İ → i + U+0307
        {"A\xFF", "a" FFFD},                       // read lossily
        // One U+FFFD per maximal invalid subpart: a cut sequence, a surrogate, an overlong
        // form, a stray continuation byte.
        {"\xE2\x82Z\xED\xA0\x80\xC0\xAF\x80\xC3\x84",
         FFFD "z" FFFD FFFD FFFD FFFD FFFD FFFD "\xC3\xA4"},
    };
    // In the last row, E2 82 gives one U+FFFD, ED A0 80 three, C0 AF two and the stray 80 one, six
    // after the z, before Ä becomes ä.
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.input));
        EXPECT_EQ(text::to_lower(c.input), c.expected);
    }
}
