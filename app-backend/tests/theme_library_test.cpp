// Listing the local library: which directories are scanned, which files count, which
// version of an id wins, the applied flag and the order.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/log.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using app::ThemeMetadata;
using app::ThemeSource;
using app::testing::theme_package;
using app::testing::write_file;

namespace {

using app::testing::kUserThemes;
constexpr std::string_view kTarget = app::testing::kCatalogLogTarget;

// Fixture for the listing tests: each test gets a fresh temporary home, a handle whose resource
// directory is "<home>/Resources", and a capture sink that records every log record for as long as
// the test runs, so tests can check both the listing and what it logged.
class LibraryTest : public testing::Test {
  protected:
    void SetUp() override {
        // By default the resource directory holds an empty themes folder. An empty folder still
        // counts as present and hides the build-tree themes, so tests that want those themes
        // remove the folder or clear the resource directory.
        fs::create_directories(builtin_dir());
        handle_.set_resource_dir(resources());
    }

    fs::path resources() const { return home_.path() / "Resources"; }
    fs::path builtin_dir() const { return resources() / "themes"; }
    // The user themes folder sits under the home, not under the resources, so builtin and
    // installed packages never share a folder.
    fs::path user_dir() const { return home_.path() / kUserThemes; }

    // Every call rescans the folders, so files written after an earlier call show up in the next
    // one.
    std::vector<ThemeMetadata> list() const { return app::list_local_themes(handle_); }

    /// "id@version source" for each listed theme, in list order.
    std::vector<std::string> summary() const {
        std::vector<std::string> lines;
        for (const ThemeMetadata& theme : list()) {
            // An absent version prints as 0 here, so the summary alone cannot tell a missing
            // version from version 0.
            lines.push_back(theme.id + "@" + std::to_string(theme.version.value_or(0)) + " " +
                            std::string(app::theme_source_wire_name(theme.source)));
        }
        return lines;
    }

    // capture_ is declared before sink_ because the sink is built from it. Members are destroyed
    // in reverse order, so the sink is uninstalled before the capture it feeds is released.
    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    app::testing::TestAppHandle handle_;
};

// ---- directories ----

TEST_F(LibraryTest, BuildTreeThemesAreListedWithoutAResourceDirectory) {
    // With no resource directory, the listing falls back to build_time_themes_dir().
    handle_.set_resource_dir(std::nullopt);
    // canonical() resolves the path, because the listing reports resolved locations and the
    // comparisons below are plain string matches.
    const fs::path shipped = fs::canonical(app::build_time_themes_dir());
    EXPECT_TRUE(fs::exists(shipped / "lorvanel-dawn.lorvanel"));

    const auto themes = list();
    // The build tree ships exactly three themes.
    ASSERT_EQ(themes.size(), 3u);
    std::vector<std::string> ids;
    for (const ThemeMetadata& theme : themes) {
        SCOPED_TRACE(theme.id);
        ids.push_back(theme.id);
        EXPECT_EQ(theme.source, ThemeSource::Builtin);
        // Each shipped file is named after its id, so the id alone gives the expected location.
        EXPECT_EQ(theme.location, (shipped / (theme.id + ".lorvanel")).string());
        ASSERT_TRUE(theme.previewImg);
        EXPECT_TRUE(theme.previewImg->starts_with("data:image/png;base64,"));
        EXPECT_EQ(theme.previewColors.size(), 3u);
        EXPECT_TRUE(theme.version);
    }
    // The ids are sorted first, because the listing orders themes by source and then by name, not
    // by id.
    std::ranges::sort(ids);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"lorvanel-dawn", "lorvanel-moss", "lorvanel-nocturne"}));
    // Listing only the build tree logs nothing, even though the user folder did not exist
    // beforehand.
    EXPECT_TRUE(capture_->records().empty());
}

TEST_F(LibraryTest, ResourceDirectoryWithoutThemesFallsBackToTheBuildTree) {
    // Without Resources/themes, the resource directory no longer hides the build tree, and its
    // three themes come back.
    fs::remove(builtin_dir());
    EXPECT_EQ(list().size(), 3u);
}

