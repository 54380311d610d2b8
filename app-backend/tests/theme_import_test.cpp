// Importing package text into the user themes directory: checks, the stored name, the
// versions it supersedes, and imports running side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/text.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using app::ThemeMetadata;
using app::ThemeSource;
using app::testing::read_file;
using app::testing::theme_package;
using app::testing::write_file;

namespace {

using app::testing::kUserThemes;
// Log target of the catalog's records, used by the superseded-package log checks.
constexpr std::string_view kTarget = app::testing::kCatalogLogTarget;
// Every invalid text in the parameterized suite must fail with this one fixed message, whatever
// the actual cause.
constexpr std::string_view kNotAPackage =
    "file is not a valid theme package (expected JSON with format lorvanel, theme, and "
    "targets.codex)";

class ImportTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.path() / "Resources" / "themes");
        handle_.set_resource_dir(home_.path() / "Resources");
    }

    fs::path user_dir() const { return home_.path() / kUserThemes; }

    /// File names in the user themes directory, sorted.
    std::vector<std::string> user_files() const { return app::testing::file_names(user_dir()); }

    // Passes the text to the library call with the fixture's handle. The const handle is enough
    // for the call.
    lorvanel::Result<ThemeMetadata> import(std::string_view text) const {
        return app::import_theme_package(handle_, text);
    }

    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    app::testing::TestAppHandle handle_;
};

// Every hidden name the import uses starts with this prefix, whether it is a staged file or a
// copy.
bool is_staging_name(const std::string& name) {
    return name.starts_with(".install-");
}

// ---- storing ----

TEST_F(ImportTest, StoresTheTextUnderIdAndVersion) {
    app::testing::PackageFields fields{"aurora", "Aurora", 12, true, "#FF8800"};
    const std::string text = theme_package(fields);
    auto imported = import(text);
    ASSERT_TRUE(imported) << imported.error();

    const fs::path stored = user_dir() / "aurora-12.lorvanel";
    EXPECT_EQ(user_files(), (std::vector<std::string>{"aurora-12.lorvanel"}));
    EXPECT_EQ(read_file(stored), text);

    ThemeMetadata expected;
    expected.id = "aurora";
    expected.name = "Aurora";
    // The reported location is the canonical path of the stored file, so the expected value is
    // built the same way.
    expected.location = fs::canonical(stored).string();
    expected.previewImg = "data:image/png;base64," + std::string(app::testing::kPixelPngBase64);
    expected.previewColors = {"#FF8800", "#101010", "#F0F0F0"};
    expected.source = ThemeSource::Installed;
    expected.version = 12;
    EXPECT_EQ(*imported, expected);
    EXPECT_EQ(app::list_local_themes(handle_), std::vector<ThemeMetadata>{expected});
}

TEST_F(ImportTest, VersionTextIsStoredInDecimal) {
    // The version is given as text with spaces, a sign and leading zeros. It is read as 42, and
    // both the file name ("v-42") and the metadata carry the plain decimal value.
    const std::string text =
        R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"v","displayName":"V",)"
        R"("version":" +0042 "},"targets":{"codex":{"css":"a{}"}}})";
    auto imported = import(text);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(user_files(), (std::vector<std::string>{"v-42.lorvanel"}));
    EXPECT_EQ(imported->version, 42u);
}

TEST_F(ImportTest, SizeLimitIsThirtyMebibytes) {
    // 31,457,280 bytes is 30 × 1,048,576. Text padded to exactly that size is accepted, and one
    // byte more is refused without touching the file already stored.
    const std::string fits = app::testing::padded_to(theme_package("big", "Big", 1), 31'457'280);
    auto imported = import(fits);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(fs::file_size(user_dir() / "big-1.lorvanel"), 31'457'280u);

    auto refused = import(fits + " ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "theme package exceeds 30MB limit");
    EXPECT_EQ(user_files(), (std::vector<std::string>{"big-1.lorvanel"}));
}

struct InvalidCase {
    const char* name;
    std::string text;
};

// Lets the test framework print a case by its name instead of dumping its bytes.
void PrintTo(const InvalidCase& c, std::ostream* out) {
    *out << c.name;
}

class InvalidText : public ImportTest, public testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidText, FailsWithTheFixedTextAndWritesNothing) {
    auto imported = import(GetParam().text);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), kNotAPackage);
    // The user directory is not even created, so every one of these checks happens before anything
    // touches the disk.
    EXPECT_FALSE(fs::exists(user_dir()));
}

