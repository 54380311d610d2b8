/*
 * Tests the theme package pipeline. parse_theme_package turns JSON text into a validated package.
 * read_theme_package adds a size cap, a UTF-8 check and error messages that name the path.
 * build_theme turns a file into targets, images, hero art and brand texts, and refuses any sheet
 * or custom-property text that reaches an external resource. css_has_external_resource is also
 * tested on its own with tokenizer edge cases, nested data: imports and very large inputs. File
 * tests write into a fresh temporary directory through PackageFiles, and some count warnings
 * through a scoped CaptureSink.
 */
#include "lorvanel/core/package.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <variant>

#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package_reads.hpp"
#include "support/env.hpp"

namespace core = lorvanel::core;
namespace fs = std::filesystem;

namespace {

// A minimal valid theme object, used by tests that do not care about the theme itself.
constexpr std::string_view kAurora = R"({"id":"aurora","displayName":"Aurora","version":3})";

// Builds a package by plain string joining. theme and targets are spliced in as raw JSON, and
// extra goes just before the closing brace, so it must start with a comma. The defaults give a
// valid lorvanel package with schemaVersion 1 and one codex target.
std::string package_text(std::string_view theme = kAurora,
                         std::string_view targets = R"({"codex":{"css":"body{}"}})",
                         std::string_view extra = "") {
    return R"({"format":"lorvanel","schemaVersion":1,"theme":)" + std::string(theme) +
           R"(,"targets":)" + std::string(targets) + std::string(extra) + "}";
}

class PackageFiles : public testing::Test {
  protected:
    // Writes content byte for byte under the fixture's directory, replacing any earlier file of
    // that name. The temporary stream closes at the end of the statement, so the file is complete
    // before the path is returned.
    fs::path write(std::string_view name, std::string_view content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Each fixture gets its own directory with this prefix. dir_ can read temp_ because members
    // are initialised in declaration order, and temp_ is declared first.
    lorvanel::testing::TempDir temp_{"lorvanel-package-"};
    fs::path dir_ = temp_.path();
};

// ---- parsing and validation ----

struct ParseCase {
    const char* name;
    std::string text;
    const char* error;  // empty: accepted
};

// Lets gtest name a failing case by its name instead of printing the whole package text.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, AcceptsOrRefusesWithTheExactMessage) {
    const auto result = core::parse_theme_package(GetParam().text);
    // On the accepting branch, the error is streamed only to explain why a package that should
    // parse did not.
    if (std::string_view(GetParam().error).empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GetParam().error);
    }
}

std::string with_format(std::string_view format) {
    std::string text = package_text();
    // Replaces the 10 characters of the quoted "lorvanel" (8 letters plus 2 quotes) with raw JSON,
    // so the format value can carry any spacing, case or escapes.
    return text.replace(text.find(R"("lorvanel")"), 10, format);
}

// Only the theme version changes. Its JSON text is spliced in unquoted, so string versions must
// bring their own quotes.
std::string with_version(std::string_view version) {
    return package_text(R"({"id":"aurora","displayName":"Aurora","version":)" +
                        std::string(version) + "}");
}

// As with_version, the id is raw JSON, so "" and "é" arrive as JSON strings and an unquoted value
// would be a JSON error.
std::string with_id(std::string_view id) {
    return package_text(R"({"id":)" + std::string(id) + R"(,"displayName":"A","version":1})");
}

