/*
 * Exercises the settings store and the directory helpers of the app backend against a temporary
 * home directory. Each fixture test gets a fresh TempHome and TestAppHandle, and the fixture
 * helpers only compute paths below that home or list what the app data directory holds. Loading is
 * checked to fall back to defaults on any unreadable, malformed or out-of-range file. Saving is
 * checked as a validated, pretty-printed write that replaces the file in one step, and the path
 * functions as builders that create only their own directory and follow absolute XDG base
 * variables. Concurrency tests race savers, updaters and a reader to show that no record is torn
 * or lost.
 */
#include "lorvanel/app/settings.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/logging.hpp"
#include "support/environment.hpp"
#include "support/fifo.hpp"
#include "support/printers.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace app = lorvanel::app;
namespace fs = std::filesystem;
using app::testing::read_file;
using app::testing::write_file;

namespace {

// App data location relative to the home directory; the tests join it onto home_.path() rather
// than using it alone.
const fs::path kAppData = fs::path(".local") / "share" / "com.lorvanel.lrv";

class SettingsTest : public testing::Test {
  protected:
    fs::path app_data() const { return home_.path() / kAppData; }
    fs::path settings_file() const { return app_data() / "settings.json"; }
    // Lists the bare file names in the app data directory, sorted so that a comparison with an
    // expected vector does not depend on directory order; used to prove that no temporary or stray
    // file is left behind.
    std::vector<std::string> app_data_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app_data())) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    // Declared before handle_, so the temporary home is constructed before the handle and
    // destroyed after it.
    app::testing::TempHome home_;
    app::testing::TestAppHandle handle_;
};

// ---- loading ----

struct LoadCase {
    const char* name;
    // The expected settings for this file: kDefaults when the whole file is rejected, otherwise
    // the parsed or partly substituted values.
    std::optional<std::string> file;  // none: no settings.json
    app::AppSettings expected;
};

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// Value-initialized settings, which every fallback in these tests is compared against.
const app::AppSettings kDefaults{};

class LoadSettings : public SettingsTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettings, ReadsTheFileOrFallsBack) {
    // The file is written only when the case has one; for "missing" nothing exists at the settings
    // path.
    if (GetParam().file) write_file(settings_file(), *GetParam().file);
    EXPECT_EQ(app::load_settings(handle_), GetParam().expected);
    // Loading alone must create the app data directory, even though it never creates the settings
    // file.
    EXPECT_TRUE(fs::is_directory(app_data()));
    EXPECT_EQ(fs::exists(settings_file()), GetParam().file.has_value());  // never written
}

