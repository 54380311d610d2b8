// Apply and restore as orchestrations: real packages, host configuration and settings files
// under a temporary HOME, with stand-ins for the host process and the page injection, so
// that the order of the steps, the port reads, every error text and what a failure leaves
// behind can be seen.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/app/apply_restore.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"
#include "support/environment.hpp"
#include "support/printers.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace {

namespace app = lorvanel::app;
namespace asio = boost::asio;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
using app::testing::read_file;
using app::testing::write_file;
using core::block_on;
using lorvanel::Result;

// The directory under the temporary HOME where settings.json and the host launch log are expected.
const fs::path kAppData = fs::path(".local") / "share" / "com.lorvanel.lrv";
// The log target whose records the tests count and compare.
constexpr std::string_view kCommands = "lorvanel_app_lib::commands";
// Selects the light appearance. Tests expect it kept byte for byte in the backup and brought back
// by restore.
constexpr std::string_view kOriginalConfig =
    "model = \"o4\"\n\n[desktop]\nappearanceTheme = \"light\"\n";

/// Stand-ins for the host and the pages: each call is written to one journal and answered
/// with the outcome the test chose.
struct FakeHost {
    // note and calls both lock it, so entries written inside the steps and reads by the test never
    // overlap.
    std::mutex mutex;
    std::vector<std::string> journal;
    // Each outcome defaults to success, and a test swaps one for a failure to make that step fail.
    // The success texts are expected back in the command log.
    Result<std::string> ensure_outcome = std::string("Codex already exposing CDP on port 9335");
    Result<std::string> restart_outcome =
        std::string("Launched ChatGPT with --remote-debugging-port=9335");
    Result<void> inject_outcome;
    Result<void> remove_outcome;
    /// Runs inside the ensure step (while the host would be started).
    std::function<void()> during_ensure;
    // The most recent request of each kind, kept for assertions after the run.
    std::optional<core::InjectRequest> last_inject;
    std::string last_payload;
    core::ResolvedThemeMeta last_meta;
    std::optional<fs::path> last_launch_log;

    void note(std::string entry) {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(entry));
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return journal;
    }

    // The lambdas capture this, so host_ must outlive steps_. The fixture declares host_ before
    // steps_, so host_ is destroyed after it.
    app::HostSteps steps() {
        return app::HostSteps{
            .ensure_host_cdp = [this](const app::AppHandle&,
                                      std::uint16_t port) -> asio::awaitable<Result<std::string>> {
                // Journal entries read "ensure PORT", "restart PORT", "inject PORT TIMEOUT ID" and
                // "remove PORT TIMEOUT", the last ending in " at once" when give_up answered yes.
                note("ensure " + std::to_string(port));
                if (during_ensure) during_ensure();
                co_return ensure_outcome;
            },
            .restart_host_with_cdp = [this](std::uint16_t port, std::optional<fs::path> launch_log)
                -> asio::awaitable<Result<std::string>> {
                note("restart " + std::to_string(port));
                last_launch_log = launch_log;
                co_return restart_outcome;
            },
            .inject_theme = [this](const core::InjectRequest& request)
                -> asio::awaitable<Result<core::InjectReport>> {
                note("inject " + std::to_string(request.port) + " " +
                     std::to_string(request.timeout_ms) + " " + request.meta.id);
                last_payload = std::string(request.payload);
                last_meta = request.meta;
                // Fails with the test's chosen text; on success, returns a report that echoes the
                // port and theme id.
                if (!inject_outcome) co_return lorvanel::fail(inject_outcome.error());
                co_return core::InjectReport{.mode = "once",
                                             .port = request.port,
                                             .themeId = request.meta.id,
                                             .targets = {}};
            },
            .remove_theme_from_targets =
                [this](core::EarlyScriptRegistry&, std::uint16_t port, std::uint64_t timeout_ms,
                       core::ListingGiveUp give_up) -> asio::awaitable<Result<void>> {
                // A failed attempt that another listing could get past: does it end the
                // listing anyway?
                const core::ListingFailure answered{"HTTP 500 Internal Server Error", false};
                // give_up is asked about a failure marked false, and its answer goes into the
                // journal, so a test sees whether the caller stops at the first failed listing.
                auto asking = give_up(answered);
                const bool at_once = co_await std::move(asking);
                note("remove " + std::to_string(port) + " " + std::to_string(timeout_ms) +
                     (at_once ? " at once" : ""));
                co_return remove_outcome;
            },
        };
    }
};