// JSON errors carry the line and column where the parser stopped, so changing package_text or
// these helpers shifts the expected columns. The format is compared after trimming and ignoring
// case. Ordinary, no-break and ideographic spaces around the text are accepted, but a byte-order
// mark is not. Targets are checked in byte order: "Alpha" comes before "codex" and "zeta" because
// uppercase sorts first, so its blank css is reported even though zeta's is blank too.
INSTANTIATE_TEST_SUITE_P(
    Rules, Parse,
    testing::Values(
        ParseCase{"format_caps_and_spaces", with_format(R"("  LORVANEL ")"), ""},
        ParseCase{"format_suffix", with_format(R"("lorvanel2")"),
                  "unsupported package format \"lorvanel2\" (expected lorvanel)"},
        ParseCase{"format_second_word", with_format(R"(" lorvanel x\t")"),
                  "unsupported package format \" lorvanel x\\t\" (expected lorvanel)"},
        ParseCase{
            "schema_2",
            R"({"format":"lorvanel","schemaVersion":2,"theme":{"id":"a","displayName":"A","version":1},"targets":{"codex":{"css":"x"}}})",
            "unsupported schemaVersion 2 (expected 1)"},
        ParseCase{"schema_as_text", R"({"format":"lorvanel","schemaVersion":"1"})",
                  "invalid theme JSON: invalid type: string \"1\", expected u64 at line 1 column "
                  "40"},
        ParseCase{"schema_negative", R"({"format":"lorvanel","schemaVersion":-1})",
                  "invalid theme JSON: invalid value: integer `-1`, expected u64 at line 1 "
                  "column 39"},
        ParseCase{"version_number", with_version("7"), ""},
        ParseCase{"version_text_forms", with_version(R"(" v7.1.0 ")"), ""},
        ParseCase{"version_negative", with_version("-1"),
                  "invalid theme JSON: version must be non-negative at line 1 column 97"},
        ParseCase{"version_beyond_u32", with_version("4294967296"),
                  "invalid theme JSON: version 4294967296 out of u32 range at line 1 column 105"},
        ParseCase{"version_without_digits", with_version(R"("beta")"),
                  "invalid theme JSON: invalid theme version \"beta\" at line 1 column 101"},
        ParseCase{"version_fraction", with_version("7.0"),
                  "invalid theme JSON: invalid type: floating point `7.0`, expected a "
                  "non-negative integer or version string at line 1 column 98"},
        ParseCase{"version_null", with_version("null"),
                  "invalid theme JSON: invalid type: null, expected a non-negative integer or "
                  "version string at line 1 column 99"},
        ParseCase{"id_ok", with_id(R"("9-a_B")"), ""},
        ParseCase{"id_empty", with_id(R"("")"), "invalid theme id: "},
        ParseCase{"id_leading_hyphen", with_id(R"("-a")"), "invalid theme id: -a"},
        ParseCase{"id_leading_underscore", with_id(R"("_a")"), "invalid theme id: _a"},
        ParseCase{"id_space", with_id(R"("a b")"), "invalid theme id: a b"},
        ParseCase{"id_dot", with_id(R"("a.b")"), "invalid theme id: a.b"},
        ParseCase{"id_non_ascii", with_id(R"("é")"), "invalid theme id: é"},
        ParseCase{"display_name_blank",
                  package_text(R"({"id":"a","displayName":" \u00a0 ","version":1})"),
                  "theme.displayName must be a non-empty string"},
        ParseCase{"no_targets", package_text(R"({"id":"a","displayName":"A","version":1})", "{}"),
                  "theme package must support at least one app target"},
        ParseCase{"only_workbuddy",
                  package_text(R"({"id":"a","displayName":"A","version":1})",
                               R"({"workbuddy":{"css":"x"}})"),
                  "theme package missing required target `codex` (found: workbuddy)"},
        ParseCase{"targets_checked_in_byte_order",
                  package_text(R"({"id":"a","displayName":"A","version":1})",
                               R"({"zeta":{"css":" "},"codex":{"css":"x"},"Alpha":{"css":"\n"}})"),
                  "targets.Alpha.css must be non-empty"},
        ParseCase{"target_key_space",
                  package_text(R"({"id":"a","displayName":"A","version":1})",
                               R"({"codex":{"css":"x"},"my app":{"css":"x"}})"),
                  "invalid target app id: my app"},
        ParseCase{"theme_array_form", package_text(R"(["a","A",2])"), ""},
        ParseCase{"nulls_everywhere",
                  package_text(R"({"id":"a","displayName":"A","version":1,"copy":null,"x":[{}]})",
                               R"({"codex":{"css":"x","options":{"baseTheme":{"mode":null,)"
                               R"("contrast":null,"fonts":null}},"verification":null}})",
                               R"(,"assets":{"images":{"hero":{"filename":"a","mimeType":null,)"
                               R"("base64":"x"}},"art":null})"),
                  ""},
        ParseCase{"duplicate_member",
                  package_text(R"({"id":"a","id":"b","displayName":"A","version":1})"),
                  "invalid theme JSON: duplicate field `id` at line 1 column 61"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF" + package_text(),
                  "invalid theme JSON: expected value at line 1 column 1"},
        ParseCase{"surrounded_by_blank_lines_and_nbsp", "\n\n\u00a0" + package_text() + "\u3000\n",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// displayName and css are kept as written, spaces included. The version string "+42" reads as 42.
// A target key given twice is accepted and the later value wins, unlike a duplicate theme member,
// which is refused.
TEST(Parse, KeepsTextsUntrimmedAndLaterMapKeyWins) {
    const auto package = core::parse_theme_package(
        package_text(R"({"id":"a","displayName":" Aurora ","version":"+42"})",
                     R"({"codex":{"css":"first"},"codex":{"css":" second "}})"));
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->theme.displayName, " Aurora ");
    EXPECT_EQ(package->theme.version, 42u);
    EXPECT_EQ(package->targets.at("codex").css, " second ");
}

// parse_u32_trimmed trims white space, no-break space included, then takes the first run of ASCII
// digits. So "v3" gives 3, "1.2.3" gives 1, and "-5" gives 5 because the minus sign is not part of
// the run. A run too large for u32 gives nullopt rather than wrapping, as "99999999999" and
// "v99999999999.1" show.
TEST(ParseU32Trimmed, WholeTextOrFirstDigitRun) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"42", 42},
        {" 42\u00a0", 42},
        {"+42", 42},
        {"v3", 3},
        {"3.0", 3},
        {"1.2.3", 1},
        {"-5", 5},
        {"4294967295", 4294967295u},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {"99999999999", std::nullopt},
        {"v99999999999.1", std::nullopt},
        {"\u0663", std::nullopt},  // Arabic-Indic three is not an ASCII digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(core::parse_u32_trimmed(text), expected) << text;
    }
}

// ---- files ----

TEST_F(PackageFiles, SizeLimitIsInclusive) {
    std::string text = package_text();
    // Padding with spaces keeps the JSON valid while making the file exactly kMaxPackageBytes
    // long. This shows the cap itself is allowed and only one byte more is refused.
    text.resize(core::kMaxPackageBytes, ' ');  // trailing white space is trimmed away
    const fs::path at_limit = write("limit.lorvanel", text);
    EXPECT_TRUE(core::read_theme_package(at_limit));
    EXPECT_TRUE(core::is_theme_package_file(at_limit));

    const fs::path over = write("over.lorvanel", text + " ");
    // The size is checked before parsing, so this file is refused for its size even though its
    // JSON would be valid.
    EXPECT_EQ(core::read_theme_package(over).error(),
              "theme package exceeds 30MB limit: " + over.string());
    EXPECT_FALSE(core::is_theme_package_file(over));
}

// Each step names itself and the path in its error: stat for a missing file, and read for a
// directory or invalid UTF-8. A validation error instead has the path in parentheses after the
// message.
TEST_F(PackageFiles, ReadFailuresNameThePath) {
    const fs::path missing = dir_ / "missing.lorvanel";
    EXPECT_EQ(core::read_theme_package(missing).error(),
              "stat " + missing.string() + ": No such file or directory");
    EXPECT_EQ(core::read_theme_package(dir_).error(), "read " + dir_.string() + ": Is a directory");

    const fs::path binary = write("binary.lorvanel", "{\"format\":\"\xff\"}");
    EXPECT_EQ(core::read_theme_package(binary).error(),
              "read " + binary.string() + ": stream did not contain valid UTF-8");

    // 0xC0 can never start a valid UTF-8 sequence, so this overlong pair must be refused even
    // though it sits inside an otherwise valid JSON string.
    const fs::path overlong = write("overlong.lorvanel", package_text(R"({"id":"a","displayName":")"
                                                                      "\xC0\xAF"
                                                                      R"(","version":1})"));
    EXPECT_EQ(core::read_theme_package(overlong).error(),
              "read " + overlong.string() + ": stream did not contain valid UTF-8");

    const fs::path bad =
        write("bad.lorvanel", package_text(R"({"id":"a b","displayName":"A","version":1})"));
    EXPECT_EQ(core::read_theme_package(bad).error(),
              "invalid theme id: a b (" + bad.string() + ")");

    // For every path that read_theme_package refuses, is_theme_package_file answers false.
    for (const fs::path& path : {missing, dir_, binary, overlong, bad}) {
        EXPECT_FALSE(core::is_theme_package_file(path)) << path;
    }
}