// The cases separate two kinds of bad input. An integral port below 1024, such as 80 or 0, is
// replaced by 9335 while the theme id is kept. A port that is text, above 65535, negative,
// fractional or missing, a non-string id, a duplicated key, trailing text, a second document,
// invalid or prefixed bytes, empty input, a bare number or a truncated file discards the whole
// record for kDefaults. Unknown keys, even nested ones, and trailing white space are accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettings,
    testing::Values(
        LoadCase{"missing", std::nullopt, kDefaults},
        LoadCase{"written_form",
                 "{\n  \"cdpPort\": 9400,\n  \"appliedThemeId\": \"aurora\"\n}",
                 {9400, "aurora"}},
        LoadCase{"null_id", R"({"cdpPort":9400,"appliedThemeId":null})", {9400, std::nullopt}},
        LoadCase{"absent_id", R"({"cdpPort":1024})", {1024, std::nullopt}},
        LoadCase{"unknown_key_ignored",
                 R"({"zoom":[1,{"a":null}],"cdpPort":65535})",
                 {65535, std::nullopt}},
        LoadCase{"white_space_after", "{\"cdpPort\":9400}\n\t ", {9400, std::nullopt}},
        LoadCase{"port_below_1024_keeps_id",
                 R"({"cdpPort":80,"appliedThemeId":"aurora"})",
                 {9335, "aurora"}},
        LoadCase{"port_0_keeps_id", R"({"cdpPort":0,"appliedThemeId":"x"})", {9335, "x"}},
        LoadCase{"port_as_text", R"({"cdpPort":"9400","appliedThemeId":"aurora"})", kDefaults},
        LoadCase{"port_70000", R"({"cdpPort":70000,"appliedThemeId":"aurora"})", kDefaults},
        LoadCase{"port_negative", R"({"cdpPort":-1,"appliedThemeId":"aurora"})", kDefaults},
        LoadCase{"port_fraction", R"({"cdpPort":9400.0})", kDefaults},
        LoadCase{"port_missing", R"({"appliedThemeId":"aurora"})", kDefaults},
        LoadCase{"id_wrong_type", R"({"cdpPort":9400,"appliedThemeId":7})", kDefaults},
        LoadCase{"duplicated_key", R"({"cdpPort":9400,"cdpPort":9401})", kDefaults},
        LoadCase{"trailing_text", R"({"cdpPort":9400,"appliedThemeId":"a"} x)", kDefaults},
        LoadCase{"two_documents", R"({"cdpPort":9400}{"cdpPort":9401})", kDefaults},
        LoadCase{"not_utf8", "{\"cdpPort\":9400,\"appliedThemeId\":\"a\xff\"}", kDefaults},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF{\"cdpPort\":9400}", kDefaults},
        LoadCase{"empty", "", kDefaults}, LoadCase{"bare_number", "9400", kDefaults},
        LoadCase{"truncated", "{\n  \"cdpPort\": 9400,\n  \"appliedTh", kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, UnreadableFileLoadsAsDefaults) {
    // A directory at the settings path makes the read fail, and the load still returns defaults
    // rather than an error.
    fs::create_directories(settings_file());  // a directory cannot be read as text
    EXPECT_EQ(app::load_settings(handle_), kDefaults);
}

TEST_F(SettingsTest, AFifoAtTheFileReadsAsTheDefaultsWithoutWaiting) {
    lorvanel::testing::make_fifo(settings_file());
    // Starts from non-default values so that the later equality proves load_settings assigned the
    // defaults.
    app::AppSettings loaded{9400, "aurora"};
    // returns_in_time bounds the call, so a loader that opened the FIFO and blocked waiting for a
    // writer would fail here instead of hanging the suite.
    EXPECT_TRUE(lorvanel::testing::returns_in_time(settings_file(),
                                                   [&] { loaded = app::load_settings(handle_); }));
    EXPECT_EQ(loaded, kDefaults);

    // A port change loads first too; its save then puts a file in the FIFO's place.
    lorvanel::Result<app::AppSettings> updated;
    EXPECT_TRUE(lorvanel::testing::returns_in_time(settings_file(), [&] {
        updated = app::update_settings(handle_, [](app::AppSettings& s) { s.cdpPort = 9400; });
    }));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(fs::is_regular_file(settings_file()));
    // The theme id is empty because the update began from the defaults the FIFO produced, and only
    // the port was changed.
    EXPECT_EQ(app::load_settings(handle_), (app::AppSettings{9400, std::nullopt}));
}

// Two loads of a rewritten file must see both values, so nothing may be cached between calls.
TEST_F(SettingsTest, ReadsAfreshOnEveryLoad) {
    write_file(settings_file(), R"({"cdpPort":9400})");
    EXPECT_EQ(app::load_settings(handle_).cdpPort, 9400);
    write_file(settings_file(), R"({"cdpPort":9500})");
    EXPECT_EQ(app::load_settings(handle_).cdpPort, 9500);
}

// ---- saving ----

struct WrittenCase {
    const char* name;
    app::AppSettings settings;
    const char* text;
};

void PrintTo(const WrittenCase& c, std::ostream* out) {
    *out << c.name;
}

class WrittenForm : public SettingsTest, public testing::WithParamInterface<WrittenCase> {};

// Checks the exact text, the round trip through load_settings, and that the save left no temporary
// file next to settings.json.
TEST_P(WrittenForm, IsPrettyPrintedAndReadsBack) {
    ASSERT_TRUE(app::save_settings(handle_, GetParam().settings));
    EXPECT_EQ(read_file(settings_file()), GetParam().text);
    EXPECT_EQ(app::load_settings(handle_), GetParam().settings);
    EXPECT_EQ(app_data_entries(), std::vector<std::string>{"settings.json"});  // no leftovers
}

INSTANTIATE_TEST_SUITE_P(
    Records, WrittenForm,
    testing::Values(WrittenCase{"no_theme_is_null",
                                {9400, std::nullopt},
                                "{\n  \"cdpPort\": 9400,\n  \"appliedThemeId\": null\n}"},
                    WrittenCase{"lowest_port",
                                {1024, "aurora"},
                                "{\n  \"cdpPort\": 1024,\n  \"appliedThemeId\": \"aurora\"\n}"},
                    WrittenCase{"escaped_id",
                                {65535, "a\"b\\c\n\x01 é"},
                                "{\n  \"cdpPort\": 65535,\n  \"appliedThemeId\": "
                                "\"a\\\"b\\\\c\\n\\u0001 é\"\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, PortBelow1024IsRefusedAndTouchesNothing) {
    // The port check runs before any directory is resolved, so a refused save leaves even the app
    // data directory uncreated.
    EXPECT_EQ(app::save_settings(handle_, {1023, std::nullopt}).error(),
              "invalid CDP port 1023 (allowed 1024–65535)");
    EXPECT_FALSE(fs::exists(app_data()));  // nothing resolved or created

    ASSERT_TRUE(app::save_settings(handle_, {9400, "aurora"}));
    const std::string before = read_file(settings_file());
    // A second refusal, with a file already present, must leave that file byte for byte as it was.
    EXPECT_FALSE(app::save_settings(handle_, {0, std::nullopt}));
    EXPECT_EQ(read_file(settings_file()), before);
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    ASSERT_TRUE(app::save_settings(handle_, {9400, "aurora"}));
    const std::string before = read_file(settings_file());
    {
        // Caps the file size a little above the current file; the 200-character id pushes the new
        // text past the cap, so the write fails partway.
        app::testing::FileSizeLimit limit(before.size() + 8);
        const auto saved = app::save_settings(handle_, {9500, std::string(200, 'x')});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "write settings " + settings_file().string() + ": File too large");
    }
    // The old file survives because the new text goes to a separate file that is never moved into
    // place after the failed write.
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_EQ(app_data_entries(), std::vector<std::string>{"settings.json"});  // no temporary
}

TEST_F(SettingsTest, ASettingsFileLinkedElsewhereStaysLinked) {
    const fs::path dotfiles = home_.path() / "dotfiles" / "lorvanel.json";
    fs::create_directories(app_data());
    fs::create_directories(dotfiles.parent_path());
    write_file(dotfiles, "{\"cdpPort\": 9400}");
    // settings.json is a symlink into a dotfiles directory; the save must write through the link,
    // not replace the link with a regular file.
    fs::create_symlink(dotfiles, settings_file());

    ASSERT_TRUE(app::save_settings(handle_, {9500, "aurora"}));
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(app::load_settings(handle_), (app::AppSettings{9500, "aurora"}));
    EXPECT_EQ(app_data_entries(), std::vector<std::string>{"settings.json"});
    // The target directory still holds only the target, so no temporary file was created beside
    // it.
    EXPECT_EQ(app::testing::file_names(dotfiles.parent_path()),
              std::vector<std::string>{"lorvanel.json"});
}

TEST_F(SettingsTest, FailedRenameIsReportedWithThePath) {
    // A non-empty directory occupies the settings path, so moving the new file into place fails;
    // the error names the settings path, and the directory and its entry stay intact.
    fs::create_directories(settings_file() / "occupied");
    const auto saved = app::save_settings(handle_, {9500, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "write settings " + settings_file().string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(settings_file() / "occupied"));
    EXPECT_EQ(app_data_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsTest, AppliedThemeIdKeepsThePortAndClears) {
    ASSERT_TRUE(app::save_settings(handle_, {9400, std::nullopt}));
    // save_applied_theme_id rewrites only the id and carries over the stored port, 9400 here.
    ASSERT_TRUE(app::save_applied_theme_id(handle_, "aurora"));
    EXPECT_EQ(app::load_settings(handle_), (app::AppSettings{9400, "aurora"}));
    ASSERT_TRUE(app::save_applied_theme_id(handle_, std::nullopt));
    EXPECT_EQ(read_file(settings_file()), "{\n  \"cdpPort\": 9400,\n  \"appliedThemeId\": null\n}");
}

TEST_F(SettingsTest, AppliedThemeIdAfterABadFileWritesTheDefaultPort) {
    // The port stored as text makes the whole file load as defaults, so the id is saved together
    // with the default port, 9335.
    write_file(settings_file(), R"({"cdpPort":"9400"})");
    ASSERT_TRUE(app::save_applied_theme_id(handle_, "aurora"));
    EXPECT_EQ(app::load_settings(handle_), (app::AppSettings{9335, "aurora"}));
}

TEST_F(SettingsTest, UpdateReturnsWhatItSaved) {
    const auto saved =
        app::update_settings(handle_, [](app::AppSettings& settings) { settings.cdpPort = 9500; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (app::AppSettings{9500, std::nullopt}));
    // A port of 1 fails validation, so update_settings reports failure and the stored 9500
    // remains.
    EXPECT_FALSE(app::update_settings(handle_, [](app::AppSettings& s) { s.cdpPort = 1; }));
    EXPECT_EQ(app::load_settings(handle_).cdpPort, 9500);
}

TEST_F(SettingsTest, ConcurrentSavesLeaveOneWrittenRecordAndReadersNeverSeeAPartialFile) {
    // Seeds a valid file whose port differs from the default, so a reader never has a reason to
    // fall back unless it meets an unparseable file.
    ASSERT_TRUE(app::save_settings(handle_, {2000, std::nullopt}));
    constexpr int kWriters = 8;
    constexpr int kSaves = 40;
    std::atomic<bool> done{false};
    std::atomic<int> defaults_seen{0};
    std::atomic<int> failures{0};

    std::thread reader([&] {
        while (!done) {
            // Every port written lies between 2000 and 2739, so a load that returns the default
            // port means the reader parsed a partial or missing file.
            if (app::load_settings(handle_).cdpPort == app::kDefaultCdpPort) ++defaults_seen;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kSaves; ++i) {
                // Ids of different lengths, so that a torn write would show.
                const auto port = static_cast<std::uint16_t>(2000 + w * 100 + i);
                // For the same pair the id is 1 + (185 + 37) % 50 = 23 copies of 'f', so each port
                // fixes one id length and letter.
                std::string id(static_cast<std::size_t>(1 + (w * 37 + i) % 50), 'a' + w);
                if (!app::save_settings(handle_, {port, id})) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(defaults_seen, 0);
    const app::AppSettings last = app::load_settings(handle_);
    // Decodes the last port back to its writer and save, for example 2537 gives writer 5 and save
    // 37, then rebuilds the id that save must have written with it; a mismatch means the file
    // mixes two records.
    const int writer = (last.cdpPort - 2000) / 100;
    const int save = (last.cdpPort - 2000) % 100;
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, kWriters);
    ASSERT_LT(save, kSaves);
    EXPECT_EQ(last.appliedThemeId,
              std::string(static_cast<std::size_t>(1 + (writer * 37 + save) % 50), 'a' + writer));
    EXPECT_EQ(app_data_entries(), std::vector<std::string>{"settings.json"});
}

// One thread changes only the port through update_settings, the other only the theme id. The final
// record must hold both last values, 3059 and "theme-59". That holds only if each load-modify-save
// runs without the other's save landing between its load and its write.
TEST_F(SettingsTest, ConcurrentUpdatesOfDifferentFieldsAreNotLost) {
    constexpr int kRounds = 60;
    std::thread ports([&] {
        for (int i = 0; i < kRounds; ++i) {
            (void)app::update_settings(handle_, [i](app::AppSettings& settings) {
                settings.cdpPort = static_cast<std::uint16_t>(3000 + i);
            });
        }
    });
    std::thread themes([&] {
        for (int i = 0; i < kRounds; ++i) {
            (void)app::save_applied_theme_id(handle_, "theme-" + std::to_string(i));
        }
    });
    ports.join();
    themes.join();
    EXPECT_EQ(app::load_settings(handle_),
              (app::AppSettings{3000 + kRounds - 1, "theme-" + std::to_string(kRounds - 1)}));
}

// ---- directories ----

struct PathCase {
    const char* name;
    // The path function under test, called with the fixture handle.
    std::function<lorvanel::Result<fs::path>(const app::AppHandle&)> operation;
    fs::path expected;    // relative to HOME
    fs::path created;     // relative to HOME; empty: creates nothing
    const char* unknown;  // error text without a home directory
    // When it contains {}, that placeholder is replaced with the full blocked path before
    // comparing; other messages carry no path.
    std::string blocked;  // error text when `created` is taken by a file; {} = that path
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class Directories : public SettingsTest, public testing::WithParamInterface<PathCase> {};

TEST_P(Directories, BuildTheirPathAndCreateOnlyTheirDirectory) {
    const auto path = GetParam().operation(handle_);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, home_.path() / GetParam().expected);
    // An empty created path means the function only builds its path, so not even .local may
    // appear.
    if (GetParam().created.empty()) {
        EXPECT_FALSE(fs::exists(home_.path() / ".local"));
    } else {
        EXPECT_TRUE(fs::is_directory(home_.path() / GetParam().created));
    }
    // A second call must return the same path, so finding the directory already present is not an
    // error.
    EXPECT_EQ(GetParam().operation(handle_), path);  // an existing directory is no error
}

TEST_P(Directories, ReportAnUnknownHome) {
    handle_.set_home_unknown(true);
    EXPECT_EQ(GetParam().operation(handle_).error(), GetParam().unknown);
}

TEST_P(Directories, ReportAFailedCreation) {
    // A function that creates nothing still succeeds with a regular file at .local, because it
    // never touches the directory tree.
    if (GetParam().created.empty()) {
        // Creating nothing, it cannot fail on a file in the way.
        write_file(home_.path() / ".local", "");
        EXPECT_TRUE(GetParam().operation(handle_));
        return;
    }
    const fs::path blocked = home_.path() / GetParam().created;
    // A regular file where the directory belongs makes its creation fail with File exists.
    write_file(blocked, "not a directory");
    std::string expected = GetParam().blocked;
    if (auto at = expected.find("{}"); at != std::string::npos) {
        expected.replace(at, 2, blocked.string());
    }
    EXPECT_EQ(GetParam().operation(handle_).error(), expected);
}

const fs::path kUserData = fs::path(".local") / "share";

// The texts show each function's own wording. settings_path's failure carries no path.
// launch_log_path creates nothing and so has no blocked text. state_dir resolves to ~/.local/share
// itself, not the app's subdirectory.
INSTANTIATE_TEST_SUITE_P(
    Layout, Directories,
    testing::Values(
        PathCase{"state_dir", app::state_dir, kUserData, kUserData,
                 "failed to resolve app data dir: unknown path",
                 "failed to create app data dir {}: File exists"},
        PathCase{"settings_path", app::settings_path, kAppData / "settings.json", kAppData,
                 "app data dir: unknown path", "create app data dir: File exists"},
        PathCase{"launch_log_path",
                 app::launch_log_path,
                 kAppData / "codex-launch.log",
                 {},
                 "app data dir: unknown path",
                 ""},
        PathCase{"user_themes_dir", app::user_themes_dir, kAppData / "themes", kAppData / "themes",
                 "app local data dir: unknown path", "create user themes dir {}: File exists"},
        PathCase{"catalog_cache_path", app::catalog_cache_path,
                 kAppData / "cache" / "remote-theme-index.json", kAppData / "cache",
                 "app local data dir: unknown path", "create cache dir {}: File exists"}),
    [](const auto& info) { return std::string(info.param.name); });

// The XDG base directory variables choose where the directories lie; an empty or
// relative value counts as unset. Each case sets both variables alike.
enum class XdgValue { unset, absolute, relative, empty };

struct XdgCase {
    const char* name;
    XdgValue value;
};

void PrintTo(const XdgCase& c, std::ostream* out) {
    *out << c.name;
}

class XdgDirectories : public SettingsTest, public testing::WithParamInterface<XdgCase> {
  protected:
    // Picks the value for this case: the absolute path, the relative name, an empty string, or
    // nullopt to unset the variable; the final return is reached only for a value outside the four
    // enumerators.
    std::optional<std::string> value(const std::string& absolute, const std::string& relative) {
        switch (GetParam().value) {
            case XdgValue::unset:
                return std::nullopt;
            case XdgValue::absolute:
                return absolute;
            case XdgValue::relative:
                return relative;
            case XdgValue::empty:
                return "";
        }
        return std::nullopt;
    }

    // A second temporary directory, outside the home, to serve as the absolute XDG bases.
    app::testing::TempDir elsewhere_{"lorvanel-xdg-"};
};

TEST_P(XdgDirectories, PlaceEveryPathBelowTheirBase) {
    const bool absolute = GetParam().value == XdgValue::absolute;
    // Only absolute values move the bases; relative and empty values fall back to ~/.local/share
    // for data and ~/.local/state for state.
    const fs::path data_base = absolute ? elsewhere_.path() / "data" : home_.path() / kUserData;
    const fs::path state_base =
        absolute ? elsewhere_.path() / "state" : home_.path() / ".local" / "state";
    app::testing::ScopedEnv data_home("XDG_DATA_HOME",
                                      value((elsewhere_.path() / "data").string(), "rel-data"));
    app::testing::ScopedEnv state_home("XDG_STATE_HOME",
                                       value((elsewhere_.path() / "state").string(), "rel-state"));
    const fs::path app_data = data_base / "com.lorvanel.lrv";

    EXPECT_EQ(app::state_dir(handle_), data_base);
    EXPECT_EQ(app::settings_path(handle_), app_data / "settings.json");
    EXPECT_EQ(app::launch_log_path(handle_), app_data / "codex-launch.log");
    EXPECT_EQ(app::user_themes_dir(handle_), app_data / "themes");
    EXPECT_EQ(app::catalog_cache_path(handle_), app_data / "cache" / "remote-theme-index.json");
    EXPECT_EQ(app::log_file_path(handle_), state_base / "com.lorvanel.lrv" / "lorvanel.log");
    // app_dirs takes the home path directly and must place its directories below the same bases as
    // the handle-based functions.
    const auto dirs = app::app_dirs(home_.path());
    EXPECT_EQ(dirs.app_local_data, app_data);
    EXPECT_EQ(dirs.log, state_base / "com.lorvanel.lrv");

    EXPECT_TRUE(fs::is_directory(app_data / "themes"));
    EXPECT_TRUE(fs::is_directory(app_data / "cache"));
    // Nothing is made below home when the variables name the bases, nor relative to the
    // working directory when they are relative.
    EXPECT_EQ(fs::exists(home_.path() / ".local"), !absolute);
    EXPECT_FALSE(fs::exists("rel-data"));
    EXPECT_FALSE(fs::exists("rel-state"));
}

INSTANTIATE_TEST_SUITE_P(Variables, XdgDirectories,
                         testing::Values(XdgCase{"unset", XdgValue::unset},
                                         XdgCase{"absolute", XdgValue::absolute},
                                         XdgCase{"relative_ignored", XdgValue::relative},
                                         XdgCase{"empty_ignored", XdgValue::empty}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, CreatedDirectoriesAndTheFileFollowTheUmask) {
    // With umask 027, created directories get 0777 & ~027 = 0750, owner all plus group read and
    // execute, and the settings file gets 0666 & ~027 = 0640, owner read and write plus group
    // read, as checked below.
    const mode_t previous = ::umask(027);
    ASSERT_TRUE(app::user_themes_dir(handle_));
    ASSERT_TRUE(app::save_settings(handle_, {9400, std::nullopt}));
    ::umask(previous);
    auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
    using fs::perms;
    const perms open_dir = perms::owner_all | perms::group_read | perms::group_exec;
    for (const fs::path& dir :
         {home_.path() / ".local", home_.path() / kUserData, app_data(), app_data() / "themes"}) {
        EXPECT_EQ(mode(dir), open_dir) << dir;
    }
    EXPECT_EQ(mode(settings_file()), perms::owner_read | perms::owner_write | perms::group_read);
}

TEST_F(SettingsTest, AFileInPlaceOfAParentIsReported) {
    // A regular file at ~/.local makes every directory below it impossible to create.
    write_file(home_.path() / ".local", "");
    EXPECT_EQ(app::user_themes_dir(handle_).error(),
              "create user themes dir " + (home_.path() / kAppData / "themes").string() +
                  ": Not a directory");
    // Loading still yields the defaults when the app data directory cannot be made, while saving
    // reports the failure.
    EXPECT_EQ(app::load_settings(handle_), kDefaults);
    EXPECT_EQ(app::save_settings(handle_, {9400, std::nullopt}).error(),
              "create app data dir: Not a directory");
}

TEST_F(SettingsTest, PathsInErrorTextsReplaceBytesThatAreNotUtf8) {
    // A home path containing a byte that is not valid UTF-8, set through HOME so every path below
    // it inherits the byte.
    const fs::path odd_home = home_.path() / "h\xff";
    app::testing::ScopedEnv home("HOME", odd_home.string());
    write_file(odd_home / kAppData / "cache", "");
    // The message keeps the rest of the path but carries a replacement sequence where the invalid
    // byte was, as the expected string spells out.
    EXPECT_EQ(app::catalog_cache_path(handle_).error(),
              "create cache dir " + home_.path().string() + "/h\xEF\xBF\xBD/" + kAppData.string() +
                  "/cache: File exists");
}

TEST(HomeDir, EmptyOrUnsetHomeFallsBackToTheUserDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Both an empty and an unset HOME must resolve to the home directory from the user database
    // entry.
    for (std::optional<std::string> value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        app::testing::ScopedEnv home("HOME", value);
        EXPECT_EQ(app::resolve_home_dir(), fs::path(entry->pw_dir));
    }
    // A set, non-empty HOME is used exactly as given.
    app::testing::ScopedEnv home("HOME", "/some/home");
    EXPECT_EQ(app::resolve_home_dir(), fs::path("/some/home"));
}

}  // namespace
