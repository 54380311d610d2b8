// The list record's JSON form, the library's sort order and the path helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "lorvanel/app/theme_catalog.hpp"
#include "support/environment.hpp"

namespace app = lorvanel::app;
namespace fs = std::filesystem;
using app::ThemeMetadata;
using app::ThemeSource;

namespace {

// ---- JSON ----

ThemeMetadata local_theme() {
    // A fully populated builtin record. The JSON cases reuse it, and so do the list tests as the
    // element they repeat.
    ThemeMetadata theme;
    theme.id = "dawn";
    theme.name = "Harbour Dawn";
    theme.location = "/r/themes/dawn.lorvanel";
    theme.previewImg = "data:image/png;base64,AAAA";
    theme.previewColors = {"#111111", "#222222", "#333333"};
    theme.isApplied = true;
    theme.source = ThemeSource::Builtin;
    theme.version = 3;
    return theme;
}

struct JsonCase {
    const char* name;
    ThemeMetadata theme;
    std::string expected;
};

void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.name;
}

// 4294967295 is the largest 32-bit value, and it must come out unsigned and in full. Fields left
// unset show the defaults: an empty location, null previewImg and version, and an empty colour
// array.
JsonCase remote_case() {
    ThemeMetadata theme;
    theme.id = "r";
    theme.name = "R";
    theme.source = ThemeSource::Remote;
    theme.remoteVersion = 4294967295u;
    theme.updateAvailable = true;
    theme.themeUrl = "https://example.invalid/r.lorvanel";
    return {"remote_without_preview", theme,
            R"({"id":"r","name":"R","location":"","previewImg":null,"previewColors":[],)"
            R"("isApplied":false,"source":"remote","version":null,"remoteVersion":4294967295,)"
            R"("updateAvailable":true,"themeUrl":"https://example.invalid/r.lorvanel"})"};
}

JsonCase escaping_case() {
    ThemeMetadata theme;
    theme.id = "e";
    theme.name = "Quote \" back \\ tab \t nl \n bell \x07 Ünïcødé ✦";
    theme.location = "/tmp/a\"b";
    theme.version = 0;
    return {"escaping", theme,
            R"({"id":"e","name":"Quote \" back \\ tab \t nl \n bell \u0007 Ünïcødé ✦",)"
            R"("location":"/tmp/a\"b","previewImg":null,"previewColors":[],"isApplied":false,)"
            R"("source":"installed","version":0,"remoteVersion":null,"updateAvailable":false,)"
            R"("themeUrl":null})"};
}

class MetadataJson : public testing::TestWithParam<JsonCase> {};