// Files that are not regular are still read, but only up to the cap. /dev/null gives empty input,
// which fails at column 0. A FIFO's stat size says nothing about how much a writer will send, so
// the cap has to be enforced while reading.
TEST_F(PackageFiles, FilesThatAreNotRegularAreReadThroughTheCap) {
    EXPECT_EQ(core::read_theme_package("/dev/null").error(),
              "invalid theme JSON: EOF while parsing a value at line 1 column 0 (/dev/null)");
    EXPECT_FALSE(core::is_theme_package_file("/dev/null"));

    const fs::path fifo = dir_ / "pipe.lorvanel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sends the given number of bytes of spaces in 64 KiB blocks, with the last block cut short by
    // min. Opening a FIFO for writing waits until a reader opens it, so the writer must run on its
    // own thread while the test reads.
    auto feed = [&](std::size_t bytes) {
        return std::thread([&fifo, bytes] {
            std::ofstream out(fifo, std::ios::binary);
            const std::string block(1 << 16, ' ');
            for (std::size_t sent = 0; sent < bytes; sent += block.size()) {
                out.write(block.data(), std::min(block.size(), bytes - sent));
            }
        });
    };
    // One byte past the cap: the read must stop and report the limit instead of taking the whole
    // stream.
    std::thread writer = feed(core::kMaxPackageBytes + 1);
    EXPECT_EQ(core::read_theme_package(fifo).error(),
              "theme package exceeds 30MB limit: " + fifo.string());
    writer.join();

    const std::string text = package_text();
    // The same FIFO is reused. A fresh writer sends a complete small package, and it must parse
    // like a regular file.
    std::thread small([&] { std::ofstream(fifo, std::ios::binary) << text; });
    const auto package = core::read_theme_package(fifo);
    small.join();
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->theme.id, "aurora");
    EXPECT_FALSE(core::is_theme_package_file(fifo));  // not a regular file
}

// The copy is taken from a successful read. Then the original result and the file are both
// dropped, so the copy's image texts must stand on their own. The JSON-escaped slash in "escaped"
// must come out decoded, equal to the plain one.
TEST_F(PackageFiles, ImageTextsOutliveTheFileTheyWereReadFrom) {
    const fs::path path = write(
        "images.lorvanel",
        package_text(kAurora, R"({"codex":{"css":"x"}})",
                     R"(,"assets":{"images":{"plain":{"filename":"a.png","base64":"QUJD/+=="},)"
                     R"("escaped":{"filename":"b.png","base64":"QUJD\/+=="}}})"));
    std::optional<core::ThemePackageFile> package;
    if (auto read = core::read_theme_package(path)) package = std::move(*read);
    ASSERT_TRUE(package);
    const core::ThemePackageFile copy = *package;
    package.reset();
    fs::remove(path);
    const auto& images = *copy.assets->images;
    EXPECT_EQ(images.at("plain").base64, "QUJD/+==");
    EXPECT_EQ(images.at("escaped").base64, "QUJD/+==");
}

TEST_F(PackageFiles, ImageTextsSurviveTheFileRewrittenInPlace) {
    // `cp`, an editor's save or a sync tool truncates the file and writes it anew, while a
    // listing or an apply still holds what it read: that must read on as it was.
    std::string hero;
    // Builds a base64 text of at least 4 MiB, so the package file is far larger than the 4096-byte
    // file that replaces it below.
    for (int i = 0; hero.size() < (4u << 20); ++i) hero += "QUJD" + std::to_string(i % 10);
    const fs::path path =
        write("rewritten.lorvanel",
              package_text(kAurora, R"({"codex":{"css":"x"}})",
                           R"(,"assets":{"images":{"hero":{"filename":"a.png","base64":")" + hero +
                               R"("}}})"));
    auto package = core::read_theme_package(path);
    ASSERT_TRUE(package) << package.error();

    // Truncating and rewriting the same path leaves under 4096 bytes on disk. The held image text
    // can only still be whole if it does not depend on the file's current contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << package_text();
    ASSERT_LT(fs::file_size(path), 4096u);
    // Copied whole, so that every byte is read, up to the last page.
    const std::string held(package->assets->images->at("hero").base64);
    EXPECT_EQ(held.size(), hero.size());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two multi-megabyte
    // strings.
    EXPECT_TRUE(held == hero);
}

// While a PackageReadRun is alive, a read may reuse memory from results that are already
// destroyed. The first result dies at the end of its if statement, so the second read may get its
// address. The second is still alive when the third read runs, so the third must get other memory.
TEST_F(PackageFiles, AReadRunReusesOnlyTheMemoryOfResultsLetGo) {
    // Each hero is 3 MiB of a single letter, so the three files' images differ and can be told
    // apart after reuse.
    auto hero_of = [](char c) { return std::string(3u << 20, c); };
    auto path_of = [&](char c) {
        return write(std::string(1, c) + ".lorvanel",
                     package_text(kAurora, R"({"codex":{"css":"x"}})",
                                  R"(,"assets":{"images":{"hero":{"filename":"a.png","base64":")" +
                                      hero_of(c) + R"("}}})"));
    };
    const fs::path a = path_of('A'), b = path_of('B'), c = path_of('C');
    auto hero = [](const core::ThemePackageFile& package) {
        return package.assets->images->at("hero").base64;
    };

    const core::PackageReadRun run;
    const char* let_go = nullptr;
    // Only the address is kept. The result is destroyed at the end of this statement, and let_go
    // is only compared, never dereferenced.
    if (auto first = core::read_theme_package(a)) let_go = hero(*first).data();
    ASSERT_NE(let_go, nullptr);
    auto second = core::read_theme_package(b);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(hero(*second).data(), let_go) << "the first read's memory was not reused";
    auto third = core::read_theme_package(c);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(hero(*third).data(), let_go) << "memory still held was handed out again";
    // Reusing memory must not corrupt data: each surviving hero still equals exactly what its file
    // held.
    EXPECT_TRUE(hero(*second) == hero_of('B'));
    EXPECT_TRUE(hero(*third) == hero_of('C'));
}