class ApplyRestore : public ::testing::Test {
  protected:
    // Gives the handle a resource directory with an empty themes folder and registers the shared
    // state before any apply or restore.
    void SetUp() override {
        handle_->set_resource_dir(home_.path() / "Resources");
        fs::create_directories(home_.path() / "Resources" / "themes");
        handle_->manage(state_);
        // steps_ is built once here, and a test may still replace one step before calling apply or
        // restore.
        steps_ = host_.steps();
    }

    fs::path config_file() const { return home_.path() / ".codex" / "config.toml"; }
    fs::path backup_file() const {
        return home_.path() / ".local" / "share" / "config.before.toml";
    }
    fs::path settings_file() const { return home_.path() / kAppData / "settings.json"; }
    fs::path user_theme(std::string_view name) const {
        return home_.path() / app::testing::kUserThemes / name;
    }

    /// Installs a package with a base appearance (or none).
    void install(std::string_view id, bool appearance = true, std::string_view css = {}) {
        // Writes the package named "{id}-1" into the user themes. A non-empty css replaces the
        // package's 12-character ":root{--x:1}" sheet, which the generated package must contain.
        app::testing::PackageFields fields;
        fields.id = id;
        fields.name = "Theme " + std::string(id);
        if (appearance) fields.accent = "#FF8800";
        std::string text = app::testing::theme_package(fields);
        if (!css.empty()) text.replace(text.find(":root{--x:1}"), 12, css);
        write_file(user_theme(std::string(id) + "-1.lorvanel"), text);
    }

    Result<std::string> apply(std::string id, std::optional<std::string> url = std::nullopt) {
        // block_on waits for the coroutine and returns its result, using steps_ as it stands at
        // the call.
        return block_on(app::apply_theme(handle_, state_, std::move(id), std::move(url), steps_));
    }
    Result<std::string> restore() { return block_on(app::restore_theme(handle_, state_, steps_)); }

    /// "ember" installed, the original configuration, and "before" recorded as applied.
    void given_ember_and_an_earlier_theme() {
        // The recorded "before" id lets failing tests check that the applied id is left as it was.
        install("ember");
        write_file(config_file(), kOriginalConfig);
        write_file(settings_file(), R"({"cdpPort": 9335, "appliedThemeId": "before"})");
    }

    std::optional<std::string> applied_id() const {
        // Read back from the settings on disk each time.
        return app::load_settings(*handle_).appliedThemeId;
    }

    std::vector<log::Record> records_of(std::string_view target) const {
        std::vector<log::Record> found;
        for (auto& record : capture_->records()) {
            if (record.target == target) found.push_back(record);
        }
        return found;
    }

    // Declared before sink_, which installs this capture as a log sink for the fixture's lifetime.
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    // USERPROFILE is unset while the fixture lives.
    lorvanel::testing::ScopedEnv user_profile_{"USERPROFILE", std::nullopt};
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    // Starts at port 9335, the port most journal entries expect.
    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(9335);
    FakeHost host_;
    app::HostSteps steps_;
};

// ---- apply ----

TEST_F(ApplyRestore, ApplyRunsTheStepsInOrderAndReadsThePortAgainForThePages) {
    install("ember");
    write_file(config_file(), kOriginalConfig);
    // A port saved while the host starts: the pages are looked for on the new one, and
    // neither the port nor the applied theme is lost.
    host_.during_ensure = [&] {
        // Runs during the ensure step and moves the port to 9400 in both the state and the saved
        // settings.
        state_->cdp_port.set(9400);
        ASSERT_TRUE(app::update_settings(*handle_, [](app::AppSettings& s) { s.cdpPort = 9400; }));
    };

    auto applied = apply("ember");

    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, "true");
    // ensure gets the port from before the change and inject the port from after it. 120000 is the
    // timeout in milliseconds that inject receives.
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"ensure 9335", "inject 9400 120000 ember"}));
    EXPECT_EQ(host_.last_meta.id, "ember");
    EXPECT_EQ(host_.last_meta.displayName, "Theme ember");
    EXPECT_NE(host_.last_payload.find(":root{--x:1}"), std::string::npos);
    // The saved settings keep the changed port and also gain the applied id.
    EXPECT_EQ(app::load_settings(*handle_), (app::AppSettings{9400, "ember"}));
    EXPECT_EQ(read_file(backup_file()), kOriginalConfig);
    EXPECT_NE(read_file(config_file()), kOriginalConfig);

    auto records = records_of(kCommands);
    // Three info records are expected: the configuration summary, the host's ensure answer, and
    // the completion line.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, R"(theme-tool apply ok theme="ember" applied=true config=)" +
                                   core::text::quoted(config_file().string()) +
                                   " backup=" + core::text::quoted(backup_file().string()) +
                                   " appearance_theme_changed=true config_changed=true");
    EXPECT_EQ(records[1].text, "Codex already exposing CDP on port 9335");
    EXPECT_EQ(records[2].text, R"(theme apply complete id="ember")");
    for (const auto& record : records) EXPECT_EQ(record.level, log::Level::Info);
}