TEST_F(LibraryTest, EmptyResourceThemesDirectoryHidesTheBuildTreeThemes) {
    // The empty folder created in SetUp yields no themes at all, serialized as an empty JSON
    // array.
    EXPECT_EQ(app::retrieve_local_theme_list(handle_), "[]");
    // The listing creates the user themes folder as a side effect, even when there is nothing to
    // list.
    EXPECT_TRUE(fs::is_directory(user_dir()));  // created by the listing
}

TEST_F(LibraryTest, ResourceThemesAreBuiltin) {
    // Packages in the resource themes folder are reported with the builtin source.
    write_file(builtin_dir() / "a.lorvanel", theme_package("a", "A", 1));
    EXPECT_EQ(summary(), (std::vector<std::string>{"a@1 builtin"}));
}

TEST_F(LibraryTest, UnavailableUserThemesDirectoryIsLoggedAndSkipped) {
    write_file(builtin_dir() / "a.lorvanel", theme_package("a", "A", 1));
    // The unknown home makes the user folder unresolvable. The builtin theme is still listed, and
    // the failure is only logged.
    handle_.set_home_unknown(true);
    EXPECT_EQ(summary(), (std::vector<std::string>{"a@1 builtin"}));
    EXPECT_TRUE(capture_->contains(kTarget,
                                   "user themes dir unavailable: app local data dir: "
                                   "unknown path"));
    // Exactly one record comes out: a single warning for the one listing, and nothing else.
    ASSERT_EQ(capture_->records().size(), 1u);
    EXPECT_EQ(capture_->records()[0].level, core::log::Level::Warn);
}

TEST_F(LibraryTest, NothingAnywhereAnswersAnEmptyArray) {
    // Both sources are empty here, and the result is an empty array rather than a failure.
    handle_.set_home_unknown(true);
    EXPECT_EQ(app::retrieve_local_theme_list(handle_), "[]");
}

// ---- one entry per id ----

struct PackageFile {
    // Selects the resource themes folder when true and the user folder when false. The file name
    // is chosen freely, because ids come from the package content.
    bool builtin;
    const char* file_name;
    std::uint32_t version;
};

struct ShadowCase {
    const char* name;
    std::vector<PackageFile> files;
    // Every case writes packages with the same id "t", so exactly one entry must survive.
    std::string expected;  // "version source" of the one entry for id "t"
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const ShadowCase& c, std::ostream* out) {
    *out << c.name;
}

class Shadowing : public LibraryTest, public testing::WithParamInterface<ShadowCase> {};

TEST_P(Shadowing, KeepsTheNewestVersionOfEachId) {
    // Each file's display name is "T <version>", so the surviving entry's name shows which file
    // won, not just which version.
    for (const PackageFile& file : GetParam().files) {
        const fs::path dir = file.builtin ? builtin_dir() : user_dir();
        write_file(dir / file.file_name,
                   theme_package("t", "T " + std::to_string(file.version), file.version));
    }
    const auto themes = list();
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(std::to_string(*themes[0].version) + " " +
                  std::string(app::theme_source_wire_name(themes[0].source)),
              GetParam().expected);
    // This ties the winner to its own file: name and version must come from the same package.
    EXPECT_EQ(themes[0].name, "T " + std::to_string(*themes[0].version));
}