// The duplicate-member check also reaches inside verification: nested objects, objects inside
// arrays, and the workbuddy target. build_theme reports these with the JSON error prefix and the
// repeated name.
TEST_F(PackageFiles, MembersNamedTwiceInsideVerificationAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"codex":{"css":"x","verification":{"required":[],"required":[]}}})", "required"},
        {R"({"codex":{"css":"x","verification":{"contexts":[{"name":"a","when":{"any":[],)"
         R"("any":["b"]}}]}}})",
         "any"},
        {R"({"codex":{"css":"x"},"workbuddy":{"css":"x","verification":[[{"name":"r",)"
         R"("any":[],"name":"s"}]]}})",
         "name"},
    };
    for (const auto& [targets, name] : cases) {
        // Every case writes the same file name, replacing the previous case's file.
        const fs::path path = write("dup.lorvanel", package_text(kAurora, targets));
        const auto built = core::build_theme(path);
        ASSERT_FALSE(built) << targets;
        EXPECT_TRUE(built.error().starts_with("invalid theme JSON: duplicate field `" + name + "`"))
            << built.error();
    }
}

// deserialize_theme_version takes integers within u32 as they are and reads strings with the same
// digit-run rule. Any other JSON kind gets an error naming that kind. These messages have no
// position; in the parse cases above, the package parser adds the prefix and the line and column.
TEST(DeserializeThemeVersion, IntegersAndVersionTexts) {
    namespace bj = boost::json;
    const std::vector<std::pair<bj::value, std::variant<std::uint32_t, std::string>>> cases = {
        {bj::value(7), 7u},
        {bj::value(4294967295u), 4294967295u},
        {bj::value(" v7.1.0 "), 7u},
        {bj::value(-1), std::string("version must be non-negative")},
        {bj::value(4294967296), std::string("version 4294967296 out of u32 range")},
        {bj::value("beta"), std::string("invalid theme version \"beta\"")},
        {bj::value(7.0),
         std::string("invalid type: floating point `7.0`, expected a non-negative integer or "
                     "version string")},
        {bj::value(nullptr),
         std::string("invalid type: null, expected a non-negative integer or version string")},
        {bj::value(bj::array{1}),
         std::string("invalid type: sequence, expected a non-negative integer or version string")},
        {bj::value(bj::object{}),
         std::string("invalid type: map, expected a non-negative integer or version string")},
    };
    for (const auto& [value, expected] : cases) {
        const auto read = core::deserialize_theme_version(value);
        if (std::holds_alternative<std::uint32_t>(expected)) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, std::get<std::uint32_t>(expected));
        } else {
            ASSERT_FALSE(read) << *read;
            EXPECT_EQ(read.error(), std::get<std::string>(expected));
        }
    }
}

// The link itself is not a regular file, but its target is, so is_theme_package_file must follow
// symbolic links.
TEST_F(PackageFiles, SymbolicLinkToAPackageCounts) {
    const fs::path real = write("real.lorvanel", package_text());
    fs::create_symlink(real, dir_ / "link.lorvanel");
    EXPECT_TRUE(core::is_theme_package_file(dir_ / "link.lorvanel"));
}

// ---- build and preview ----

std::string image(std::string_view base64, std::string_view filename = "a.png",
                  std::string_view mime = "") {
    // mimeType is left out when mime is empty, so this helper cannot write an explicit empty
    // mimeType.
    std::string json = R"({"filename":")" + std::string(filename) + "\"";
    if (!mime.empty()) json += R"(,"mimeType":")" + std::string(mime) + "\"";
    return json + R"(,"base64":")" + std::string(base64) + "\"}";
}

// With only art, the art becomes the hero, trimmed of white space, and also counts as the one
// entry in images. When images has a "hero" whose data is blank, the art is used instead, with its
// type from art.gif. An image with an invalid id is dropped with a warning. A data URL prefix is
// stripped, and with no mimeType the type comes from the filename, so PHOTO.JPEG gives image/jpeg.
TEST_F(PackageFiles, BuildChoosesHeroFromImagesOrArt) {
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink guard(capture);

    const auto art_only = core::build_theme(
        write("art.lorvanel", package_text(kAurora, R"({"codex":{"css":"x"}})",
                                           R"(,"assets":{"art":)" + image(" QUJD ") + "}")));
    ASSERT_TRUE(art_only) << art_only.error();
    ASSERT_TRUE(art_only->hero);
    EXPECT_EQ(art_only->hero->base64, "QUJD");
    EXPECT_EQ(art_only->images.size(), 1u);

    const fs::path blank_hero = write(
        "blank.lorvanel",
        package_text(kAurora, R"({"codex":{"css":"x"}})",
                     R"(,"assets":{"art":)" + image("QVJU", "art.gif") + R"(,"images":{"hero":)" +
                         image("  ") + R"(,"bad id":)" + image("QQ==") + R"(,"side":)" +
                         image("data:image/png;base64,U0lERQ==", "PHOTO.JPEG", "") + "}}"));
    const auto built = core::build_theme(blank_hero);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->hero->base64, "QVJU");
    EXPECT_EQ(built->hero->mimeType, "image/gif");
    EXPECT_EQ(built->images.at("side").base64, "U0lERQ==");
    EXPECT_EQ(built->images.at("side").mimeType, "image/jpeg");
    EXPECT_FALSE(built->images.contains("bad id"));
    EXPECT_TRUE(
        capture->contains("lorvanel_core::package", "skipping invalid package image id `bad id`"));
    // Only the bad id is logged. Skipping the blank hero and stripping the prefix leave no record.
    EXPECT_EQ(capture->records().size(), 1u);

    // The preview takes the "hero" entry whatever it holds: blank gives colours only.
    const auto preview = core::theme_preview(blank_hero);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->previewImg);
    // The preview finds no picture, so it falls back to three colours. With no baseTheme accent,
    // all three are defaults.
    EXPECT_EQ(preview->previewColors, (std::vector<std::string>{"#84CC16", "#F7FEE7", "#1A2E05"}));
}

