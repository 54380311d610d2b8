/*
 * Exercises the json module's two decode paths and its writers. json::decode parses text into
 * records described by json::Describe and reports errors with a line and a column;
 * json::decode_value reads an already parsed boost::json value and gives the same messages without
 * a position. The record types File, Meta, Target, Check and Port come from the shared records
 * header. Settings, PeerError and PeerMessage are declared here, with Describe specializations
 * placed at namespace scope before the tests that decode or write them. The Loose tests check that
 * a member of the wrong shape is skipped rather than failing the whole decode.
 */
#include "lorvanel/core/json.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/json_records.hpp"

namespace json = lorvanel::core::json;

namespace {

using namespace lorvanel::testing::records;

// A complete, valid theme member, spliced into inputs that must get past the theme to reach the
// part under test.
constexpr std::string_view kTheme = R"("theme":{"id":"a","displayName":"A","version":1})";

// Builds a full valid File and appends the given members, which must begin with a comma, just
// before the closing brace; an empty argument yields a file that decodes cleanly.
std::string file_with(std::string_view members) {
    return R"({"format":"lorvanel","schemaVersion":1,)" + std::string(kTheme) +
           R"(,"targets":{"codex":{"css":"x"}})" + std::string(members) + "}";
}

// One row of the error table: a test-name suffix, the input text and the exact expected message.
struct ErrorCase {
    const char* name;
    std::string input;
    const char* message;
};

// gtest calls this to print a parameter, so failures show the short name instead of a byte dump of
// the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Each instantiated case is a separate test that decodes the input as a File.
class DecodeErrors : public testing::TestWithParam<ErrorCase> {};

// Column counts are 1-based and point at the last character of the offending token; in
// duplicate_member the second `"format"` spans columns 15 to 22, so the message says column 22.
TEST_P(DecodeErrors, ReportsMessageAndPosition) {
    const auto result = json::decode<File>(GetParam().input);
    ASSERT_FALSE(result) << GetParam().input;
    EXPECT_EQ(result.error(), GetParam().message);
}

// The lambda names each generated test after the row's name field, so names must be unique and
// valid identifiers. Note missing_first_in_member_order: id is present, so the first absent member
// in declared order, displayName, is the one reported, at the inner object's closing brace (column
// 19).
INSTANTIATE_TEST_SUITE_P(
    Rules, DecodeErrors,
    testing::Values(
        ErrorCase{"duplicate_member", R"({"format":"a","format":"b"})",
                  "duplicate field `format` at line 1 column 22"},
        ErrorCase{"missing_first_in_member_order", R"({"theme":{"id":"a"}})",
                  "missing field `displayName` at line 1 column 19"},
        ErrorCase{"missing_top_level", R"({"schemaVersion":1})",
                  "missing field `format` at line 1 column 19"},
        ErrorCase{"null_for_required", R"({"format":null})",
                  "invalid type: null, expected a string at line 1 column 14"},
        ErrorCase{"string_for_u64", R"({"format":"x","schemaVersion":"1"})",
                  "invalid type: string \"1\", expected u64 at line 1 column 33"},
        ErrorCase{"negative_for_u64", R"({"format":"x","schemaVersion":-1})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 32"},
        ErrorCase{"fraction_for_u64", R"({"format":"x","schemaVersion":1.0})",
                  "invalid type: floating point `1.0`, expected u64 at line 1 column 33"},
        ErrorCase{"minus_zero_is_float", R"({"format":"x","schemaVersion":-0})",
                  "invalid type: floating point `-0.0`, expected u64 at line 1 column 32"},
        ErrorCase{"beyond_u64_is_float", R"({"format":"x","schemaVersion":18446744073709551616})",
                  "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 "
                  "column 50"},
        ErrorCase{"record_expected", R"({"format":"x","schemaVersion":1,"theme":"t"})",
                  "invalid type: string \"t\", expected struct ThemeMetaIn at line 1 column 43"},
        ErrorCase{"sequence_for_map",
                  R"({"format":"x","schemaVersion":1,)" + std::string(kTheme) + R"(,"targets":[]})",
                  "invalid type: sequence, expected a map at line 1 column 92"},
        ErrorCase{"list_element_type",
                  R"({"targets":{"codex":{"css":"x","required":[{"name":"n","any":[1]}]}}})",
                  "invalid type: integer `1`, expected a string at line 1 column 63"},
        ErrorCase{"array_form_too_short", R"(["lorvanel",1,["a","A"]])",
                  "invalid length 2, expected struct ThemeMetaIn with 4 elements at line 1 "
                  "column 23"},
        ErrorCase{"array_form_singular_count",
                  R"({"targets":{"codex":{"css":"x","required":[["n"]]}}})",
                  "invalid length 1, expected struct SelectorCheck with 2 elements at line 1 "
                  "column 48"},
        ErrorCase{"array_form_extra_element", R"(["lorvanel",1,["a","A",1,null,"extra"]])",
                  "trailing characters at line 1 column 37"},
        ErrorCase{"array_form_trailing_comma", R"(["lorvanel",1,["a","A",1,null,]])",
                  "trailing comma at line 1 column 31"},
        ErrorCase{"trailing_text", file_with("") + " x",
                  "trailing characters at line 1 column 122"},
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"unterminated", "{\n  \"format\": \"x\",\n",
                  "EOF while parsing a value at line 3 column 0"},
        ErrorCase{"not_json", "lorvanel", "expected value at line 1 column 1"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"multi_line_position", "{\n  \"format\": \"x\",\n  \"schemaVersion\": true\n}",
                  "invalid type: boolean `true`, expected u64 at line 3 column 23"},
        ErrorCase{"control_character_quoted", R"({"format":1,"theme":"\u0007"})",
                  "invalid type: integer `1`, expected a string at line 1 column 11"},
        ErrorCase{"quoted_form_in_message", R"({"format":"x","schemaVersion":"a\"b\u0001"})",
                  "invalid type: string \"a\\\"b\\u{1}\", expected u64 at line 1 column 42"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown members, including nested ones, are ignored, and leading and trailing whitespace is
// accepted around the value.
TEST(Decode, ReadsRecordsMapsOptionalsAndKeepsAnyValue) {
    const auto file = json::decode<File>(
        R"( {"format":"lorvanel","unknown":{"deep":[1,{"x":null}]},"schemaVersion":1,)"
        R"("theme":{"id":"a","displayName":"A","version":7,"copy":{"b":[1,2.5],"a":"t"}},)"
        R"("targets":{"zeta":{"css":"z"},"codex":{"css":"first"},"codex":{"css":"second",)"
        R"("contrast":3}},"opaque":null})"
        "\n\t");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->theme.version, 7u);
    ASSERT_TRUE(file->theme.copy);
    // copy is held as a free-form value; write_sorted orders its keys, so "a" comes before "b"
    // whatever the input order.
    EXPECT_EQ(json::write_sorted(*file->theme.copy), R"({"a":"t","b":[1,2.5]})");
    ASSERT_EQ(file->targets.size(), 2u);
    EXPECT_EQ(file->targets.begin()->first, "codex");    // held in key order
    EXPECT_EQ(file->targets.at("codex").css, "second");  // a repeated map key replaces
    EXPECT_EQ(file->targets.at("codex").contrast, 3.0);  // integers read as f64
    EXPECT_FALSE(file->targets.at("zeta").contrast);
    // An explicit null for an optional member leaves it empty, the same as leaving it out.
    EXPECT_FALSE(file->opaque);
}

