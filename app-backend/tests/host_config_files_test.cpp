/*
 * Tests how the host configuration path is resolved and how a theme's base appearance is written
 * into that configuration with a single pre-install backup and later restored. `host_config_path`
 * is tried with `HOME`, then `USERPROFILE`, then the user database, passing over empty and
 * relative values. `apply_host_appearance` copies the configuration to the backup path only when
 * no backup exists, then rewrites the desktop appearance keys, and `restore_host_config_at` writes
 * the backup's values back; `restore_host_config` derives both paths from an application handle.
 * The cases cover repeated and concurrent applies, a hook that holds the backup copy, links, FIFOs
 * and directories at either path, permission bits, file size limits and text that is not UTF-8.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <csignal>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_config/config_file.hpp"
#include "lorvanel/app/host_config.hpp"
#include "support/env.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = lorvanel::app;
namespace testing_support = lorvanel::app::testing;
using lorvanel::core::BaseTheme;
using lorvanel::core::BuiltTheme;

using testing_support::FileSizeLimit;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempHome;
using testing_support::write_file;

/// Names in a directory, to see that no temporary file stays behind.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Lists every entry, including hidden temporary files, so a leftover file shows up.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Sorting makes the comparison independent of directory order.
    std::ranges::sort(names);
    return names;
}

// Sets only the id and the base theme; a null base means the apply has no appearance to write.
BuiltTheme theme_with(std::optional<BaseTheme> base, std::string id = "sakura") {
    BuiltTheme theme;
    theme.id = std::move(id);
    theme.codex.options.baseTheme = std::move(base);
    return theme;
}

BaseTheme dark() {
    BaseTheme base;
    // The apply writes this mode, and the tests read it back as `appearanceTheme = "dark"`.
    base.mode = "dark";
    return base;
}

// A desktop table with appearance keys between neighbouring tables; a restore after one apply must
// give this text back exactly.
constexpr std::string_view kOriginal =
    "model = \"o3\"\n"
    "[desktop]\n"
    "foo = 1\n"
    "appearanceTheme = \"light\"\n"
    "appearanceLightCodeThemeId = \"nord\"\n"
    "appearanceLightChromeTheme = { accent = \"#123456\" }\n"
    "[projects]\n"
    "x = 1\n";

// The fixture creates no directories: the `.codex` and `.local/share` directories exist only where
// a test writes into them, so a test can check that nothing was made.
class ThemeLibFiles : public ::testing::Test {
  protected:
    TempHome home;
    const fs::path config = home.path() / ".codex" / "config.toml";
    const fs::path state = home.path() / ".local" / "share";
    const fs::path backup = state / "config.before.toml";
};

TEST(ThemeLibHostConfigPath, FromTheEnvironment) {
    TempHome home;
    // `HOME` is used first when it is set and absolute.
    EXPECT_EQ(app::host_config_path(), home.path() / ".codex" / "config.toml");
    {
        // An empty `HOME` falls through to `USERPROFILE`.
        ScopedEnv empty_home("HOME", "");
        ScopedEnv profile("USERPROFILE", "/users/someone");
        EXPECT_EQ(app::host_config_path(), fs::path("/users/someone/.codex/config.toml"));
    }
    {
        // So does an unset `HOME`.
        ScopedEnv no_home("HOME", std::nullopt);
        ScopedEnv profile("USERPROFILE", "/users/someone");
        EXPECT_EQ(app::host_config_path(), fs::path("/users/someone/.codex/config.toml"));
    }
}

TEST(ThemeLibHostConfigPath, RelativeVariablesArePassedOver) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    {
        // A relative `HOME` is passed over in favour of an absolute `USERPROFILE`.
        ScopedEnv home("HOME", "relative/home");
        ScopedEnv profile("USERPROFILE", "/users/someone");
        EXPECT_EQ(app::host_config_path(), fs::path("/users/someone/.codex/config.toml"));
    }
    {
        // With both values relative ("." counts as relative), the path comes from the user
        // database.
        ScopedEnv home("HOME", ".");
        ScopedEnv profile("USERPROFILE", "profile");
        EXPECT_EQ(app::host_config_path(), fs::path(user->pw_dir) / ".codex" / "config.toml");
    }
}

TEST(ThemeLibHostConfigPath, WithoutVariablesFromTheUserDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path expected = fs::path(user->pw_dir) / ".codex" / "config.toml";
    // Unset and empty values give the same result: the home directory from the user database,
    // always absolute.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv home("HOME", value);
        ScopedEnv profile("USERPROFILE", value);
        const fs::path path = app::host_config_path();
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(path.is_absolute()) << path;
    }
}

TEST_F(ThemeLibFiles, ApplyMakesTheBackupOnceAndThenLeavesIt) {
    write_file(config, kOriginal);
    const auto first = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The first apply reports the theme and both paths and sets every flag.
    EXPECT_EQ(*first, (app::HostConfigOutcome{.theme = "sakura",
                                              .config = config.string(),
                                              .backup = backup.string(),
                                              .applied = true,
                                              .appearance_theme_changed = true,
                                              .config_changed = true}));
    // The backup holds the text from before the apply.
    EXPECT_EQ(read_file(backup), kOriginal);
    const std::string applied = read_file(config);
    EXPECT_EQ(app::read_desktop_value(applied, "appearanceTheme"), "dark");

    // The same theme again: same text, nothing written, nothing changed.
    const auto again = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->applied);
    // The same theme again gives the same text, so nothing changes.
    EXPECT_FALSE(again->config_changed);
    EXPECT_FALSE(again->appearance_theme_changed);
    EXPECT_EQ(read_file(config), applied);

    // Another theme: the backup still holds the configuration from before the first apply.
    const auto other = app::apply_host_appearance(theme_with(BaseTheme{}, "mint"), config, backup);
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_TRUE(other->appearance_theme_changed);
    // The existing backup is not replaced by the themed text.
    EXPECT_EQ(read_file(backup), kOriginal);
    // Neither directory keeps a temporary file.
    EXPECT_EQ(entries(config.parent_path()), std::vector<std::string>{"config.toml"});
    EXPECT_EQ(entries(state), std::vector<std::string>{"config.before.toml"});
}

TEST_F(ThemeLibFiles, RestorePutsTheOriginalBackOnce) {
    write_file(config, kOriginal);
    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, backup).has_value());

    const auto restored = app::restore_host_config_at(config, backup);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // The appearance changes back, so the flag is set.
    EXPECT_EQ(*restored, (app::RestoreOutcome{.config = config.string(),
                                              .backup = backup.string(),
                                              .appearance_changed = true}));
    EXPECT_EQ(read_file(config), kOriginal);

    // A second restore finds nothing to change and leaves both files as they were.
    const auto again = app::restore_host_config_at(config, backup);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(again->appearance_changed);
    EXPECT_EQ(read_file(config), kOriginal);
    EXPECT_EQ(read_file(backup), kOriginal);
}

TEST_F(ThemeLibFiles, AConfigurationWithAByteOrderMarkKeepsIt) {
    // A byte order mark and CRLF line ends.
    const std::string original =
        "\xEF\xBB\xBF[desktop]\r\nappearanceTheme = \"light\"\r\nfoo = 1\r\n";
    write_file(config, original);
    const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_TRUE(applied->appearance_theme_changed);
    const std::string themed = read_file(config);
    // The mark and the line ends are kept; the apply removes `appearanceTheme` from the head of
    // the table and writes the new value further down.
    EXPECT_TRUE(themed.starts_with("\xEF\xBB\xBF[desktop]\r\nfoo = 1\r\n")) << themed;
    EXPECT_EQ(app::read_desktop_value(themed, "appearanceTheme"), "dark");

    ASSERT_TRUE(app::restore_host_config_at(config, backup).has_value());
    // The restored text keeps the key after `foo`, where the apply put it, not where the backup
    // had it, so a restore is not a plain copy of the backup.
    EXPECT_EQ(read_file(config),
              "\xEF\xBB\xBF[desktop]\r\nfoo = 1\r\nappearanceTheme = \"light\"\r\n");
}

TEST_F(ThemeLibFiles, ABackupThatIsNotTomlIsRestored) {
    // Files the host may have had; the apply rewrote them by the line rules into TOML.
    struct Case {
        const char* name;
        std::string original;
        std::string restored;
    };
    // A repeated `[desktop]` table is merged into the first one; bare carriage returns and CRLF
    // ends both become single newlines.
    const Case cases[] = {
        {"a duplicate table",
         "[[desktop.list]]\nx = 1\n[desktop]\nappearanceTheme = \"dark\"\n[[desktop.list]]\nx = 2\n"
         "[desktop]\nfoo = 1\n",
         "[[desktop.list]]\nx = 1\n[desktop]\nfoo = 1\nappearanceTheme = \"dark\"\n"
         "[[desktop.list]]\nx = 2\n"},
        {"a bare carriage return",
         "[[desktop.list]]\r\nx = 1\r\r\n[desktop]\r\nappearanceTheme = \"dark\"\r\n"
         "[[desktop.list]]\r\nx = 2\r\n",
         "[[desktop.list]]\nx = 1\n[desktop]\nappearanceTheme = \"dark\"\n"
         "[[desktop.list]]\nx = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the backup makes each case's apply copy that case's original.
        fs::remove(backup);
        write_file(config, c.original);
        ASSERT_TRUE(
            app::apply_host_appearance(theme_with(BaseTheme{}), config, backup).has_value());
        const auto restored = app::restore_host_config_at(config, backup);
        ASSERT_TRUE(restored.has_value()) << restored.error();
        EXPECT_TRUE(restored->appearance_changed);
        EXPECT_EQ(read_file(config), c.restored);
    }
}

TEST_F(ThemeLibFiles, ABackupWhoseOwnLinesWouldBreakTheConfigurationIsLeftToTheUser) {
    // Not TOML: the chrome table twice. The apply's rewrite leaves both out.
    write_file(config,
               "[desktop]\nappearanceTheme = \"dark\"\n"
               "[desktop.appearanceLightChromeTheme]\naccent = \"#111111\"\n"
               "[desktop.appearanceLightChromeTheme]\naccent = \"#222222\"\n");
    // A default base theme is enough to make the apply rewrite the file and make a backup.
    ASSERT_TRUE(app::apply_host_appearance(theme_with(BaseTheme{}), config, backup).has_value());
    const std::string themed = read_file(config);

    const auto restored = app::restore_host_config_at(config, backup);
    // The restore checks the backup before writing, and refuses it here.
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(),
              "config backup " + backup.string() + " is not valid TOML; restore it by hand");
    // The themed configuration is left as it was.
    EXPECT_EQ(read_file(config), themed);
}

TEST_F(ThemeLibFiles, ApplyingTwiceAtOnceKeepsTheFirstBackup) {
    // Both applies may find no backup; the one that places it second must not replace the
    // first one's copy with its copy of an already themed file.
    constexpr int kRounds = 100;
    // Many rounds make it likely that both threads pass the "no backup yet" check together in at
    // least one round.
    for (int round = 0; round < kRounds; ++round) {
        write_file(config, kOriginal);
        fs::remove(backup);
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        auto apply = [&] {
            while (!go.load()) std::this_thread::yield();
            if (!app::apply_host_appearance(theme_with(dark()), config, backup)) ++failures;
        };
        std::thread first(apply);
        std::thread second(apply);
        go = true;
        first.join();
        second.join();
        // Neither apply may fail because the other one is running.
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        ASSERT_EQ(read_file(backup), kOriginal) << "round " << round;
        // A single entry means that no temporary file was left behind.
        ASSERT_EQ(entries(state), std::vector<std::string>{"config.before.toml"});
    }
    // After all rounds the backup still restores the original text.
    ASSERT_TRUE(app::restore_host_config_at(config, backup));
    EXPECT_EQ(read_file(config), kOriginal);
}

// Two applies held between their "no backup yet" check and their copy: the second copies
// only once the first has placed the backup and themed the configuration.
struct HeldBackupCopies {
    // Both threads must reach the hook, and so have seen no backup, before either one copies.
    std::barrier<> both_checked{2};
    // Released by the first thread once its whole apply has ended.
    std::latch first_done{1};
};
// The hook is a plain function, so it reaches the test's synchronisation through this pointer.
HeldBackupCopies* held_copies = nullptr;
// Thread-local, so only the thread that sets it skips the wait.
thread_local bool copies_first = false;

void hold_backup_copy() {
    held_copies->both_checked.arrive_and_wait();
    // The second thread waits until the first has placed the backup and themed the configuration.
    if (!copies_first) held_copies->first_done.wait();
}

class HeldBackupCopySeam {
  public:
    // Installs the hook on construction and clears it on destruction; copying is deleted so the
    // hook is cleared exactly once.
    HeldBackupCopySeam() { app::config_file::before_backup_copy = hold_backup_copy; }
    ~HeldBackupCopySeam() { app::config_file::before_backup_copy = nullptr; }
    HeldBackupCopySeam(const HeldBackupCopySeam&) = delete;
    HeldBackupCopySeam& operator=(const HeldBackupCopySeam&) = delete;
};

TEST_F(ThemeLibFiles, AnApplyThatFindsTheBackupPlacedMeanwhileKeepsIt) {
    HeldBackupCopySeam seam;
    for (int round = 0; round < 10; ++round) {
        write_file(config, kOriginal);
        fs::remove(backup);
        HeldBackupCopies held;
        held_copies = &held;
        std::atomic<int> failures{0};
        std::thread first([&] {
            // Marks this thread as the one that copies first.
            copies_first = true;
            if (!app::apply_host_appearance(theme_with(dark()), config, backup)) ++failures;
            // Counting down after the apply returns lets the second thread go on to its copy.
            held.first_done.count_down();
        });
        std::thread second([&] {
            if (!app::apply_host_appearance(theme_with(dark()), config, backup)) ++failures;
        });
        first.join();
        second.join();
        // Cleared before `held` is destroyed at the end of the round, so the hook cannot point at
        // a dead object.
        held_copies = nullptr;
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        // The second apply finds the backup placed in the meantime and keeps it, so the backup
        // holds the original text rather than the themed one.
        EXPECT_EQ(read_file(backup), kOriginal) << "round " << round;
        EXPECT_EQ(entries(state), std::vector<std::string>{"config.before.toml"});
    }
}

TEST_F(ThemeLibFiles, AConfigurationTheUserMayNotWriteIsNotRewritten) {
    write_file(config, kOriginal);
    write_file(backup, kOriginal);
    // Only the file's own bits forbid the write: its directory lets anyone rename into it.
    fs::permissions(home.path(), fs::perms(0755));
    // The `.codex` directory is left writable by anyone, so only the file's own bits can refuse
    // the write.
    fs::permissions(config.parent_path(), fs::perms(0777));
    // The file is handed to another owner, so the unprivileged user is not allowed to write it.
    ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
    fs::permissions(config, fs::perms(0444));

    const std::string expected =
        "failed to write config " + config.string() + ": Permission denied";
    // The child returns 0 for the expected error, 1 if the apply succeeded and 2 for any other
    // error.
    const int status = lorvanel::testing::run_as_unprivileged_user([&] {
        const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
        if (applied) return 1;
        return applied.error() == expected ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    // The text, the read-only bits and the directory contents are all unchanged.
    EXPECT_EQ(read_file(config), kOriginal);
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0444));
    EXPECT_EQ(entries(config.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ThemeLibFiles, AnExistingBackupIsNeverOverwritten) {
    write_file(config, kOriginal);
    // An existing backup counts as present whatever it holds, even text that is not valid UTF-8.
    write_file(backup, "not even toml\xff");
    const auto outcome = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // The backup keeps its text after an apply.
    EXPECT_EQ(read_file(backup), "not even toml\xff");
}

TEST_F(ThemeLibFiles, WithoutABackupToReadTheConfigurationIsLeftAsItIs) {
    // CRLF line ends and chrome sub-tables: what a rewrite would change.
    const std::string original =
        "[desktop]\r\nappearanceTheme = \"light\"\r\n"
        "[desktop.appearanceLightChromeTheme]\r\naccent = \"#123456\"\r\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a link that names nothing",
         [](const fs::path& at) { fs::create_symlink("gone.toml", at); }},
        {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link to a directory",
         [](const fs::path& at) {
             fs::create_directory(at.parent_path() / "dir");
             fs::create_symlink("dir", at);
         }},
        // Opened for reading, a FIFO without a writer would hold the apply for good.
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state directory for each case removes the last case's link, directory or FIFO.
        fs::remove_all(state);
        fs::create_directories(state);
        // Puts the odd entry at the backup path itself.
        c.make(backup);
        write_file(config, original);

        const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
        ASSERT_FALSE(applied.has_value());
        // The apply refuses before it rewrites the configuration.
        EXPECT_EQ(applied.error(), "config backup " + backup.string() +
                                       " is not a regular file; nothing was changed");
        EXPECT_EQ(read_file(config), original);
        // A link that names nothing is not followed to create its target.
        EXPECT_FALSE(fs::exists(state / "gone.toml")) << "nothing is made where the link points";

        const auto restored = app::restore_host_config_at(config, backup);
        ASSERT_FALSE(restored.has_value());
        // The restore does not treat such an entry as a backup.
        EXPECT_EQ(restored.error(),
                  "No pre-install config backup is available: " + backup.string());
    }
}

TEST_F(ThemeLibFiles, ALinkToARegularFileIsTheBackup) {
    const fs::path saved = state / "saved.toml";
    write_file(saved, kOriginal);
    // A relative link that points at a regular file beside it.
    fs::create_symlink("saved.toml", backup);
    write_file(config, "[desktop]\n");

    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, backup).has_value());
    // The apply sees the link's target as an existing backup and leaves it as it is.
    EXPECT_EQ(read_file(saved), kOriginal);
    const auto restored = app::restore_host_config_at(config, backup);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // The restore reads through the link and writes back the "light" appearance.
    EXPECT_EQ(app::read_desktop_value(read_file(config), "appearanceTheme"), "light");
}

TEST_F(ThemeLibFiles, MissingBackup) {
    write_file(config, kOriginal);
    const auto restored = app::restore_host_config_at(config, backup);
    ASSERT_FALSE(restored.has_value());
    // Without a backup the restore fails and leaves the configuration as it was.
    EXPECT_EQ(restored.error(), "No pre-install config backup is available: " + backup.string());
    EXPECT_EQ(read_file(config), kOriginal);
}

TEST_F(ThemeLibFiles, MissingConfiguration) {
    const std::string expected = "Codex config not found: " + config.string();
    const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_FALSE(applied.has_value());
    // The apply looks for the configuration first.
    EXPECT_EQ(applied.error(), expected);
    // The state directory is not created when the configuration is missing.
    EXPECT_FALSE(fs::exists(state)) << "nothing is created before the configuration is found";

    write_file(backup, kOriginal);
    const auto restored = app::restore_host_config_at(config, backup);
    ASSERT_FALSE(restored.has_value());
    // The restore reports the missing configuration even when a backup exists.
    EXPECT_EQ(restored.error(), expected);

    // A directory is no configuration file either.
    fs::create_directories(config);
    // A directory at the configuration path gives the same "not found" error.
    EXPECT_EQ(app::apply_host_appearance(theme_with(dark()), config, backup).error(), expected);
    EXPECT_EQ(app::restore_host_config_at(config, backup).error(), expected);
}

TEST_F(ThemeLibFiles, AThemeWithoutBaseAppearanceTouchesNoFile) {
    const auto missing = app::apply_host_appearance(theme_with(std::nullopt), config, backup);
    ASSERT_TRUE(missing.has_value()) << missing.error();
    // With no base theme and no configuration file, the apply succeeds, reports only the theme and
    // the paths, and leaves every flag false.
    EXPECT_EQ(*missing,
              (app::HostConfigOutcome{
                  .theme = "sakura", .config = config.string(), .backup = backup.string()}));

    // CRLF and single quotes would be changed by a rewrite, so an unchanged file shows that
    // nothing was written.
    write_file(config, "[desktop]\r\n  appearanceTheme = 'x'\n");
    const auto present = app::apply_host_appearance(theme_with(std::nullopt), config, backup);
    ASSERT_TRUE(present.has_value()) << present.error();
    EXPECT_FALSE(present->applied);
    EXPECT_FALSE(present->config_changed);
    EXPECT_EQ(read_file(config), "[desktop]\r\n  appearanceTheme = 'x'\n");
    // No backup is made either.
    EXPECT_FALSE(fs::exists(state));
}

TEST_F(ThemeLibFiles, ASymbolicLinkAsConfiguration) {
    const fs::path real = home.path() / "dotfiles" / "codex.toml";
    write_file(real, kOriginal);
    fs::permissions(real, fs::perms(0640));
    fs::create_directories(config.parent_path());
    // The configuration is a relative link into another directory.
    fs::create_symlink("../dotfiles/codex.toml", config);

    const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    // The link stays a link with the same target; the new text goes into the file it names.
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(fs::read_symlink(config), "../dotfiles/codex.toml");
    EXPECT_EQ(app::read_desktop_value(read_file(real), "appearanceTheme"), "dark");
    // The target keeps its 0640 bits.
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    // The backup is a copy of the content, not of the link.
    EXPECT_FALSE(fs::is_symlink(backup));
    // The backup holds the content of the linked file, not a copy of the link.
    EXPECT_EQ(read_file(backup), kOriginal);

    const auto restored = app::restore_host_config_at(config, backup);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(read_file(real), kOriginal);
    // Neither directory keeps a temporary file.
    EXPECT_EQ(entries(real.parent_path()), std::vector<std::string>{"codex.toml"});
    EXPECT_EQ(entries(config.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ThemeLibFiles, PermissionBitsAreKept) {
    write_file(config, kOriginal);
    fs::permissions(config, fs::perms(0600));
    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, backup).has_value());
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0600));
    // The backup is given the configuration's bits.
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0600));
    // After the apply, the configuration's bits are changed.
    fs::permissions(config, fs::perms(0664));
    ASSERT_TRUE(app::restore_host_config_at(config, backup).has_value());
    // The restore keeps the configuration's current bits, not the backup's 0600.
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0664));
}

TEST_F(ThemeLibFiles, TheBackupDirectoryIsCreated) {
    write_file(config, kOriginal);
    const fs::path deep = home.path() / "a" / "b" / "c" / "config.before.toml";
    // Missing directories above the backup path are created.
    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, deep).has_value());
    EXPECT_EQ(read_file(deep), kOriginal);

    write_file(home.path() / "file", "x");
    // A regular file in the middle of the path prevents creating the directory.
    const fs::path blocked = home.path() / "file" / "sub" / "config.before.toml";
    const auto failed = app::apply_host_appearance(theme_with(dark()), config, blocked);
    ASSERT_FALSE(failed.has_value());
    // The error names the directory that could not be made; the cause after the colon is not
    // compared.
    EXPECT_TRUE(failed.error().starts_with("failed to create state dir " +
                                           (home.path() / "file" / "sub").string() + ": "))
        << failed.error();
}

TEST_F(ThemeLibFiles, AFailedBackupCopyLeavesNoBackup) {
    // Larger than the limit below, so that the copy fails part way through.
    const std::string big = std::string(kOriginal) + "# " + std::string(8192, 'x') + "\n";
    write_file(config, big);
    fs::create_directories(state);
    std::optional<lorvanel::Result<app::HostConfigOutcome>> outcome;
    {
        // The limit is scoped so that it ends before the second apply.
        FileSizeLimit limit(4096);
        outcome = app::apply_host_appearance(theme_with(dark()), config, backup);
    }
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(),
              "failed to backup config to " + backup.string() + ": File too large");
    // Neither the partial backup nor a temporary file is left, so the next apply does not find a
    // backup.
    EXPECT_TRUE(fs::is_empty(state)) << "neither the backup nor a temporary file is left";
    // The copy failed before the rewrite, so the configuration is unchanged.
    EXPECT_EQ(read_file(config), big);

    // The next apply makes a complete backup.
    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, backup).has_value());
    // Without the limit, a complete backup is made.
    EXPECT_EQ(read_file(backup), big);
}

TEST_F(ThemeLibFiles, AFailedWriteLeavesTheConfigurationWhole) {
    write_file(config, kOriginal);
    // A backup already exists, so only the rewrite meets the limit.
    write_file(backup, kOriginal);
    std::optional<lorvanel::Result<app::HostConfigOutcome>> outcome;
    {
        // Room for the old text, not for the new one.
        FileSizeLimit limit(kOriginal.size() + 16);
        outcome = app::apply_host_appearance(theme_with(dark()), config, backup);
    }
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), "failed to write config " + config.string() + ": File too large");
    // The old text stays whole and no temporary file is left beside it.
    EXPECT_EQ(read_file(config), kOriginal);
    EXPECT_EQ(entries(config.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ThemeLibFiles, TextThatIsNotUtf8) {
    // The value bytes are not valid UTF-8.
    write_file(config, "[desktop]\nappearanceTheme = \"\xC3\x28\"\n");
    const auto applied = app::apply_host_appearance(theme_with(dark()), config, backup);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(),
              "failed to read config " + config.string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(fs::exists(backup)) << "the backup is made before the configuration is read";
    // The restore reads the configuration first and fails with the same error.
    EXPECT_EQ(app::restore_host_config_at(config, backup).error(), applied.error());

    // With a valid configuration, the restore fails instead on the backup, which was copied from
    // the invalid text.
    write_file(config, kOriginal);
    EXPECT_EQ(app::restore_host_config_at(config, backup).error(),
              "failed to read backup " + backup.string() + ": stream did not contain valid UTF-8");
}

TEST_F(ThemeLibFiles, PathsAreShownAsText) {
    // A directory name with a byte that is not valid UTF-8.
    const fs::path odd = home.path() / "caf\xE9" / "config.toml";
    write_file(odd, kOriginal);
    const auto outcome = app::apply_host_appearance(theme_with(std::nullopt), odd, backup);
    ASSERT_TRUE(outcome.has_value());
    // In the outcome, the invalid byte is shown replaced by a valid UTF-8 sequence.
    EXPECT_EQ(outcome->config, (home.path() / "caf\xEF\xBF\xBD" / "config.toml").string());
    const auto restored = app::restore_host_config_at(odd.parent_path() / "missing", backup);
    // Error texts show the path in the same way.
    EXPECT_EQ(restored.error(),
              "Codex config not found: " + (home.path() / "caf\xEF\xBF\xBD" / "missing").string());
}

// ---- with the application handle ----

TEST_F(ThemeLibFiles, RestoreWithTheApplicationHandle) {
    lorvanel::app::testing::TestAppHandle handle;
    write_file(config, kOriginal);
    // The handle's home gives both the configuration path and the backup path under
    // `.local/share`.
    const auto none = app::restore_host_config(handle);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "No pre-install config backup is available: " + backup.string());
    // The data directory is made even though there is no backup.
    EXPECT_TRUE(fs::is_directory(state)) << "the user data directory is created";

    ASSERT_TRUE(app::apply_host_appearance(theme_with(dark()), config, backup).has_value());
    const auto restored = app::restore_host_config(handle);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // A backup made by an apply is found through the handle and restored.
    EXPECT_EQ(*restored, (app::RestoreOutcome{.config = config.string(),
                                              .backup = backup.string(),
                                              .appearance_changed = true}));
    EXPECT_EQ(read_file(config), kOriginal);
}

TEST_F(ThemeLibFiles, RestoreWithoutUserDataDirectory) {
    lorvanel::app::testing::TestAppHandle handle;
    // A home that cannot be resolved fails before any path is built.
    handle.set_home_unknown(true);
    const auto restored = app::restore_host_config(handle);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "failed to resolve app data dir: unknown path");

    // A file where the directory belongs.
    handle.set_home_unknown(false);
    write_file(config, kOriginal);
    // A file named `.local` prevents creating the data directory, so the restore fails at that
    // step.
    write_file(home.path() / ".local", "x");
    const auto blocked = app::restore_host_config(handle);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(
        blocked.error().starts_with("failed to create app data dir " + state.string() + ": "))
        << blocked.error();
}

}  // namespace