// Only the text after the last dot counts, in any case. .jpeg and .jpg give image/jpeg, .gif and
// .webp give their own types. Anything else, including svg, a name with no dot, or an empty name,
// gives image/png.
TEST(MimeFromFileName, EndingDecides) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PHOTO.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"},   {"x", "image/png"},
        {".gif", "image/gif"},        {"a.webp", "image/webp"},  {".webp", "image/webp"},
        {"webp", "image/png"},        {"logo.svg", "image/png"}, {"", "image/png"},
        {"a.GIF", "image/gif"}};
    for (const auto& [name, mime] : cases) EXPECT_EQ(core::mime_from_file_name(name), mime) << name;
}

// Only a data URL ending in ";base64," is stripped. Other data URLs are kept unchanged as the
// base64 text. Nothing after the prefix, or only white space, yields no image at all.
TEST(ImageAssetData, StripsOnlyAWholeDataUrlPrefix) {
    auto data = [](std::string base64) {
        return core::image_asset_data(core::ImageAssetIn{"a.png", std::nullopt, std::move(base64)});
    };
    EXPECT_EQ(data("data:image/png;base64,QUJD")->base64, "QUJD");
    EXPECT_EQ(data("data:text/plain,QUJD")->base64, "data:text/plain,QUJD");
    EXPECT_FALSE(data("data:image/png;base64,"));
    EXPECT_FALSE(data(" \n"));
}

// Only codex and workbuddy are built. Each other target gets one warning, in key order (abc before
// zzz), not file order. An absent rendererProfile becomes codex-theme-v1. Unknown verification
// members are ignored, and a missing contexts becomes empty. A non-string brandTitle keeps its
// default, while an empty tagline is kept as written.
TEST_F(PackageFiles, BuildTargetsOptionsCopyAndVerification) {
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink guard(capture);
    const fs::path path = write(
        "t.lorvanel",
        package_text(
            R"({"id":"a","displayName":"A","version":1,"copy":{"brandTitle":5,"tagline":"","other":"x"}})",
            R"({"zzz":{"css":"z"},"codex":{"css":"c","options":{"baseTheme":{"accent":"#111"}},)"
            R"("verification":{"required":[{"name":"shell","any":["main"]}],"extra":1}},)"
            R"("abc":{"css":"a"},"workbuddy":{"css":"w","options":{"rendererProfile":"x"},)"
            R"("verification":[[{"name":"r","any":[]}]]}})"));
    const auto built = core::build_theme(path);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->codex.options.rendererProfile, "codex-theme-v1");
    EXPECT_EQ(built->codex.options.baseTheme->accent, "#111");
    ASSERT_TRUE(built->codex.verification);
    const auto& codex = std::get<core::CodexVerification>(*built->codex.verification);
    EXPECT_EQ(codex.required.at(0).any.at(0), "main");
    EXPECT_TRUE(codex.contexts.empty());
    ASSERT_TRUE(built->workbuddy);
    ASSERT_TRUE(built->workbuddy->verification);
    EXPECT_EQ(
        std::get<core::WorkBuddyVerification>(*built->workbuddy->verification).required.at(0).name,
        "r");
    // target() returns the address of the built workbuddy target, and nullptr for a target that
    // was skipped.
    EXPECT_EQ(built->target("workbuddy"), &*built->workbuddy);
    EXPECT_EQ(built->target("abc"), nullptr);
    EXPECT_EQ(built->copy.brandTitle, "Codex 自定义皮肤");
    EXPECT_EQ(built->copy.tagline, "");
    EXPECT_EQ(built->copy.ribbon, "\U0001F380");
    EXPECT_EQ(built->packagePath, path);

    const auto records = capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "skipping unsupported package target `abc` in " + path.string());
    EXPECT_EQ(records[1].text, "skipping unsupported package target `zzz` in " + path.string());
    EXPECT_EQ(records[0].level, core::log::Level::Warn);

    const auto preview = core::theme_preview(path);
    // The preview's first colour follows codex's baseTheme accent; the other two stay at their
    // defaults.
    EXPECT_EQ(preview->previewColors, (std::vector<std::string>{"#111", "#F7FEE7", "#1A2E05"}));
}

struct BrandTextsCase {
    const char* name;
    // An empty copy means no copy member at all; the theme is then kAurora unchanged.
    std::string copy;  // the value of `theme.copy`; empty: no member
    // A default-constructed ThemeCopy means every text must keep its default after the build.
    core::ThemeCopy expected;
};

// A copy text is taken only when theme.copy is an object and that member is a string. Any other
// kind at either level leaves the default, and a matching name nested deeper does too. Escapes, a
// surrogate pair included, are decoded first.
TEST_F(PackageFiles, BrandTextsTakeStringsAndLeaveEverythingElseAtTheDefaults) {
    const std::vector<BrandTextsCase> cases = {
        {"no copy", "", {}},
        {"null", "null", {}},
        {"a string", R"("Brand")", {}},
        {"a number", "7", {}},
        {"an array, even one that matches the member order",
         R"(["A","B","C","D","E","F","G"])",
         {}},
        {"an empty object", "{}", {}},
        {"all seven",
         R"({"brandTitle":"T","brandSubtitle":"S","signature":"G","tagline":"L",)"
         R"("projectPrefix":"P","projectLabel":"B","ribbon":"R"})",
         {"T", "S", "G", "L", "P", "B", "R"}},
        {"other kinds keep the default, nested strings included",
         R"({"brandTitle":null,"brandSubtitle":true,"signature":1.5,)"
         R"("tagline":["x"],"projectPrefix":{"brandTitle":"inner"},"projectLabel":-3,)"
         R"("ribbon":[{"ribbon":"deep"}]})",
         {}},
        {"escapes are decoded, empty strings kept, unknown members ignored",
         R"({"brandTitle":"\u00e9\n\"q\"","ribbon":"","shout":"x","signature":"\ud83c\udf80"})",
         {.brandTitle = "\u00e9\n\"q\"", .signature = "\U0001F380", .ribbon = ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theme =
            c.copy.empty()
                ? std::string(kAurora)
                : R"({"id":"aurora","displayName":"Aurora","version":3,"copy":)" + c.copy + "}";
        const auto built = core::build_theme(write("copy.lorvanel", package_text(theme)));
        ASSERT_TRUE(built) << built.error();
        const auto& t = built->copy;
        const auto& e = c.expected;
        EXPECT_EQ(t.brandTitle, e.brandTitle);
        EXPECT_EQ(t.brandSubtitle, e.brandSubtitle);
        EXPECT_EQ(t.signature, e.signature);
        EXPECT_EQ(t.tagline, e.tagline);
        EXPECT_EQ(t.projectPrefix, e.projectPrefix);
        EXPECT_EQ(t.projectLabel, e.projectLabel);
        EXPECT_EQ(t.ribbon, e.ribbon);
    }
}