// Array form maps elements to members in declared order; here three elements fill id, displayName
// and version, and the missing fourth leaves copy empty.
TEST(Decode, ArrayFormFillsMembersInOrderAndDefaultsTrailingOptionals) {
    const auto meta = json::decode<Meta>(R"(["id-1","Name",3])");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->id, "id-1");
    EXPECT_EQ(meta->version, 3u);
    EXPECT_FALSE(meta->copy);
}

TEST(Decode, NestingLimitIs127Levels) {
    // The document's own object and the theme object add two levels, so depth minus two brackets
    // go in copy; nested(127) yields 125 brackets plus 2 objects, which is exactly 127 levels.
    auto nested = [](int depth) {
        return R"({"format":"x","schemaVersion":1,"theme":{"id":"a","displayName":"A",)"
               R"("version":1,"copy":)" +
               std::string(depth - 2, '[') + std::string(depth - 2, ']') + R"(},"targets":{}})";
    };
    EXPECT_TRUE(json::decode<File>(nested(127)));
    const auto deep = json::decode<File>(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column "))
        << deep.error();
}

// The range comes from the member's C++ type, so a u16 member refuses 65536, reported at the last
// digit (column 13).
TEST(Decode, IntegerRangeOfTheMemberType) {
    EXPECT_EQ(json::decode<Port>(R"({"port":65535})")->port, 65535);
    EXPECT_EQ(json::decode<Port>(R"({"port":65536})").error(),
              "invalid value: integer `65536`, expected u16 at line 1 column 13");
}

// Each text is compared with the compiler's own rounding of the same literal, including denormals,
// the smallest positive double and an integer literal too large for 64 bits.
TEST(Decode, DoublesAreCorrectlyRounded) {
    struct Case {
        const char* text;
        double expected;
    };
    for (const Case& c : {
             Case{"4.444444444444445e+44", 4.444444444444445e+44},
             Case{"2.2250738585072011e-308", 2.2250738585072011e-308},
             Case{"2.2250738585072014e-308", 2.2250738585072014e-308},
             Case{"4.9e-324", 4.9e-324},
             Case{"0.1", 0.1},
             Case{"-1.7976931348623157e308", -1.7976931348623157e308},
             Case{"1e-400", 0.0},
             Case{"123456789012345678901234567890", 123456789012345678901234567890.0},
         }) {
        const auto target =
            json::decode<Target>(R"({"css":"x","contrast":)" + std::string(c.text) + "}");
        ASSERT_TRUE(target) << c.text << ": " << target.error();
        EXPECT_EQ(target->contrast, c.expected) << c.text;
    }
    // Underflow such as 1e-400 reads as 0.0 above, but overflow is an error, placed at the last
    // character of 1e400.
    EXPECT_EQ(json::decode<Target>(R"({"css":"x","contrast":1e400})").error(),
              "number out of range at line 1 column 27");
}

// Duplicate keys are refused inside free-form held values as well, not only in described records.
TEST(Decode, HeldValuesRefuseAMemberNamedTwiceAtAnyDepth) {
    auto copy = [](std::string_view value) {
        return json::decode<Meta>(R"({"id":"a","displayName":"A","version":1,"copy":)" +
                                  std::string(value) + "}");
    };
    // The second "a" key ends at column 57 after the 47-character prefix and the opening brace of
    // the copy value.
    EXPECT_EQ(copy(R"({"a":1,"a":2})").error(), "duplicate field `a` at line 1 column 57");
    EXPECT_EQ(copy(R"([{"x":[{"k":1,"j":2,"k":3}]}])").error(),
              "duplicate field `k` at line 1 column 70");
    // The same name in sibling objects is no repetition.
    const auto siblings = copy(R"([{"a":1},{"a":2,"b":{"a":3}}])");
    ASSERT_TRUE(siblings) << siblings.error();
    EXPECT_EQ(json::write_sorted(*siblings->copy), R"([{"a":1},{"a":2,"b":{"a":3}}])");
}

// Without a text position, the messages drop the "at line" suffix, and surplus array elements give
// a length error instead of "trailing characters".
TEST(DecodeValue, HeldValuesHaveNoPositionAndOwnLengthRule) {
    auto value = [](std::string_view text) { return boost::json::parse(text); };
    EXPECT_EQ(json::decode_value<Check>(value(R"(["n",["a"],"extra"])")).error(),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(json::decode_value<Check>(value(R"(["n"])")).error(),
              "invalid length 1, expected struct SelectorCheck with 2 elements");
    EXPECT_EQ(json::decode_value<Check>(value(R"({"any":[]})")).error(), "missing field `name`");
    EXPECT_EQ(json::decode_value<Check>(value(R"({"name":"n","any":"x"})")).error(),
              "invalid type: string \"x\", expected a sequence");
    // The unknown member "z" is ignored here as in the text path.
    const auto check = json::decode_value<Check>(value(R"({"name":"n","any":["a","b"],"z":1})"));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->any, (std::vector<std::string>{"a", "b"}));
}

// A record declared in this file to test writing; its defaults are irrelevant to the tests, which
// set both members.
struct Settings {
    std::uint16_t cdpPort = 9335;
    std::optional<std::string> appliedThemeId;
};

}  // namespace

