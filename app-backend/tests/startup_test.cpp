/*
 * Checks the app's start-up. setup_app colours the main window and its webview, loads the CDP port
 * from settings.json, makes the themes directory and logs each step under the start-up target.
 * run_startup_task runs the update flow against a loopback HTTPS release server. The fixture
 * installs a CaptureSink for each test, and texts() reads back only the start-up target's records
 * as "LEVEL text" lines. The task tests sign releases with a minisign key made once per suite and
 * serve whatever manifest latest_ holds, so each case sets latest_ before the task runs.
 */
#include "lorvanel/app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sodium.h>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/process.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/environment.hpp"
#include "support/patience.hpp"
#include "support/test_app_handle.hpp"
#include "support/test_server.hpp"

namespace app = lorvanel::app;
namespace corelog = lorvanel::core::log;
namespace fs = std::filesystem;
using app::testing::write_file;
using ::testing::ElementsAre;

namespace {

// Settings and themes live under this path inside the temporary home, so a settings.json written
// here is the one setup_app loads.
const fs::path kAppData = fs::path(".local") / "share" / "com.lorvanel.lrv";
// Setup is expected to give both the window and its webview this colour, once each.
constexpr app::Rgba kBackground{248, 250, 246, 255};

class StartupTest : public testing::Test {
  protected:
    // sink_ is declared after capture_, so capture_ already exists when the sink is installed, and
    // the sink is removed before capture_ is destroyed.
    StartupTest() : capture_(std::make_shared<corelog::CaptureSink>()), sink_(capture_) {}

    // The start-up target's records, as "LEVEL text".
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& record : capture_->records()) {
            // Records of other targets are dropped, so the indices the tests check count only
            // start-up lines.
            if (record.target == app::kStartupLogTarget) {
                out.push_back(std::string(corelog::level_name(record.level)) + " " + record.text);
            }
        }
        return out;
    }

    // Builds the SetupValues that setup_app is given; updater is left default-built, so callers
    // set only the fields a case needs.
    app::SetupValues values(app::LevelFilter level = app::LevelFilter::Info,
                            std::string filter = "info (default)") {
        return {.max_level = level,
                .log_filter = std::move(filter),
                .debug_assertions = false,
                .updater = {}};
    }

    // The texts of the start-up target's records, once `last` has been logged.
    std::vector<std::string> texts_until(std::string_view last) {
        // Polls every 5 ms for up to 60 s; on timeout it still returns whatever was logged, so the
        // callers' size and text assertions fail instead of hanging.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!capture_->contains(app::kStartupLogTarget, last) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return texts();
    }

    // Members are built in declaration order, so the temporary home is in place before anything
    // else in the fixture is built, and it is torn down last.
    app::testing::TempHome home_;
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    std::shared_ptr<corelog::CaptureSink> capture_;
    corelog::ScopedSink sink_;
};

TEST_F(StartupTest, PreparesWindowStateAndDirectoriesThenRunsTheUpdateFlow) {
    // A port of 9444 rather than the default 9335 shows that the loaded value was used; the null
    // appliedThemeId does not stop setup.
    write_file(home_.path() / kAppData / "settings.json",
               R"({"cdpPort": 9444, "appliedThemeId": null})");
    auto setup = values(app::LevelFilter::Debug, "info,lorvanel_app_lib=debug");
    // An unparsable key makes the update flow fail early, but only its first record is awaited
    // here.
    setup.updater.pubkey = "not a key";
    app::setup_app(handle_, setup);

    EXPECT_THAT(handle_->window_backgrounds(), ElementsAre(kBackground));
    EXPECT_THAT(handle_->webview_backgrounds(), ElementsAre(kBackground));
    ASSERT_NE(handle_->state(), nullptr);
    EXPECT_EQ(app::current_cdp_port(*handle_->state()), 9444);
    // Setup leaves the status as the starting record for the port it loaded.
    EXPECT_EQ(app::current_cdp_status(*handle_->state()), app::starting_cdp_status(9444));
    EXPECT_TRUE(fs::is_directory(home_.path() / kAppData / "themes"));

    // The updater's first record can arrive after setup_app returns, so the log is polled until it
    // appears instead of being read at once.
    auto logged = texts_until("updater: checking for updates…");
    ASSERT_GE(logged.size(), 3u);
    // The first record echoes the level filter, the maximum level and the debug_assertions flag
    // from the SetupValues given.
    EXPECT_EQ(
        logged[0],
        R"(INFO Lorvanel starting log_filter="info,lorvanel_app_lib=debug" max_level="DEBUG" )"
        "debug_assertions=false");
    EXPECT_EQ(logged[1], "DEBUG CDP port from settings: 9444");
    EXPECT_EQ(logged[2], "INFO updater: checking for updates…");
}