TEST_F(ApplyRestore, ASecondApplyKeepsTheFirstBackup) {
    install("ember");
    install("moss");
    write_file(config_file(), kOriginalConfig);
    ASSERT_TRUE(apply("ember"));
    ASSERT_TRUE(apply("moss"));
    // The second apply must not replace the backup with the config the first apply wrote.
    EXPECT_EQ(read_file(backup_file()), kOriginalConfig);
    EXPECT_EQ(applied_id(), "moss");
}

TEST_F(ApplyRestore, AThemeWithoutBaseAppearanceNeedsNoConfigFile) {
    install("plain", /*appearance=*/false);
    auto applied = apply("plain");
    ASSERT_TRUE(applied) << applied.error();
    // Without a base appearance no config is needed, and neither a config nor a backup gets
    // created.
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(fs::exists(backup_file()));
    EXPECT_TRUE(
        capture_->contains(kCommands, R"(theme-tool apply ok theme="plain" applied=false config=)" +
                                          core::text::quoted(config_file().string()) +
                                          " backup=" + core::text::quoted(backup_file().string()) +
                                          " appearance_theme_changed=false config_changed=false"));
    EXPECT_EQ(applied_id(), "plain");
}

// One case for ApplyFailsBeforeTheHost; label becomes the test name through the name function of
// the instantiation.
struct EarlyFailure {
    std::string label;
    std::string theme_id;
    std::optional<std::string> url;
    /// Whether to install a package of `theme_id` (besides "ember"), its style sheet
    /// replaced by `css` when that is not empty.
    bool install = false;
    std::string css;
    bool with_config = true;
    /// The expected text; "{config}" stands for the configuration path.
    std::string error;
};

class ApplyFailsBeforeTheHost : public ApplyRestore,
                                public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(ApplyFailsBeforeTheHost, TouchingNeitherTheConfigurationNorTheHost) {
    const EarlyFailure& c = GetParam();
    install("ember");
    // "ember" is always installed, and the case's own package only when install is set.
    if (c.install) install(c.theme_id, true, c.css);
    if (c.with_config) write_file(config_file(), kOriginalConfig);
    write_file(settings_file(), R"({"cdpPort": 9335, "appliedThemeId": "before"})");

    auto applied = apply(c.theme_id, c.url);

    ASSERT_FALSE(applied) << *applied;
    std::string expected = c.error;
    if (auto at = expected.find("{config}"); at != std::string::npos) {
        // 8 is the length of "{config}".
        expected.replace(at, 8, config_file().string());
    }
    EXPECT_EQ(applied.error(), expected);
    // Nothing may change: the host is never called, the config keeps what was written (the test
    // reads an absent one as empty text), no backup appears, and the applied id stays "before".
    EXPECT_TRUE(host_.calls().empty());
    EXPECT_EQ(read_file(config_file()), c.with_config ? std::string(kOriginalConfig) : "");
    EXPECT_FALSE(fs::exists(backup_file()));
    EXPECT_EQ(applied_id(), "before");
}

const std::string kGhostNotInstalled =
    "theme `ghost` is not installed and no theme_url was provided to download it";