// Specialized outside the anonymous namespace because Describe lives in the json namespace; name
// is the text used in "expected struct" messages.
template <>
struct json::Describe<Settings> {
    static constexpr std::string_view name = "AppSettings";
    // Tuple order is the order members are written and, for records that allow it, the order of
    // the array form.
    static constexpr auto members =
        std::tuple{json::field("cdpPort", &Settings::cdpPort),
                   json::field("appliedThemeId", &Settings::appliedThemeId)};
};

namespace {

// Records are written in declared member order; free-form values can be written sorted or in their
// stored order.
TEST(Write, RecordsKeepDeclaredOrderFreeFormIsSorted) {
    // An empty optional is written as null rather than omitted.
    EXPECT_EQ(json::write_pretty_record(Settings{9400, std::nullopt}),
              "{\n  \"cdpPort\": 9400,\n  \"appliedThemeId\": null\n}");
    EXPECT_EQ(json::write(Settings{1024, "aurora"}),
              R"({"cdpPort":1024,"appliedThemeId":"aurora"})");

    const auto value = boost::json::parse(R"({"method":"x","id":2,"params":{"b":[],"a":{}}})");
    EXPECT_EQ(json::write_sorted(value), R"({"id":2,"method":"x","params":{"a":{},"b":[]}})");
    // write_compact keeps the parsed key order, unlike write_sorted on the line above.
    EXPECT_EQ(json::write_compact(value), R"({"method":"x","id":2,"params":{"b":[],"a":{}}})");
    EXPECT_EQ(json::write_pretty(boost::json::parse(R"({"a":[1,{"b":true}],"c":{}})")),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": true\n    }\n  ],\n  \"c\": {}\n}");
}

TEST(Write, StringsUseStandardEscapesAndKeepUtf8) {
    EXPECT_EQ(json::write_string("q\"b\\ \b\f\n\r\t \x01\x1f \x7f é 😀 /"),
              "\"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f é 😀 /\"");
    // Escapes at every offset of the eight-byte scan, and bytes above 0x7f kept.
    for (std::size_t at = 0; at < 17; ++at) {
        std::string text(17, 'a');
        text[at] = '"';
        std::string expected = "\"" + text + "\"";
        expected.replace(at + 1, 1, "\\\"");
        EXPECT_EQ(json::write_string(text), expected) << at;
    }
    // Sixteen bytes above 0x7f fill two whole blocks and must be copied as they are, without
    // escaping.
    EXPECT_EQ(json::write_string(std::string(16, '\xC3')), "\"" + std::string(16, '\xC3') + "\"");
    // A whole-valued double keeps its ".0" so it reads back as floating point, not as an integer.
    EXPECT_EQ(json::write_compact(boost::json::value(2.0)), "2.0");
    EXPECT_EQ(json::write_compact(boost::json::value(0.1)), "0.1");
}

// Escaping is per byte, so splitting input into parts, including an empty one, cannot change the
// output.
TEST(Write, AStringFromPartsIsTheStringOfTheJoinedParts) {
    const std::string_view parts[] = {"a\"", "", "\n\x01", "bé\\"};
    const std::string_view joined =
        "a\"\n\x01"
        "bé\\";
    EXPECT_EQ(json::write_string(parts), json::write_string(joined));
    std::string inside;
    for (auto part : parts) json::append_escaped(inside, part);
    EXPECT_EQ("\"" + inside + "\"", json::write_string(parts));
    // escaped_size predicts the length append_escaped adds, without the surrounding quotes.
    EXPECT_EQ(json::escaped_size(joined), inside.size());
}

}  // namespace