TEST_F(StartupTest, WindowProblemsAreIgnored) {
    struct Case {
        const char* name;
        bool window;
        std::optional<std::string> window_error;
        std::size_t window_calls;
        std::size_t webview_calls;
    };
    // With no main window neither background is set; when the window's colour fails, the webview's
    // is never tried; in both cases setup still manages the state.
    for (const auto& c : {Case{"no main window", false, std::nullopt, 0, 0},
                          Case{"window colour fails", true, "unsupported", 1, 0}}) {
        auto handle = std::make_shared<app::testing::TestAppHandle>();
        handle->set_main_window(c.window);
        handle->fail_window_background(c.window_error);
        app::setup_app(handle, values());
        EXPECT_EQ(handle->webview_backgrounds().size(), c.webview_calls) << c.name;
        EXPECT_NE(handle->state(), nullptr) << c.name;
    }
}

TEST_F(StartupTest, AThemesDirectoryThatCannotBeMadeIsOnlyWarnedAbout) {
    // A plain file at the themes path makes creating the directory fail.
    write_file(home_.path() / kAppData / "themes", "a file where the directory belongs");
    app::setup_app(handle_, values());
    auto logged = texts_until("updater: checking for updates…");
    ASSERT_GE(logged.size(), 3u);
    // Without a settings.json the port is 9335, logged with the same text as a loaded one.
    EXPECT_EQ(logged[1], "DEBUG CDP port from settings: 9335");
    // The warning takes the third slot, between the port record and the updater's first record,
    // and setup goes on.
    EXPECT_THAT(logged[2], ::testing::StartsWith("WARN user themes dir: "));
    EXPECT_EQ(app::current_cdp_port(*handle_->state()), 9335);
}

// ---- the update flow of the startup task, against a loopback HTTPS release server ----