// The cases cover three things. A blank URL, including spaces, an ideographic space and a tab,
// counts as no URL, and ids match case-sensitively. A style sheet with an external url() is
// refused. A theme with a base appearance needs the config file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyFailsBeforeTheHost,
    ::testing::Values(
        EarlyFailure{"NotInstalledWithoutUrl", "ghost", std::nullopt, false, "", true,
                     kGhostNotInstalled},
        EarlyFailure{"NotInstalledWithABlankUrl", "ghost", " \u3000\t", false, "", true,
                     kGhostNotInstalled},
        EarlyFailure{"IdsAreComparedByteForByte", "Ember", std::nullopt, false, "", true,
                     "theme `Ember` is not installed and no theme_url was provided to download it"},
        EarlyFailure{"RemoteResourceInTheStyleSheet", "remote", std::nullopt, true,
                     ":root{background:url(https://cdn.example/a.png)}", true,
                     "targets.codex.css contains an external resource; only embedded data URLs "
                     "are supported"},
        EarlyFailure{"BaseAppearanceWithoutConfigFile", "ember", std::nullopt, true, "", false,
                     "Codex config not found: {config}"}),
    [](const auto& info) { return info.param.label; });

TEST_F(ApplyRestore, AnUnreachableHostLeavesTheConfigurationRewritten) {
    given_ember_and_an_earlier_theme();
    // ensure fails, so apply stops after the configuration was already rewritten.
    host_.ensure_outcome = lorvanel::fail(std::string("Codex/ChatGPT app not found"));

    auto applied = apply("ember");

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(),
              "could not reach Codex CDP on port 9335: Codex/ChatGPT app not found. Open "
              "Codex/ChatGPT with remote debugging, then retry.");
    // Only ensure ran. The rewritten config and its backup stay, and the applied id is unchanged.
    EXPECT_EQ(host_.calls(), std::vector<std::string>{"ensure 9335"});
    EXPECT_NE(read_file(config_file()), kOriginalConfig);
    EXPECT_EQ(read_file(backup_file()), kOriginalConfig);
    EXPECT_EQ(applied_id(), "before");
}

TEST_F(ApplyRestore, AFailedInjectionNamesTheBuiltThemeAndKeepsTheAppliedId) {
    given_ember_and_an_earlier_theme();
    host_.inject_outcome = lorvanel::fail(std::string("theme apply failed: []"));

    auto applied = apply("ember");

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(),
              "config applied for `ember`, but Codex skin inject failed: theme apply failed: []");
    auto records = records_of(kCommands);
    ASSERT_FALSE(records.empty());
    // The failed injection is the last record, logged at error level.
    EXPECT_EQ(records.back().level, log::Level::Error);
    EXPECT_EQ(records.back().text, "CDP inject failed: theme apply failed: []");
    EXPECT_EQ(applied_id(), "before");
    EXPECT_NE(read_file(config_file()), kOriginalConfig);
}

TEST_F(ApplyRestore, AFailedSettingsSaveFailsTheApplyAfterThePages) {
    install("ember");
    write_file(config_file(), kOriginalConfig);
    // A directory at the settings path makes the settings write fail.
    fs::create_directories(settings_file());

    auto applied = apply("ember");

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "write settings " + settings_file().string() + ": Is a directory");
    // Both host steps ran before the save failed.
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"ensure 9335", "inject 9335 120000 ember"}));
}

// ---- restore ----

TEST_F(ApplyRestore, RestoreAfterApplyPutsTheConfigBackRestartsAndRemoves) {
    install("ember");
    write_file(config_file(), kOriginalConfig);
    ASSERT_TRUE(apply("ember"));
    // Drops apply's journal entries. The new capture_ and the local ScopedSink see only restore's
    // records, and records_of reads the new capture_.
    host_.journal.clear();
    capture_ = std::make_shared<log::CaptureSink>();
    log::ScopedSink sink(capture_);
    host_.during_ensure = nullptr;
    // The port changes while the host restarts.
    steps_.restart_host_with_cdp = [this, inner = steps_.restart_host_with_cdp](
                                       std::uint16_t port, std::optional<fs::path> log_path) {
        state_->cdp_port.set(9400);
        return inner(port, std::move(log_path));
    };

    auto restored = restore();

    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, "true");
    EXPECT_EQ(read_file(config_file()), kOriginalConfig);
    // Restoring changed the config, so the host is restarted rather than ensured, and the removal
    // uses the port read after the restart.
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"restart 9335", "remove 9400 120000"}));
    EXPECT_EQ(host_.last_launch_log, home_.path() / kAppData / "codex-launch.log");
    // A successful restore clears the applied id.
    EXPECT_EQ(applied_id(), std::nullopt);
    auto records = records_of(kCommands);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text,
              "theme-tool restore ok config=" + core::text::quoted(config_file().string()) +
                  " backup=" + core::text::quoted(backup_file().string()) +
                  " appearance_changed=true");
    EXPECT_EQ(records[1].text, "Launched ChatGPT with --remote-debugging-port=9335");
}