// ---- lenient members ----

namespace {

// Every member is Loose, so a value of the wrong type is recorded as present but unreadable
// instead of failing the decode.
struct PeerError {
    json::Loose<std::string> message;
    json::Loose<std::int64_t> code;
};
struct PeerMessage {
    json::Loose<std::uint64_t> id;
    json::Loose<PeerError> error;
    json::Loose<std::vector<std::string>> tags;
};

}  // namespace

template <>
struct json::Describe<PeerError> {
    static constexpr std::string_view name = "PeerError";
    // array_form false makes these records accept only objects, as checked below.
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{json::field("message", &PeerError::message),
                                               json::field("code", &PeerError::code)};
};
template <>
struct json::Describe<PeerMessage> {
    static constexpr std::string_view name = "PeerMessage";
    static constexpr bool array_form = false;
    static constexpr auto members =
        std::tuple{json::field("id", &PeerMessage::id), json::field("error", &PeerMessage::error),
                   json::field("tags", &PeerMessage::tags)};
};

namespace {

// Three states of a Loose member: absent gives "-", present but unreadable gives "?", otherwise
// the value is rendered by show.
template <class T>
std::string shown(const json::Loose<T>& member, auto show) {
    if (!member.present) return "-";
    return member.value ? show(*member.value) : "?";
}

// id, error (message/code) and tags, each "-" when absent and "?" when of another shape.
std::string summary(const PeerMessage& message) {
    const auto number = [](auto n) { return std::to_string(n); };
    const auto text = [](const std::string& s) { return s; };
    const auto error = [&](const PeerError& e) {
        return shown(e.message, text) + "/" + shown(e.code, number);
    };
    // Each tag is followed by ";", so ["a","b"] gives "a;b;" and an empty list gives an empty
    // string.
    const auto tags = [](const std::vector<std::string>& list) {
        std::string joined;
        for (const auto& tag : list) joined += tag + ";";
        return joined;
    };
    return shown(message.id, number) + " " + shown(message.error, error) + " " +
           shown(message.tags, tags);
}

// Values that do not fit the member's type, such as -3 or 3.0 for an unsigned id, or 2^63 for an
// int64 code, give "?" while sibling members still decode; a nested record of the right shape
// decodes its own Loose members one by one.
TEST(Decode, LooseMembersSkipValuesOfAnotherShape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "- - -"},
        {R"({"id":3,"method":"x"})", "3 - -"},
        {R"({"id":-3})", "? - -"},
        {R"({"id":3.0})", "? - -"},
        {R"({"id":"3"})", "? - -"},
        {R"({"id":null})", "? - -"},
        {R"({"error":null})", "- ? -"},
        {R"({"error":"bad"})", "- ? -"},
        {R"({"error":[1,2]})", "- ? -"},
        {R"({"error":{"message":5,"code":7}})", "- ?/7 -"},
        {R"({"error":{"message":"m","code":9223372036854775808}})", "- m/? -"},
        {R"({"error":{"code":1.5,"data":{"a":[1]}}})", "- -/? -"},
        {R"({"tags":["a","b"]})", "- - a;b;"},
        {R"({"tags":{"a":"b"}})", "- - ?"},
        {R"({"tags":"a"})", "- - ?"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const auto read = json::decode<PeerMessage>(input);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(summary(*read), expected);
        // The same input also goes through decode_value, and both paths must agree.
        const auto held = json::decode_value<PeerMessage>(boost::json::parse(input));
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(summary(*held), expected);
    }
}

// At the top level the wrong shape is still an error; leniency applies only to members declared
// Loose.
TEST(Decode, ARecordWithoutArrayFormTakesOnlyObjects) {
    EXPECT_EQ(json::decode<PeerMessage>("[3]").error(),
              "invalid type: sequence, expected struct PeerMessage at line 1 column 1");
    EXPECT_EQ(json::decode_value<PeerMessage>(boost::json::parse("[3]")).error(),
              "invalid type: sequence, expected struct PeerMessage");
    // Inside a lenient member the array is skipped like any other shape.
    EXPECT_EQ(summary(*json::decode<PeerMessage>(R"({"error":[{"code":1}]})")), "- ? -");
    // The strict rules still hold around the lenient members.
    EXPECT_EQ(json::decode<PeerMessage>(R"({"id":1,"id":2})").error(),
              "duplicate field `id` at line 1 column 12");
    EXPECT_EQ(json::decode<PeerMessage>(R"({"id":1} x)").error(),
              "trailing characters at line 1 column 10");
}

}  // namespace