// The cases show three rules. At an equal version the installed copy wins. A higher version wins
// whichever source it has. Between two installed files the higher one wins. A version of 0 is
// still listed.
INSTANTIATE_TEST_SUITE_P(
    Versions, Shadowing,
    testing::Values(ShadowCase{"installed_beats_builtin_at_equal_version",
                               {{true, "t.lorvanel", 2}, {false, "t-2.lorvanel", 2}},
                               "2 installed"},
                    ShadowCase{"higher_builtin_shadows_installed",
                               {{true, "t.lorvanel", 3}, {false, "t-2.lorvanel", 2}},
                               "3 builtin"},
                    ShadowCase{"higher_installed_beats_builtin",
                               {{true, "t.lorvanel", 1}, {false, "t-4.lorvanel", 4}},
                               "4 installed"},
                    ShadowCase{"two_installed_files_higher_wins",
                               {{false, "t-5.lorvanel", 5}, {false, "copy.lorvanel", 2}},
                               "5 installed"},
                    ShadowCase{
                        "version_zero_is_listed", {{false, "t-0.lorvanel", 0}}, "0 installed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, ScanKeepsTheFirstOfEqualVersionsFromOneSource) {
    // scan_theme_dir merges into a map keyed by id, so successive calls share one set of entries
    // and later scans compete with earlier ones.
    std::map<std::string, ThemeMetadata> entries;
    write_file(user_dir() / "one.lorvanel", theme_package("t", "One", 2));
    app::scan_theme_dir(user_dir(), ThemeSource::Installed, entries);
    write_file(home_.path() / "more" / "two.lorvanel", theme_package("t", "Two", 2));
    app::scan_theme_dir(home_.path() / "more", ThemeSource::Installed, entries);
    ASSERT_EQ(entries.size(), 1u);
    // Both packages come from the same source at version 2. The entry already in the map ("One",
    // from the first scan) is kept, so a later equal version does not replace it.
    EXPECT_EQ(entries.at("t").name, "One");

    // Scanning a folder that does not exist adds nothing and leaves the earlier entries as they
    // were.
    app::scan_theme_dir(home_.path() / "missing", ThemeSource::Installed, entries);
    EXPECT_EQ(entries.size(), 1u);
}

// ---- which files count ----

TEST_F(LibraryTest, OnlyVisibleRegularPackageFilesAreListed) {
    // Only this file qualifies. Each line below exercises one way a candidate is rejected: a
    // dot-hidden name, a dot-named staged install, truncated JSON, another format, an empty file,
    // a folder with the package suffix, a dangling link, and a package in a subfolder (subfolders
    // are not searched).
    write_file(user_dir() / "ok.lorvanel", theme_package("ok", "Ok", 1));
    write_file(user_dir() / ".hidden.lorvanel", theme_package("hidden", "Hidden", 1));
    write_file(user_dir() / ".install-1700000000000.lorvanel", theme_package("staged", "S", 1));
    write_file(user_dir() / "broken.lorvanel", "{\"format\":");
    write_file(user_dir() / "other.json", R"({"format":"other"})");
    write_file(user_dir() / "empty.lorvanel", "");
    fs::create_directories(user_dir() / "folder.lorvanel");  // also creates user_dir()
    fs::create_symlink(user_dir() / "gone.lorvanel", user_dir() / "dangling.lorvanel");
    write_file(builtin_dir() / "src" / "nested.lorvanel", theme_package("nested", "N", 1));

    EXPECT_EQ(summary(), (std::vector<std::string>{"ok@1 installed"}));
    // Every rejected candidate is skipped without a log record.
    EXPECT_TRUE(capture_->records().empty());  // skipped silently
}

TEST_F(LibraryTest, AnyFileNameHoldingAPackageCounts) {
    // The file name's extension does not matter: a file is listed if its content is a package.
    write_file(user_dir() / "notes.txt", theme_package("n", "N", 1));
    EXPECT_EQ(summary(), (std::vector<std::string>{"n@1 installed"}));
}

TEST_F(LibraryTest, ADotNameThatIsNotUtf8IsNotTakenAsHidden) {
    // The byte 0xFF makes this name invalid UTF-8. Although the name starts with a dot, it is
    // listed, so the hidden-name rule only applies to names that decode as UTF-8.
    write_file(user_dir() / ".\xff.lorvanel", theme_package("odd", "Odd", 1));
    EXPECT_EQ(summary(), (std::vector<std::string>{"odd@1 installed"}));
}

TEST_F(LibraryTest, LinkedPackageIsListedAtItsTarget) {
    const fs::path outside = home_.path() / "elsewhere" / "pkg.lorvanel";
    write_file(outside, theme_package("linked", "Linked", 1));
    fs::create_directories(user_dir());
    // The link sits in the user folder, but the package it points to lives outside it.
    fs::create_symlink(outside, user_dir() / "linked.lorvanel");
    const auto themes = list();
    ASSERT_EQ(themes.size(), 1u);
    // A linked package is reported at its resolved target, not at the link's path, and still
    // counts as installed because of the folder the link sits in.
    EXPECT_EQ(themes[0].location, fs::canonical(outside).string());
    EXPECT_EQ(themes[0].source, ThemeSource::Installed);
}

// ---- the record ----

TEST_F(LibraryTest, EntryCarriesThePreview) {
    // The first preview colour is the one given here. The other two expected colours below are the
    // ones theme_package writes for the remaining slots.
    app::testing::PackageFields fields{"aurora", "Aurora ✦", 7, true, "#FF8800"};
    write_file(user_dir() / "aurora-7.lorvanel", theme_package(fields));
    ThemeMetadata expected;
    expected.id = "aurora";
    expected.name = "Aurora ✦";
    expected.location = fs::canonical(user_dir() / "aurora-7.lorvanel").string();
    expected.previewImg = "data:image/png;base64," + std::string(app::testing::kPixelPngBase64);
    expected.previewColors = {"#FF8800", "#101010", "#F0F0F0"};
    expected.source = ThemeSource::Installed;
    expected.version = 7;
    // Whole-record equality also checks that isApplied stays false when no applied id has been
    // saved.
    EXPECT_EQ(list(), std::vector<ThemeMetadata>{expected});
    // The JSON answer is exactly the listed records passed through write_theme_list_json.
    EXPECT_EQ(app::retrieve_local_theme_list(handle_), app::write_theme_list_json({expected}));
}

struct AppliedCase {
    const char* name;
    // nullopt saves "no applied theme", which is a different state from saving an id that no
    // listed theme has.
    std::optional<std::string> applied;
    std::vector<bool> flags;  // for themes a, b, c
};

void PrintTo(const AppliedCase& c, std::ostream* out) {
    *out << c.name;
}

class AppliedFlag : public LibraryTest, public testing::WithParamInterface<AppliedCase> {};

TEST_P(AppliedFlag, MarksOnlyTheAppliedId) {
    // Two builtin themes and one installed theme, so the flag is checked for both sources.
    write_file(builtin_dir() / "a.lorvanel", theme_package("a", "a", 1));
    write_file(builtin_dir() / "b.lorvanel", theme_package("b", "b", 1));
    write_file(user_dir() / "c.lorvanel", theme_package("c", "c", 1));
    // Each case saves its applied id first, and the save must report success.
    ASSERT_TRUE(app::save_applied_theme_id(handle_, GetParam().applied));
    std::map<std::string, bool> applied;
    for (const ThemeMetadata& theme : list()) applied[theme.id] = theme.isApplied;
    // at() throws if an id is missing, so this step also requires all three themes to be listed.
    const std::vector<bool> flags = {applied.at("a"), applied.at("b"), applied.at("c")};
    EXPECT_EQ(flags, GetParam().flags);
}

// Matching is exact and case-sensitive ("B" marks nothing). An id that matches no listed theme
// leaves every flag false.
INSTANTIATE_TEST_SUITE_P(
    Settings, AppliedFlag,
    testing::Values(AppliedCase{"builtin_applied", "b", {false, true, false}},
                    AppliedCase{"installed_applied", "c", {false, false, true}},
                    AppliedCase{"none_applied", std::nullopt, {false, false, false}},
                    AppliedCase{"applied_theme_gone", "removed", {false, false, false}},
                    AppliedCase{"letter_case_differs", "B", {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed themes come first and builtin themes second, each group ordered by the bytes of the
// lower-cased name. "zeta" (7A) comes before "οδος" (CE BF …), which comes before "ωmega" (CF 89
// …). "Beta" lowers to "beta", a prefix of "beta2", so it comes first.
TEST_F(LibraryTest, InstalledFirstThenBuiltinEachByLowerCasedName) {
    write_file(builtin_dir() / "1.lorvanel", theme_package("b-alpha", "alpha", 1));
    write_file(builtin_dir() / "2.lorvanel", theme_package("b-beta2", "beta2", 1));
    write_file(builtin_dir() / "3.lorvanel", theme_package("b-beta", "Beta", 1));
    write_file(user_dir() / "4.lorvanel", theme_package("i-zeta", "zeta", 1));
    write_file(user_dir() / "5.lorvanel", theme_package("i-sigma", "ΟΔΟΣ", 1));
    write_file(user_dir() / "6.lorvanel", theme_package("i-omega", "Ωmega", 1));
    std::vector<std::string> names;
    for (const ThemeMetadata& theme : list()) names.push_back(theme.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "ΟΔΟΣ", "Ωmega", "alpha", "Beta", "beta2"}));
}

}  // namespace