// Verification errors start with the target's path, then the deserializer's message. The css of
// every target is scanned, even one that is skipped as unsupported, and @IMPORT is matched in any
// case.
TEST_F(PackageFiles, BuildFailures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"codex":{"css":"x","verification":"all"}})",
         "targets.codex.verification: invalid type: string \"all\", expected struct "
         "CodexVerification"},
        {R"({"codex":{"css":"x","verification":{"contexts":[{"name":"home"}]}}})",
         "targets.codex.verification: missing field `when`"},
        {R"({"codex":{"css":"x","verification":[[],[],[],[]]}})",
         "targets.codex.verification: invalid length 4, expected fewer elements in array"},
        {R"({"codex":{"css":"x"},"workbuddy":{"css":"x","verification":[1]}})",
         "targets.workbuddy.verification: invalid type: integer `1`, expected a sequence"},
        {R"({"codex":{"css":"x"},"other":{"css":"@IMPORT 'a.css';"}})",
         "targets.other.css contains an external resource; only embedded data URLs are supported"},
    };
    for (const auto& [targets, message] : cases) {
        const auto built = core::build_theme(write("f.lorvanel", package_text(kAurora, targets)));
        ASSERT_FALSE(built) << targets;
        EXPECT_EQ(built.error(), message);
    }
    const fs::path profile =
        write("p.lorvanel",
              package_text(kAurora, R"({"codex":{"css":"x","options":{"rendererProfile":""}}})"));
    // An explicitly empty rendererProfile stays empty. Only an absent one gets the codex default,
    // as shown above.
    EXPECT_EQ(core::build_theme(profile)->codex.options.rendererProfile, "");
}