// The name generator turns each case name into the test's name, such as
// Texts/InvalidText.not_json.
INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidText,
    testing::Values(
        InvalidCase{"empty", ""}, InvalidCase{"white_space", " \n\t"},
        InvalidCase{"not_json", "lorvanel"}, InvalidCase{"json_array", "[]"},
        InvalidCase{"json_object_not_a_package", R"({"name":"theme"})"},
        InvalidCase{"other_format",
                    R"({"format":"other","schemaVersion":1,"theme":{"id":"a","displayName":"A",)"
                    R"("version":1},"targets":{"codex":{"css":"a{}"}}})"},
        InvalidCase{"no_codex_target",
                    R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"a",)"
                    R"("displayName":"A","version":1},"targets":{"workbuddy":{"css":"a{}"}}})"},
        InvalidCase{"id_with_a_path",
                    R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"../a",)"
                    R"("displayName":"A","version":1},"targets":{"codex":{"css":"a{}"}}})"},
        InvalidCase{"text_after_the_object", theme_package("a", "A", 1) + "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportTest, BuildFailurePassesUpAndRemovesTheStagedFile) {
    // The codex target carries a "verification" field, which theme building rejects.
    const std::string text =
        R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"b","displayName":"B",)"
        R"("version":1},"targets":{"codex":{"css":"a{}","verification":"none"}}})";
    write_file(home_.path() / "probe.lorvanel", text);
    // The error comes from building a probe copy of the same text, so the test checks that import
    // passes that error through unchanged rather than checking a fixed string.
    auto expected = core::build_theme(home_.path() / "probe.lorvanel");
    ASSERT_FALSE(expected);

    auto imported = import(text);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), expected.error());
    EXPECT_TRUE(user_files().empty());
}

TEST_F(ImportTest, UserThemesDirectoryErrorsPassUp) {
    // With no known home, the error comes from resolving the data directory, before any file is
    // made.
    handle_.set_home_unknown(true);
    auto imported = import(theme_package("a", "A", 1));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "app local data dir: unknown path");

    handle_.set_home_unknown(false);
    // A regular file stands where the directory should be. Creating the directory then fails, and
    // the errno text follows the path.
    write_file(user_dir(), "not a directory");
    imported = import(theme_package("a", "A", 1));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "create user themes dir " + user_dir().string() + ": File exists");
}

TEST_F(ImportTest, StagingWriteFailure) {
    fs::create_directories(user_dir());
    lorvanel::Result<ThemeMetadata> imported;
    {
        // Caps file writes at 64 bytes, so writing the staged package fails with "File too large".
        // The limit is lifted when the block ends, before the checks run.
        app::testing::FileSizeLimit limit(64);
        imported = import(theme_package("a", "A", 1));
    }
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "failed to stage install: File too large");
    EXPECT_TRUE(app::list_local_themes(handle_).empty());
    EXPECT_TRUE(user_files().empty());  // no partial staging file stays behind
}

// ---- superseded packages ----

TEST_F(ImportTest, ReinstallReplacesTheFileOfTheSameName) {
    // Reinstalling the same id and version overwrites t-3 in place. No superseded record is
    // logged, since nothing of another name was removed.
    ASSERT_TRUE(import(theme_package("t", "Old", 3)));
    const std::string newer = theme_package("t", "New", 3);
    auto imported = import(newer);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-3.lorvanel"}));
    EXPECT_EQ(read_file(user_dir() / "t-3.lorvanel"), newer);
    EXPECT_EQ(imported->name, "New");
    EXPECT_TRUE(capture_->records().empty());  // nothing else was removed
}

TEST_F(ImportTest, LowerVersionSupersedesAHigherOne) {
    // Versions are not compared: the newly imported version 3 removes version 5, and the removal
    // is logged with its path and the theme id.
    ASSERT_TRUE(import(theme_package("t", "T", 5)));
    ASSERT_TRUE(import(theme_package("t", "T", 3)));
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-3.lorvanel"}));
    EXPECT_TRUE(
        capture_->contains(kTarget, "removed superseded theme package path=" +
                                        core::text::quoted(user_dir().string() + "/t-5.lorvanel") +
                                        R"( theme_id="t")"));
}

// Removal goes by the id inside each package, not by file name or extension. Files of the id named
// copy.lorvanel, t-9, .install-1 and notes.txt all go, while another id's package and a
// non-package stay.
TEST_F(ImportTest, EveryOtherFileOfTheIdGoesWhateverItsName) {
    write_file(user_dir() / "copy.lorvanel", theme_package("t", "Copy", 1));
    write_file(user_dir() / "t-9.lorvanel", theme_package("t", "Nine", 9));
    write_file(user_dir() / ".install-1.lorvanel", theme_package("t", "Left", 4));
    write_file(user_dir() / "notes.txt", theme_package("t", "Notes", 2));
    write_file(user_dir() / "other-1.lorvanel", theme_package("other", "Other", 1));
    write_file(user_dir() / "readme.txt", "not a package");
    // The nested directory is not scanned, so its package survives. The four records are one per
    // removed file.
    write_file(user_dir() / ".extracted" / "t.lorvanel", theme_package("t", "Nested", 1));

    ASSERT_TRUE(import(theme_package("t", "T", 2)));
    EXPECT_EQ(user_files(), (std::vector<std::string>{".extracted", "other-1.lorvanel",
                                                      "readme.txt", "t-2.lorvanel"}));
    EXPECT_EQ(capture_->records().size(), 4u);
}