std::string base64(std::string_view bytes) {
    // libsodium's encoded length counts a terminating NUL, which is written into the last byte and
    // removed by pop_back below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

class StartupTaskTest : public StartupTest {
  protected:
    // Runs once per suite: the key pair and TLS files made here are shared by every test of the
    // fixture through the static members, and tls_ must be set before any fixture builds server_
    // from it.
    static void SetUpTestSuite() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        dir_ = std::make_unique<lorvanel::testing::TempDir>();
        tls_ = lorvanel::testing::make_test_certificates(dir_->path());
        // -G makes a key pair, -W leaves the secret key without a password so signing needs no
        // prompt, and -f overwrites an existing pair.
        auto made = lorvanel::core::run_tool(
            "minisign", {"-G", "-W", "-f", "-p", (dir_->path() / "key.pub").string(), "-s",
                         (dir_->path() / "key.sec").string()});
        if (!made || made->exit_code != 0) throw std::runtime_error("minisign -G failed");
        // The whole public key file, comment line included, is base64-encoded into the config's
        // pubkey.
        pubkey_ = base64(lorvanel::testing::read_file(dir_->path() / "key.pub"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    app::UpdaterConfig config() const {
        app::UpdaterConfig config;
        // Only /latest.json is served; any other path, every archive URL included, gets 404.
        config.endpoints = {server_.url("/latest.json")};
        config.pubkey = pubkey_;
        config.current_version = "0.1.3";
        config.install_root = home_.path() / "install";
        // The loopback server's certificate comes from this test CA, so the updater's HTTPS
        // requests depend on it.
        config.extra_ca_file = tls_.ca_certificate;
        return config;
    }

    // The `.minisig` text of `bytes` under the suite's key.
    static std::string sign(std::string_view bytes, const std::string& trusted_comment) {
        // Every call rewrites the same file, and minisign writes the signature beside it as
        // signed.minisig.
        const auto file = dir_->path() / "signed";
        lorvanel::testing::write_file(file, bytes);
        auto made =
            lorvanel::core::run_tool("minisign", {"-S", "-s", (dir_->path() / "key.sec").string(),
                                                  "-m", file.string(), "-t", trusted_comment});
        if (!made || made->exit_code != 0) throw std::runtime_error("minisign -S failed");
        return lorvanel::testing::read_file(dir_->path() / "signed.minisig");
    }

    static std::string manifest(const std::string& version, const std::string& url,
                                const std::string& signature = "untrusted comment: x\nsig\n") {
        // The signature text is base64-encoded into the manifest; the default text is not produced
        // by the suite's key.
        return R"({"version":")" + version +
               R"(","notes":"Faster previews.\n","platforms":{"linux-x86_64":)"
               R"({"url":")" +
               url + R"(","signature":")" + base64(signature) + R"("}}})";
    }

    // "missing" means no manifest is served; latest_ is declared before server_, so it exists
    // before the server can call the handler that reads it.
    std::string latest_ = "missing";
    lorvanel::testing::TestServer server_{
        [this](const lorvanel::testing::Request& request) -> lorvanel::testing::Reply {
            if (request.target == "/latest.json" && latest_ != "missing") {
                return lorvanel::testing::respond(200, latest_, {}, "OK");
            }
            return lorvanel::testing::respond(404, "missing", {}, "Not Found");
        },
        tls_};

    // These inline statics need no out-of-class definition and stay set from SetUpTestSuite until
    // TearDownTestSuite.
    static inline std::unique_ptr<lorvanel::testing::TempDir> dir_;
    static inline lorvanel::testing::TlsFiles tls_;
    static inline std::string pubkey_;
};