TEST_F(PackageFiles, BrandTextsSetAsCustomPropertiesMustNotBeAddresses) {
    // The apply script sets tagline, projectPrefix and projectLabel as custom properties in
    // JSON string form, where a sheet can read them into image-set(); the other brand texts
    // only become text nodes. Browser behaviour: css_scan_browser_test.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("tagline":"http://x.test/a.png")", "copy.tagline"},
        {R"("projectPrefix":"//x.test/a.png")", "copy.projectPrefix"},
        // JSON's \b is a CSS hex escape there: U+000B, which the URL parser trims.
        {R"("projectLabel":"\bhttps://x.test")", "copy.projectLabel"},
        {R"("tagline":"FTP:x.test","projectLabel":"//x.test")", "copy.tagline"},
        {R"("tagline":"Visit example.com","projectPrefix":"see https://x.test")", ""},
        {R"("tagline":"data:image/png;base64,AA")", ""},
        // JSON's \n reads as a plain "n" in CSS.
        {R"("projectLabel":"\n//x.test")", ""},
        {R"("brandTitle":"http://x.test","brandSubtitle":"//x.test","signature":"https://x.test",)"
         R"("ribbon":"//x.test")",
         ""},
    };
    // Only tagline, projectPrefix and projectLabel are scanned, and the error names one member.
    // When tagline and projectLabel both reach an address, tagline is named. An address must begin
    // the text as CSS reads it, so one that appears later in the text, or a data: URL, passes.
    for (const auto& [copy, error] : cases) {
        SCOPED_TRACE(copy);
        const auto built = core::build_theme(
            write("c.lorvanel",
                  package_text(R"({"id":"aurora","displayName":"Aurora","version":3,"copy":{)" +
                               copy + "}}")));
        if (error.empty()) {
            EXPECT_TRUE(built) << built.error();
        } else {
            ASSERT_FALSE(built);
            EXPECT_EQ(
                built.error(),
                error + " contains an external resource; only embedded data URLs are supported");
        }
    }
}

// Fetches can come from url() and image-set() arguments, from @import targets with a scheme or a
// leading //, and from strings that begin with a scheme. data: URLs and relative paths pass.
// Escapes in names and arguments, and white space after url(, are undone before the check.
TEST(CssHasExternalResource, DetectsRemoteAddressesHoweverWritten) {
    // What the browser makes of these is checked in css_scan_browser_test.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"body{background:url(data:image/png;base64,AAAA)}", false},
        {"a{background:url('img/x.png')}", false},
        // A string can reach an address through a custom property, so any string with a
        // scheme counts, wherever it stands.
        {"a{content:'http://example.com'}", true},
        {"a{content:'see http://example.com'}", false},
        {"@import 'x.css';", true},
        {"a{background:URL(HTTPS://x.test/a.png)}", true},
        {"a{background:url(\"//x.test/a.png\")}", true},
        {"a{background:url('http://x.test')}", true},
        // Written so that a plain text search misses them:
        {"a{background:url(  https://x.test/a.png)}", true},
        {"a{background:url(\n'//x.test/a.png')}", true},
        {"a{background:u\\72l(https://x.test)}", true},
        {"a{background:url(\\68ttps://x.test)}", true},
        // Comments end tokens: these are a same-origin path and a relative import target
        // after an unknown at-rule.
        {"a{background:url(/**/https://x.test)}", false},
        {"@im/**/port 'x.css';", false},
        {"a{background:image-set('https://x.test/a.png' 1x)}", true},
        {"a{background:-webkit-image-set('a.png' 1x, \"//x.test/b.png\" 2x)}", true},
        {"a{background:image-set('a.png' 1x, url(data:image/png;base64,AA) 2x)}", false},
    };
    for (const auto& [css, expected] : cases) {
        EXPECT_EQ(core::css_has_external_resource(css), expected) << css;
    }
}

// These cases follow the CSS tokenizer. A function counts as url only if its name is exactly url
// after escapes, with no space before the parenthesis. A string ends at an unescaped newline or at
// the end of the sheet, and still counts. A scheme is a letter followed by letters, digits, plus,
// minus or dot before a colon, so c: counts but 1http: does not, and backslashes act as slashes.
TEST(CssHasExternalResource, ReadsTokensAsTheBrowserDoes) {
    const std::vector<std::pair<std::string, bool>> cases = {
        // Schemes and network paths, however spelt.
        {"a{b:url(http:x.test/a)}", true},
        {"a{b:url(\"HTTP:\\\\x.test\")}", true},
        {"a{b:url(\\5c\\5c x.test/a)}", true},
        {"a{b:url(/\\\\x.test/a)}", true},
        {"a{b:url(/\\x.test/a)}", false},  // an escaped "x"
        {"a{b:url(ftp://x.test/a)}", true},
        {"a{b:url(a+b-c.d:e)}", true},
        {"a{b:url(DATA:image/png,AA)}", false},
        {"a{b:url(\"d\\9 ata:,x\")}", false},
        {"a{b:url(\"\\0 //x.test\")}", false},  // U+FFFD is not trimmed
        {"a{b:url(c:\\x)}", true},
        {"a{b:url(1http:x)}", false},
        {"a{b:url(./http:x)}", false},
        // Strings: escapes, line continuations, the end of the sheet, bad strings.
        {"a{b:\"ht\\\ntp://x.test\"}", true},
        {"a{b:'//x.test", true},
        {"a{b:\"//x.test\nc\"}", true},
        {"a{b:'\\'//x.test'}", false},  // the quote is escaped: "'//x.test" has no scheme
        {"a{b:\"a\\\"//x\"}", false},
        // Url tokens: bad ones keep what they read so far.
        {"a{b:url(http://x.test/a b)}", true},
        {"a{b:url(//x.test\\\n)}", true},
        {"a{b:url(x(y)//z)}", false},
        // Function and name rules.
        {"a{b:url (http://x.test)}", false},  // not a url token, and no string
        {"a{b:--url(http://x.test)}", false},
        {"a{b:1url(http://x.test)}", false},
        {"a{b:#url(http://x.test)}", false},
        {"a{b:\\75 rl(//x.test)}", true},
        {"a{b:\\URL(//x.test)}", true},
        {"a{b:u+aurl(//x.test)}", true},  // the older unicode-range token ends before url(
        {"a{b:x-url(//x.test)}", false},
        // Comments only between tokens.
        {"/* 'http://x.test' */", false},
        {"a{b:\"/*\"} c{d:url(//x.test)} e{f:\"*/\"}", true},
        {"a{b:'x'/*", false},
        {"/* never closed url(//x.test)", false},
        // @import of anything but a data: sheet without remote references.
        {"@import url(data:text/css,a{color:red});", false},
        {"@import url( 'data:text/css,a{color:red}' ) screen;", false},
        {"@import \"data:text/css,@import 'data:text/css,a{}';\";", false},
        {"@import url(\"data:text/css,a{b:url(%2F%2Fx.test)}\");", true},
        {"@import 'data:text/css;base64,YXtiOnVybCgvL3gudGVzdCl9';", true},
        {"@import 'data:text/css;base64,YXtjb2xvcjpyZWR9';", false},
        {"@import 'data:text/css;base64,!!';", true},
        {"@import 'data:text/css';", true},
        {"@import;", true},
        {"@import", true},
        {"@IMPORT 'x.css'", true},
        {"@\\69mport 'x.css'", true},
        {"@import-x 'x.css'", false},
        {"@media print{@import 'x.css';}", true},
    };
    for (const auto& [css, expected] : cases) {
        EXPECT_EQ(core::css_has_external_resource(css), expected) << css;
    }
}

/// The bytes as a percent-encoded UTF-16 text, with a byte-order mark when asked.
std::string utf16_percent(std::string_view ascii, bool big_endian, bool bom = false) {
    // Each ASCII character becomes one UTF-16 code unit written as two percent escapes. The 00
    // byte comes first for big-endian and last for little-endian, so "a" becomes %00%61 or %61%00.
    // Each pair is six characters, so unit fits it plus the terminator.
    std::string out = bom ? (big_endian ? "%FE%FF" : "%FF%FE") : "";
    for (char c : ascii) {
        char unit[7];
        std::snprintf(unit, sizeof unit, big_endian ? "%%00%%%02X" : "%%%02X%%00", c);
        out += unit;
    }
    return out;
}

// Before scanning a data: sheet, the scanner decodes it as a browser would: percent escapes, then
// base64 when ;base64 ends the media type, then UTF-16 chosen first by a byte-order mark and then
// by the charset parameter. A charset it cannot read with certainty counts as external, so even a
// harmless sheet labelled shift_jis is refused.
TEST(CssHasExternalResource, DecodesDataSheetsAsTheBrowserDoes) {
    // What the browser makes of these forms is checked in css_scan_browser_test.
    const std::string remote = "@import 'http://x.test/a.css';";
    const std::string harmless = "a{color:red}";
    // The body goes inside double quotes, so it must not hold a raw double quote; the @charset
    // cases write it as %22.
    const auto import = [](std::string_view header, std::string_view body) {
        return "@import \"data:" + std::string(header) + "," + std::string(body) + "\";";
    };
    const auto le = [](std::string_view css) { return utf16_percent(css, false); };
    const std::vector<std::pair<std::string, bool>> cases = {
        // base64: ";" with any spaces before it, at the end of the media type only, any case.
        {import("text/css; base64", "YXtiOnVybCgvL3gudGVzdCl9"), true},
        {import("text/css;  BASE64 ", "YXtiOnVybCgvL3gudGVzdCl9"), true},
        {import("text/css; base64", "YXtjb2xvcjpyZWR9"), false},
        {import("text/css;base64;charset=utf-8", "YXtiOnVybCgvL3gudGVzdCl9"), false},
        {import("text/css;base64", "YW%4A"), false},  // "ab", unused bits set
        {import("text/css;base64", "YXtiOmN9eA =="), false},
        {import("text/css;base64", "YW="), true},  // padding only on whole quadruples
        // UTF-16 by the charset parameter, however the label is written.
        {import("text/css;charset=utf-16le", le(remote)), true},
        {import("text/css;charset=utf-16be", utf16_percent(remote, true)), true},
        {import("text/css; CHARSET=UTF-16", le(remote)), true},
        {import("text/css;charset=ucs-2; base64",
                "QABpAG0AcABvAHIAdAAgACcAaAB0AHQAcAA6AC8ALwB4AC4AdABlAHMAdAAvAGEALgBjAHMAcwAnADsA"),
         true},
        {import(R"(text/css;charset=\"unicode\";x=y)", le(remote)), true},
        {import("text/css;charset=utf-16le", le(harmless)), false},
        {import("text/css;charset=utf-8;charset=utf-16le", le(remote)), false},
        // A byte-order mark wins over the charset parameter; @charset cannot name UTF-16.
        {import("text/css", utf16_percent(remote, false, true)), true},
        {import("text/css;charset=utf-8", utf16_percent(remote, true, true)), true},
        {import("text/css", "%EF%BB%BF" + remote), true},
        {import("text/css", "@charset %22utf-16le%22;" + le(remote)), false},
        {import("text/css", "@charset %22utf-8%22;" + harmless), false},
        // Charsets that cannot be read with certainty: unknown, not ASCII-safe, or written
        // where Chromium and the standard part (a leading space, an escape, text after the
        // quote, a tab).
        {import("text/css;charset=shift_jis", harmless), true},
        {import("text/css;charset=bogus", harmless), true},
        {import("text/css", "@charset %22shift_jis%22;" + harmless), true},
        {import("text/css;charset= utf-16le", le(harmless)), true},
        {import("text/css;charset=\\\"utf-\\\\16le\\\"", le(harmless)), true},
        {import("text/css;charset=\\\"utf-16le\\\"x", le(harmless)), true},
        {import("text/css;\tcharset=utf-16le", remote), true},
        {import("text css", "@charset %22shift_jis%22;" + harmless), false},  // US-ASCII
        // A data: sheet in it falls back to the encoding of the sheet that imports it.
        {import("text/css;charset=utf-16le", le(import("text/css", le(remote)))), true},
        {import("text/css;charset=utf-16le", le(import("text/css", remote))), false},
        // The fragment is not read; a tab after a backslash escapes the tab in Chromium.
        {import("text/css", harmless + "#a{b:url(//x.test)}"), false},
        {import("text/css", "a{b:'x\\\\\t';c:url(//x.test)}"), true},
    };
    for (const auto& [css, expected] : cases) {
        EXPECT_EQ(core::css_has_external_resource(css), expected) << css;
    }
}

// Each round percent-encodes the previous sheet, turning % into %25 and double quotes into %22,
// then wraps it in a new data: import. At depth 8 the nesting is still decoded and found harmless.
// After 12 rounds the depth limit is passed, and a sheet too deep to read counts as external.
TEST(CssHasExternalResource, NestedDataImportsHaveADepthLimit) {
    std::string sheet = "a{color:red}";
    for (int depth = 1; depth <= 12; ++depth) {
        std::string encoded;
        for (char c : sheet) {
            encoded += c == '%' ? std::string("%25") : c == '"' ? "%22" : std::string(1, c);
        }
        sheet = "@import \"data:text/css," + encoded + "\";";
        if (depth == 8) {
            EXPECT_FALSE(core::css_has_external_resource(sheet)) << sheet;
        }
    }
    EXPECT_TRUE(core::css_has_external_resource(sheet));
}

TEST(CssHasExternalResource, PathologicalSheetsEndInOnePass) {
    // Once quadratic: 800 KB of unclosed functions, strings and url( took half a minute.
    // Timing goals are in bench/package_bench.cpp.
    std::string open_functions;
    while (open_functions.size() < 800'000) open_functions += "image-set(";
    // Each input is over 800,000 characters of an unfinished construct and must be answered in one
    // pass. The quoted address after the open functions shows the long prefix is scanned to its
    // end, not abandoned.
    EXPECT_FALSE(core::css_has_external_resource(open_functions));
    EXPECT_TRUE(core::css_has_external_resource(open_functions + "'//x.test'"));

    std::string urls;
    while (urls.size() < 800'000) urls += "url(";
    EXPECT_FALSE(core::css_has_external_resource(urls));

    std::string comments;
    while (comments.size() < 800'000) comments += "/*/";
    EXPECT_FALSE(core::css_has_external_resource(comments));

    std::string escapes;
    while (escapes.size() < 800'000) escapes += "\\@";
    EXPECT_FALSE(core::css_has_external_resource(escapes));
}

// The preview picture is used only when its base64 text is at most 3,500,000 characters. One more
// drops the picture, logs a warning and falls back to colours. Without a prefix, the type comes
// from a.png; a data URL prefix keeps its own type, webp here.
TEST_F(PackageFiles, PreviewPictureIsCappedAt3500000Characters) {
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink guard(capture);
    auto with_art = [&](std::size_t chars, std::string_view prefix) {
        return write("p.lorvanel",
                     package_text(kAurora, R"({"codex":{"css":"x"}})",
                                  R"(,"assets":{"art":)" +
                                      image(std::string(prefix) + std::string(chars, 'A')) + "}"));
    };
    auto fits = core::theme_preview(with_art(3'500'000, ""));
    ASSERT_TRUE(fits);
    ASSERT_TRUE(fits->previewImg);
    EXPECT_TRUE(fits->previewImg->starts_with("data:image/png;base64,AAAA"));
    EXPECT_EQ(core::theme_preview(with_art(4, "data:image/webp;base64,"))->previewImg,
              "data:image/webp;base64,AAAA");

    const fs::path over = with_art(3'500'001, "");
    EXPECT_FALSE(core::theme_preview(over)->previewImg);
    EXPECT_TRUE(capture->contains("lorvanel_core::package",
                                  "preview art too large (3500001 base64 chars) in " +
                                      over.string() + ", using color fallback"));
}

// The error names the path as given and lists the package's targets in sorted order, abc before
// codex, whatever their order in the file.
TEST(TargetForApp, NamesThePathAndTheTargets) {
    const auto package = core::parse_theme_package(
        package_text(kAurora, R"({"codex":{"css":"x"},"abc":{"css":"y"}})"));
    ASSERT_TRUE(package);
    EXPECT_EQ(core::target_for_app(*package, "/p/t.lorvanel", "workbuddy").error(),
              "theme '/p/t.lorvanel' does not support app 'workbuddy' (targets: abc, codex)");
}

}  // namespace