// The link's target outside the directory would count as a package of id "t" and be superseded.
// Only the link is removed, and the target file keeps its text.
TEST_F(ImportTest, RemovingALinkLeavesItsTarget) {
    const fs::path outside = home_.path() / "elsewhere" / "t.lorvanel";
    const std::string linked = theme_package("t", "Linked", 7);
    write_file(outside, linked);
    fs::create_directories(user_dir());
    fs::create_symlink(outside, user_dir() / "link.lorvanel");

    ASSERT_TRUE(import(theme_package("t", "T", 1)));
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-1.lorvanel"}));
    EXPECT_EQ(read_file(outside), linked);
}

// The file to keep is named through a symbolic link to the directory and a "." step, and is still
// recognized as t-2. Paths are evidently compared in a resolved form.
TEST_F(ImportTest, RemoveSupersededKeepsTheGivenPathInAnyForm) {
    write_file(user_dir() / "t-1.lorvanel", theme_package("t", "One", 1));
    write_file(user_dir() / "t-2.lorvanel", theme_package("t", "Two", 2));
    fs::create_symlink(user_dir(), home_.path() / "themes-link");
    app::remove_superseded_packages(user_dir(), "t",
                                    home_.path() / "themes-link" / "." / "t-2.lorvanel");
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-2.lorvanel"}));

    app::remove_superseded_packages(home_.path() / "missing", "t", "x");  // nothing to list
}

// ---- what the staging and the final rename guarantee ----

TEST_F(ImportTest, FailedRenameOntoADirectoryKeepsTheInstalledVersions) {
    ASSERT_TRUE(import(theme_package("t", "Installed", 1)));
    // A directory at the new version's name makes the final rename fail with EISDIR. Version 1 is
    // not superseded, because removal only happens after a successful save.
    fs::create_directories(user_dir() / "t-2.lorvanel" / "inside");

    auto imported = import(theme_package("t", "T", 2));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "failed to save theme package: Is a directory");

    // Neither the staged file nor the copy stays behind, and nothing was superseded.
    EXPECT_EQ(user_files(), (std::vector<std::string>{"t-1.lorvanel", "t-2.lorvanel"}));
    ASSERT_EQ(app::list_local_themes(handle_).size(), 1u);
    EXPECT_EQ(app::list_local_themes(handle_)[0].name, "Installed");
}

TEST_F(ImportTest, AnIdTooLongForAFileNameLeavesNothingBehind) {
    // The stored name is the id plus "-1.lorvanel", 261 bytes here, which is longer than the file
    // system allows. The failure comes at the save, and no staged file stays behind.
    auto imported = import(theme_package(std::string(250, 'a'), "Long", 1));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "failed to save theme package: File name too long");
    EXPECT_TRUE(user_files().empty());
}

TEST_F(ImportTest, ReinstallNeverLeavesTheThemeWithoutItsFile) {
    const fs::path stored = user_dir() / "t-1.lorvanel";
    ASSERT_TRUE(import(theme_package("t", "T", 1)));

    // The watcher spins for the whole run. A reinstall that unlinked before renaming would leave a
    // window in which the file is missing, and any check landing in it is counted.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread watcher([&] {
        while (!done) {
            if (!fs::exists(stored)) ++missing;
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(import(theme_package("t", "T " + std::to_string(i), 1)));
    }
    done = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
}

// Six imports of different ids run at the same moment, so their staged names and the superseding
// scans overlap.
TEST_F(ImportTest, ConcurrentImportsEachStoreTheirOwnText) {
    constexpr int kThreads = 6;
    std::vector<std::string> texts;
    for (int i = 0; i < kThreads; ++i) {
        texts.push_back(theme_package("c" + std::to_string(i), "C" + std::to_string(i), 1));
    }
    // Creating the user directory beforehand keeps the threads from racing to create it.
    ASSERT_TRUE(import(theme_package("warm", "Warm", 1)));  // creates the directory first

    // A start barrier: each thread counts itself in and yields until all six have arrived, so the
    // imports start as close together as possible.
    std::atomic<int> ready{0};
    std::vector<lorvanel::Result<ThemeMetadata>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            results[i] = import(texts[i]);
        });
    }
    for (auto& thread : threads) thread.join();

    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i]) << results[i].error();
        EXPECT_EQ(results[i]->id, "c" + std::to_string(i));
        EXPECT_EQ(read_file(user_dir() / ("c" + std::to_string(i) + "-1.lorvanel")), texts[i]);
    }
    const auto names = user_files();
    EXPECT_EQ(names.size(), kThreads + 1u);
    // No hidden staged or copy file from any thread stays behind after all six finish.
    EXPECT_TRUE(std::ranges::none_of(names, is_staging_name));
}

}  // namespace