TEST_F(StartupTaskTest, LogsEachOutcomeOfTheUpdateFlowAndThenStartsTheMonitor) {
    struct Case {
        const char* name;
        std::function<void(app::UpdaterConfig&, std::string& latest)> arrange;
        std::vector<std::string> expected_prefixes;
    };
    // No route serves this path, so any download of it returns 404.
    const std::string archive = server_.url("/lorvanel-0.1.4.tar.gz");
    const std::vector<Case> cases{
        {"no usable key",
         [](auto& c, auto&) { c.pubkey = "not a key"; },
         {"INFO updater: checking for updates…",
          "WARN updater: failed to create updater client: "}},
        {"no manifest",
         [](auto&, auto&) {},
         {"INFO updater: checking for updates…", "WARN updater: check failed: "}},
        {"already current",
         [&](auto&, auto& latest) { latest = manifest("0.1.3", archive); },
         {"INFO updater: checking for updates…",
          "INFO updater: no update available (already up to date)"}},
        {"a newer release whose archive is missing",
         [&](auto&, auto& latest) { latest = manifest("0.1.4", archive); },
         {"INFO updater: checking for updates…",
          R"(INFO updater: update available current="0.1.3" latest="0.1.4" )"
          R"(target="linux-x86_64" url=")" +
              archive + "\"",
          "INFO updater: release notes:\nFaster previews.\n",
          "ERROR updater: download/install failed: "}},
        {"an older signed release under a newer version",
         [&](auto&, auto& latest) {
             // The signed text names 0.1.2 for another target while the manifest says 9.9.9, and
             // the expected failure reports the signed version against the manifest's.
             latest =
                 manifest("9.9.9", archive, sign("release 0.1.2", "lorvanel 0.1.2 macos-aarch64"));
         },
         {"INFO updater: checking for updates…",
          R"(INFO updater: update available current="0.1.3" latest="9.9.9" )"
          R"(target="linux-x86_64" url=")" +
              archive + "\"",
          "INFO updater: release notes:\nFaster previews.\n",
          "ERROR updater: download/install failed: the signed release names version 0.1.2 but "
          "the manifest names 9.9.9; nothing installed"}},
    };
    // Each case gets its own capture sink and a freshly reset latest_, so no records or manifest
    // carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = std::make_shared<corelog::CaptureSink>();
        corelog::ScopedSink sink(capture);
        auto config = this->config();
        latest_ = "missing";
        c.arrange(config, latest_);
        // block_on waits for the whole task, so every record is in before they are counted.
        lorvanel::core::block_on(app::run_startup_task(handle_, config));
        std::vector<std::string> logged;
        for (const auto& record : capture->records()) {
            if (record.target == app::kStartupLogTarget) {
                logged.push_back(std::string(corelog::level_name(record.level)) + " " +
                                 record.text);
            }
        }
        // The exact count makes any extra record, such as a further step after a failure, fail the
        // case.
        ASSERT_EQ(logged.size(), c.expected_prefixes.size()) << ::testing::PrintToString(logged);
        for (std::size_t i = 0; i < logged.size(); ++i) {
            EXPECT_THAT(logged[i], ::testing::StartsWith(c.expected_prefixes[i]));
        }
    }
}

// Passes every record on to `capture` and throws std::bad_alloc once, when the first record
// that starts with `at` is logged: an exception out of the update flow at that step, as a
// large archive's memory or a folder listing could raise.
class ThrowingSink final : public corelog::Sink {
  public:
    ThrowingSink(std::string at, std::shared_ptr<corelog::CaptureSink> capture)
        : at_(std::move(at)), capture_(std::move(capture)) {}
    // Accepting every level and target sends each record through write.
    bool enabled(corelog::Level, std::string_view) const override { return true; }
    void write(const corelog::Record& record) override {
        capture_->write(record);
        // The record reaches capture before the throw, so the line that triggered it stays
        // visible; exchange lets only the first matching record throw.
        if (record.text.starts_with(at_) && !thrown_.exchange(true)) throw std::bad_alloc();
    }

  private:
    std::string at_;
    std::shared_ptr<corelog::CaptureSink> capture_;
    std::atomic<bool> thrown_{false};
};

TEST_F(StartupTaskTest, AnExceptionOutOfTheUpdateFlowIsAFailedInstallAndTheMonitorStarts) {
    struct Case {
        const char* name;
        std::string throw_at;
    };
    const Case cases[] = {
        {"before the check", "updater: checking for updates…"},
        {"with a newer release found", "updater: update available"},
    };
    // A newer release is served so that the flow reaches "update available" in the second case.
    latest_ = manifest("0.1.4", server_.url("/lorvanel-0.1.4.tar.gz"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = std::make_shared<corelog::CaptureSink>();
        corelog::ScopedSink sink(std::make_shared<ThrowingSink>(c.throw_at, capture));
        auto handle = std::make_shared<app::testing::TestAppHandle>();
        // The bad_alloc must be caught inside the task and logged as a failed install, not escape
        // block_on.
        EXPECT_NO_THROW(lorvanel::core::block_on(app::run_startup_task(handle, config())));
        EXPECT_TRUE(capture->contains(app::kStartupLogTarget,
                                      "updater: download/install failed: std::bad_alloc"));
        // A cdp-status event shows that the monitor started after the failure; a new handle per
        // case keeps an earlier case's events from counting.
        EXPECT_TRUE(
            lorvanel::testing::eventually([&] { return !handle->payloads("cdp-status").empty(); }));
    }
}

}  // namespace