TEST_F(ApplyRestore, AnUnchangedConfigOnlyMakesSureOfTheHostAndItsFailureIsLogged) {
    write_file(config_file(), kOriginalConfig);
    // The backup equals the config, so restoring changes nothing and the host is only ensured, not
    // restarted.
    write_file(backup_file(), kOriginalConfig);
    write_file(settings_file(), R"({"cdpPort": 9335, "appliedThemeId": "ember"})");
    host_.ensure_outcome = lorvanel::fail(std::string("Codex/ChatGPT app not found"));
    host_.remove_outcome =
        lorvanel::fail(std::string("No Codex renderer target on 127.0.0.1:9335: x"));

    auto restored = restore();

    // Both host failures are only logged as warnings, so restore still succeeds and clears the
    // applied id.
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"ensure 9335", "remove 9335 120000"}));
    EXPECT_EQ(applied_id(), std::nullopt);
    auto records = records_of(kCommands);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text,
              "theme-tool restore ok config=" + core::text::quoted(config_file().string()) +
                  " backup=" + core::text::quoted(backup_file().string()) +
                  " appearance_changed=false");
    EXPECT_EQ(records[1].level, log::Level::Warn);
    EXPECT_EQ(records[1].text, "ensure Codex for restore remove: Codex/ChatGPT app not found");
    EXPECT_EQ(records[2].level, log::Level::Warn);
    EXPECT_EQ(records[2].text,
              "CDP remove after restore: No Codex renderer target on 127.0.0.1:9335: x");
}

TEST_F(ApplyRestore, AReachedHostIsLoggedWithItsAnswer) {
    write_file(config_file(), kOriginalConfig);
    write_file(backup_file(), kOriginalConfig);
    // Without a settings file, restore still succeeds and logs the ensure answer.
    ASSERT_TRUE(restore());
    EXPECT_TRUE(capture_->contains(kCommands, "Codex already exposing CDP on port 9335"));
}

TEST_F(ApplyRestore, AFailedRestartStillCleansThePagesAndTheAppliedIdThenFails) {
    // The dark config differs from the light backup, which forces a restart.
    write_file(config_file(), "[desktop]\nappearanceTheme = \"dark\"\n");
    write_file(backup_file(), kOriginalConfig);
    write_file(settings_file(), R"({"cdpPort": 9335, "appliedThemeId": "ember"})");
    host_.restart_outcome = lorvanel::fail(std::string("ChatGPT did not expose CDP"));

    auto restored = restore();

    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(),
              "config restored, but Codex restart failed (appearance may not update until "
              "restart): ChatGPT did not expose CDP");
    // No host can come up on the port: the pages are looked for once, not for 120 s.
    EXPECT_EQ(host_.calls(),
              (std::vector<std::string>{"restart 9335", "remove 9335 120000 at once"}));
    // The config stays restored even though the restart failed.
    EXPECT_NE(read_file(config_file()).find("appearanceTheme = \"light\""), std::string::npos);
    EXPECT_EQ(applied_id(), std::nullopt);
}

TEST_F(ApplyRestore, RestoreFailsWithoutConfigOrBackupBeforeTheHost) {
    // First no config, then a config without a backup. Both fail before any host step.
    auto without_config = restore();
    ASSERT_FALSE(without_config);
    EXPECT_EQ(without_config.error(), "Codex config not found: " + config_file().string());

    write_file(config_file(), kOriginalConfig);
    auto without_backup = restore();
    ASSERT_FALSE(without_backup);
    EXPECT_TRUE(without_backup.error().starts_with("No pre-install config backup is available: "))
        << without_backup.error();
    EXPECT_TRUE(host_.calls().empty());
}

TEST_F(ApplyRestore, AFailedSettingsSaveFailsTheRestoreAfterThePages) {
    write_file(config_file(), kOriginalConfig);
    write_file(backup_file(), kOriginalConfig);
    // A directory at the settings path makes the save fail after ensure and remove have run.
    fs::create_directories(settings_file());

    auto restored = restore();

    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "write settings " + settings_file().string() + ": Is a directory");
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"ensure 9335", "remove 9335 120000"}));
}

}  // namespace