// The comparison is an exact string match, so key order, spacing and number formatting are all
// fixed, not just the values.
TEST_P(MetadataJson, WritesElevenKeysInOrder) {
    EXPECT_EQ(app::write_theme_metadata_json(GetParam().theme), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, MetadataJson,
    testing::Values(
        JsonCase{"local", local_theme(),
                 R"({"id":"dawn","name":"Harbour Dawn","location":"/r/themes/dawn.lorvanel",)"
                 R"("previewImg":"data:image/png;base64,AAAA",)"
                 R"("previewColors":["#111111","#222222","#333333"],"isApplied":true,)"
                 R"("source":"builtin","version":3,"remoteVersion":null,)"
                 R"("updateAvailable":false,"themeUrl":null})"},
        remote_case(), escaping_case()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThemeListJson, EmptyListIsBrackets) {
    // The empty list is written as an empty array, with no whitespace.
    EXPECT_EQ(app::write_theme_list_json({}), "[]");
}

TEST(ThemeListJson, RecordsAreCommaSeparatedInListOrder) {
    ThemeMetadata second = local_theme();
    second.id = "second";
    // A list is written as its records' own JSON, joined by commas and kept in input order, with
    // no whitespace added.
    EXPECT_EQ(app::write_theme_list_json({local_theme(), second}),
              "[" + app::write_theme_metadata_json(local_theme()) + "," +
                  app::write_theme_metadata_json(second) + "]");
}

TEST(ThemeSourceWireName, NamesEverySource) {
    EXPECT_EQ(app::theme_source_wire_name(ThemeSource::Builtin), "builtin");
    EXPECT_EQ(app::theme_source_wire_name(ThemeSource::Installed), "installed");
    EXPECT_EQ(app::theme_source_wire_name(ThemeSource::Remote), "remote");
}

// ---- sort order ----

ThemeMetadata named(std::string name, ThemeSource source = ThemeSource::Builtin) {
    ThemeMetadata theme;
    theme.name = std::move(name);
    theme.source = source;
    return theme;
}

struct OrderCase {
    const char* name;
    ThemeMetadata a;
    ThemeMetadata b;
    // Both directions are checked, so each pair also tests the strict weak ordering: names that
    // are equal after lowering give false both ways.
    bool a_before_b;
    bool b_before_a;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalThemeBefore : public testing::TestWithParam<OrderCase> {};

TEST_P(LocalThemeBefore, ComparesSourceThenLowerCasedBytes) {
    // Calling the comparator both ways catches one that would put each of two records before the
    // other.
    EXPECT_EQ(app::local_theme_before(GetParam().a, GetParam().b), GetParam().a_before_b);
    EXPECT_EQ(app::local_theme_before(GetParam().b, GetParam().a), GetParam().b_before_a);
}

// The cases show the rule: installed before builtin, then a byte-wise comparison of fully
// lower-cased UTF-8. Case differences, and names that become the same text once lowered, do not
// order two records. In the last case, the builtin "a" comes before the remote "b".
INSTANTIATE_TEST_SUITE_P(
    Pairs, LocalThemeBefore,
    testing::Values(
        OrderCase{"installed_before_builtin", named("zeta", ThemeSource::Installed), named("alpha"),
                  true, false},
        OrderCase{"case_ignored", named("alpha"), named("Beta"), true, false},
        OrderCase{"prefix_first", named("Beta"), named("beta2"), true, false},
        OrderCase{"equal_after_lowering", named("Moss"), named("mOSS"), false, false},
        // Full lower-casing: "İ" becomes "i" + U+0307, the same as the decomposed text.
        OrderCase{"dotted_capital_i_full_mapping", named("İ"), named("i\u0307"), false, false},
        OrderCase{"dotted_capital_i_after_plain_i", named("i"), named("İ"), true, false},
        // "ẞ" lowers to "ß" (C3 9F), which sorts after "ss" (73 73) by bytes.
        OrderCase{"capital_sharp_s", named("ss"), named("ẞ"), true, false},
        OrderCase{"capital_sharp_s_equals_sharp_s", named("ẞ"), named("ß"), false, false},
        // A final capital sigma becomes "ς" (CF 82), before "σ" (CF 83).
        OrderCase{"final_sigma", named("ΑΣ"), named("ασ"), true, false},
        // Byte order, not UTF-16 order: U+FF41 (EF BD 81) before U+1D400 (F0 9D 90 80).
        OrderCase{"utf8_byte_order", named("Ａ"), named("𝐀"), true, false},
        OrderCase{"remote_by_name", named("b", ThemeSource::Remote), named("a"), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalThemeBefore, SortsMixedNamesAndSources) {
    std::vector<ThemeMetadata> themes = {named("beta2"), named("alpha"),
                                         named("zeta", ThemeSource::Installed), named("Beta")};
    // A stable sort with the comparator. Installed "zeta" comes first despite its name, and the
    // builtin names then follow in lower-cased order.
    std::ranges::stable_sort(themes, app::local_theme_before);
    std::vector<std::string> names;
    for (const auto& theme : themes) names.push_back(theme.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "Beta", "beta2"}));
}

// ---- paths ----

struct StripCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const StripCase& c, std::ostream* out) {
    *out << c.name;
}

class StripVerbatimPrefix : public testing::TestWithParam<StripCase> {};

TEST_P(StripVerbatimPrefix, RemovesOnlyTheWindowsPrefixes) {
    EXPECT_EQ(app::strip_verbatim_prefix(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StripVerbatimPrefix,
    testing::Values(StripCase{"unc", R"(\\?\UNC\server\share\t.lorvanel)",
                              R"(\\server\share\t.lorvanel)"},
                    StripCase{"drive", R"(\\?\C:\themes\t.lorvanel)", R"(C:\themes\t.lorvanel)"},
                    StripCase{"forward_slashes", "//?/C:/themes", "C:/themes"},
                    StripCase{"prefix_only", R"(\\?\)", ""},
                    StripCase{"unc_without_separator", R"(\\?\UNC)", "UNC"},
                    StripCase{"unc_lower_case", R"(\\?\unc\server)", R"(unc\server)"},
                    StripCase{"plain_unc", R"(\\server\share)", R"(\\server\share)"},
                    StripCase{"posix", "/home/u/themes", "/home/u/themes"},
                    StripCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class PathsTest : public testing::Test {
  protected:
    void SetUp() override {
        // The home path is canonicalized so the expected strings match resolved paths, even if the
        // temporary folder sits behind a symbolic link.
        root_ = fs::canonical(home_.path());
        // The layout: "themes" holds a file, a subfolder and a link to a file in "outside".
        // "themes2" is a sibling whose name merely starts with "themes". "themes-link" is a link
        // to the whole "themes" folder.
        fs::create_directories(root_ / "themes" / "sub");
        fs::create_directories(root_ / "themes2");
        fs::create_directories(root_ / "outside");
        app::testing::write_file(root_ / "themes" / "a.lorvanel", "{}");
        app::testing::write_file(root_ / "outside" / "b.lorvanel", "{}");
        fs::create_symlink(root_ / "outside" / "b.lorvanel", root_ / "themes" / "out.lorvanel");
        fs::create_symlink(root_ / "themes", root_ / "themes-link");
    }

    app::testing::TempHome home_;
    fs::path root_;
};

TEST_F(PathsTest, DisplayPathResolvesLinksOrKeepsThePath) {
    // A path that exists is resolved through its links: the link inside themes shows as the file
    // in outside.
    EXPECT_EQ(app::display_path(root_ / "themes" / "out.lorvanel"),
              (root_ / "outside" / "b.lorvanel").string());
    // "." components and a linked folder are both resolved away.
    EXPECT_EQ(app::display_path(root_ / "themes-link" / "." / "a.lorvanel"),
              (root_ / "themes" / "a.lorvanel").string());
    // A path that does not exist comes back exactly as given, with its ".." and letter case
    // untouched.
    EXPECT_EQ(app::display_path(root_ / "missing" / ".." / "Case.lorvanel"),
              (root_ / "missing" / ".." / "Case.lorvanel").string());
}

TEST_F(PathsTest, DisplayPathReplacesBytesThatAreNotUtf8) {
    // 0xE9 is a lone byte that is not valid UTF-8. display_path shows it as U+FFFD, while the rest
    // of the path is resolved as usual.
    const fs::path odd = root_ / "themes" / "caf\xe9.lorvanel";
    app::testing::write_file(odd, "{}");
    EXPECT_EQ(app::display_path(odd), (root_ / "themes").string() + "/caf\uFFFD.lorvanel");
}

TEST_F(PathsTest, DisplayPathMakesRelativePathsAbsolute) {
    // The working directory is process-wide. It is restored before any assertion runs, so a
    // failure here cannot leave later tests running inside a folder that is removed afterwards.
    const fs::path previous = fs::current_path();
    fs::current_path(root_ / "themes");
    const std::string shown = app::display_path("a.lorvanel");
    fs::current_path(previous);
    // The relative name was resolved against the working directory that was current at the call.
    EXPECT_EQ(shown, (root_ / "themes" / "a.lorvanel").string());
}

struct WithinCase {
    const char* name;
    // Both path and dir are joined to the canonical test root, so ".." and links are resolved
    // against a known tree.
    const char* path;  // relative to the test root
    const char* dir;
    bool within;
};

void PrintTo(const WithinCase& c, std::ostream* out) {
    *out << c.name;
}

class PathIsWithin : public PathsTest, public testing::WithParamInterface<WithinCase> {};

TEST_P(PathIsWithin, ComparesCanonicalComponents) {
    EXPECT_EQ(app::path_is_within(root_ / GetParam().path, root_ / GetParam().dir),
              GetParam().within);
}

// The cases show what counts as inside. Containment is by whole path components, so "themes2" is
// not inside "themes". The folder itself counts, a trailing separator is ignored, and a missing
// file counts by its location. ".." and links on either side are resolved before comparing, so a
// link out of the folder is not inside it.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathIsWithin,
    testing::Values(
        WithinCase{"file_inside", "themes/a.lorvanel", "themes", true},
        WithinCase{"the_directory_itself", "themes", "themes", true},
        WithinCase{"deeper", "themes/sub", "themes", true},
        WithinCase{"trailing_separator", "themes/a.lorvanel", "themes/", true},
        WithinCase{"missing_file_inside", "themes/none.lorvanel", "themes", true},
        WithinCase{"name_prefix_is_not_a_parent", "themes2", "themes", false},
        WithinCase{"parent", ".", "themes", false},
        WithinCase{"dot_dot_out", "themes/../outside/b.lorvanel", "themes", false},
        WithinCase{"link_pointing_outside", "themes/out.lorvanel", "themes", false},
        WithinCase{"through_a_linked_directory", "themes-link/a.lorvanel", "themes", true},
        WithinCase{"directory_given_as_link", "themes/a.lorvanel", "themes-link", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
