// The command surface through `invoke_handler`: names, argument decoding, one reply per
// call, and the bodies of the port, status and window commands.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/log.hpp"
#include "support/command_calls.hpp"
#include "support/environment.hpp"
#include "support/host_fakes.hpp"
#include "support/printers.hpp"
#include "support/test_app_handle.hpp"
#include "support/theme_packages.hpp"

namespace {

namespace app = lorvanel::app;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
using app::testing::call_command;
using app::testing::describe;

// Settings live under this path relative to the temporary home; `settings_file` joins it to
// `settings.json`.
const fs::path kAppData = fs::path(".local") / "share" / "com.lorvanel.lrv";
// Log target under which the command module writes its warnings and failures; `records_of` and
// `capture_->contains` filter by it.
constexpr std::string_view kTarget = "lorvanel_app_lib::commands";
// Exact error text of the host lookup when no host application is found; the port tests expect it
// inside the logged warning.
constexpr std::string_view kNoHost =
    "Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)";

// Each test gets fake tools, a temporary home, `USERPROFILE` unset, a test handle that manages a
// state on port 9335, and a capture sink for log records. Members are built in declaration order
// and torn down in reverse, so the sink is released first and the fake tools last.
class CommandSurface : public ::testing::Test {
  protected:
    void SetUp() override {
        // The port and restore expectations below assume the host lookup fails, so a machine that
        // has the host application at this path cannot run them.
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
        // The state must be managed before any call; commands that take the state answer "state
        // not managed" otherwise, as the `ThrowingHandle` test shows.
        handle_->manage(state_);
    }

    // Runs one command and checks three rules for every call: the name was accepted, the reply
    // channel was released, and exactly one reply came. It returns the described reply ("ok …" or
    // "err …"), or "no reply" so that a missing reply fails the caller's string comparison instead
    // of reading past an empty vector.
    std::string call(std::string_view name, std::string_view args) {
        auto outcome = call_command(handle_, name, args);
        EXPECT_TRUE(outcome.accepted) << name;
        EXPECT_TRUE(outcome.released) << name << ": the call never ended";
        EXPECT_EQ(outcome.replies.size(), 1u) << name;
        return outcome.replies.empty() ? "no reply" : describe(outcome.replies.front());
    }

    fs::path settings_file() const { return home_.path() / kAppData / "settings.json"; }

    // Keeps the captured records of one target in capture order, so a test can count them and read
    // the first.
    std::vector<log::Record> records_of(std::string_view target) const {
        std::vector<log::Record> found;
        for (auto& record : capture_->records()) {
            if (record.target == target) found.push_back(record);
        }
        return found;
    }

    // Records each tool call; an empty `calls()` shows that no host step ran.
    t::FakeTools tools_;
    app::testing::TempHome home_;
    // Unset for the fixture's lifetime, so a value from the runner's environment cannot supply a
    // home directory in place of the temporary one.
    t::ScopedEnv user_profile_{"USERPROFILE", std::nullopt};
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    // 9335 is the port every "ok 9335" and status reply below expects until a test changes it.
    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(9335);
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    // Routes log records into `capture_` for as long as the fixture lives.
    log::ScopedSink sink_{capture_};
};

// ---- names ----

TEST_F(CommandSurface, NamesThatAreNotInTheTableAreRefusedWithoutAReply) {
    // Near misses by case, plural, trailing space, truncation and the empty name: matching is
    // exact.
    for (std::string_view name :
         {"Apply_theme", "apply_themes", "get_cdp_port ", "GET_CDP_PORT", "", "cdp_statu"}) {
        app::testing::ReplyProbe probe;
        // An unknown name returns false, yet the channel is still released and gets no reply.
        EXPECT_FALSE(app::invoke_handler(handle_, std::string(name), "{}", probe.channel()))
            << name;
        EXPECT_TRUE(probe.wait_released());
        EXPECT_TRUE(probe.replies().empty()) << name;
    }
    EXPECT_EQ(app::command_not_found_text("Apply_theme"), "Command Apply_theme not found");
}

TEST_F(CommandSurface, EveryTableNameIsAccepted) {
    // Arguments that fail decoding, so no body runs.
    for (std::string_view name :
         {"fetch_remote_theme_catalog", "resolve_cached_image", "set_window_appearance",
          "set_cdp_port", "apply_theme", "download_theme", "install_theme", "delete_theme"}) {
        // Integer values for `force` and `dark` make decoding fail for each of these commands,
        // since each one needs a key that is missing or has the wrong type, so the name is shown
        // to be accepted without running any body.
        EXPECT_TRUE(call(name, "{\"force\":1,\"dark\":1}").starts_with("err invalid args `"))
            << name;
    }
    // These commands take no arguments, so `{}` reaches their bodies and each answers "ok".
    for (std::string_view name : {"cdp_status", "get_cdp_port", "retrieve_local_theme_list"}) {
        EXPECT_TRUE(call(name, "{}").starts_with("ok ")) << name;
    }
}

// ---- arguments ----

struct ArgsCase {
    // Becomes the test name through the lambda at the end of the instantiation.
    std::string label;
    std::string command;
    std::string args;
    // Full reply text as `describe` renders it.
    std::string expected;
};

// Builds the decoding failure text. For example, `invalid("dark", "set_window_appearance", "x")`
// gives "err invalid args `dark` for command `set_window_appearance`: x".
std::string invalid(std::string_view key, std::string_view command, std::string_view cause) {
    return "err invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

// A missing key is reported through the same wrapper with the cause "command C missing required
// key K" inside it.
std::string missing(std::string_view key, std::string_view command) {
    return invalid(key, command,
                   "command " + std::string(command) + " missing required key " + std::string(key));
}

class Arguments : public CommandSurface, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(Arguments, DecodeOrFailWithTheShellText) {
    const ArgsCase& c = GetParam();
    EXPECT_EQ(call(c.command, c.args), c.expected);
}

// `apply_theme` reaches its body with no usable URL when `theme_url` is absent, null or only
// whitespace, and then fails with this text.
const std::string kNotInstalled =
    "err theme `nope` is not installed and no theme_url was provided to download it";

// The failure names the first key the command reads even when the argument text is not an object
// at all (NullText names `theme_id`). A port of 0 decodes as a u16 but the body rejects it below
// 1024. `theme_id` is checked before `theme_url`. `get_cdp_port` never reads its arguments, so
// even unfinished JSON is answered.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        // set_window_appearance
        ArgsCase{"DarkTrue", "set_window_appearance", R"({"dark":true})", "ok null"},
        ArgsCase{"DarkWithExtraKeys", "set_window_appearance", R"({"dark":false,"x":[1]})",
                 "ok null"},
        ArgsCase{"DarkMissing", "set_window_appearance", "{}",
                 missing("dark", "set_window_appearance")},
        ArgsCase{
            "DarkNull", "set_window_appearance", R"({"dark":null})",
            invalid("dark", "set_window_appearance", "invalid type: null, expected a boolean")},
        ArgsCase{"DarkString", "set_window_appearance", R"({"dark":"true"})",
                 invalid("dark", "set_window_appearance",
                         "invalid type: string \"true\", expected a boolean")},
        ArgsCase{"DarkNumber", "set_window_appearance", R"({"dark":1})",
                 invalid("dark", "set_window_appearance",
                         "invalid type: integer `1`, expected a boolean")},
        // set_cdp_port
        ArgsCase{"PortMissing", "set_cdp_port", "{}", missing("port", "set_cdp_port")},
        ArgsCase{"PortTooLarge", "set_cdp_port", R"({"port":70000})",
                 invalid("port", "set_cdp_port", "invalid value: integer `70000`, expected u16")},
        ArgsCase{"PortNegative", "set_cdp_port", R"({"port":-1})",
                 invalid("port", "set_cdp_port", "invalid value: integer `-1`, expected u16")},
        ArgsCase{"PortString", "set_cdp_port", R"({"port":"9400"})",
                 invalid("port", "set_cdp_port", "invalid type: string \"9400\", expected u16")},
        ArgsCase{
            "PortFraction", "set_cdp_port", R"({"port":9400.5})",
            invalid("port", "set_cdp_port", "invalid type: floating point `9400.5`, expected u16")},
        ArgsCase{"PortNull", "set_cdp_port", R"({"port":null})",
                 invalid("port", "set_cdp_port", "invalid type: null, expected u16")},
        ArgsCase{"PortBelowRange", "set_cdp_port", R"({"port":0})",
                 "err invalid port 0 (use 1024–65535)"},
        // apply_theme: the body's own failure shows that decoding passed
        ArgsCase{"ThemeIdMissing", "apply_theme", R"({"theme_url":"https://x"})",
                 missing("theme_id", "apply_theme")},
        ArgsCase{
            "ThemeIdNumber", "apply_theme", R"({"theme_id":7})",
            invalid("theme_id", "apply_theme", "invalid type: integer `7`, expected a string")},
        ArgsCase{"ThemeUrlAbsent", "apply_theme", R"({"theme_id":"nope"})", kNotInstalled},
        ArgsCase{"ThemeUrlNull", "apply_theme", R"({"theme_id":"nope","theme_url":null})",
                 kNotInstalled},
        ArgsCase{"ThemeUrlBlank", "apply_theme", R"({"theme_id":"nope","theme_url":" \t\n"})",
                 kNotInstalled},
        ArgsCase{
            "ThemeUrlNumber", "apply_theme", R"({"theme_id":"nope","theme_url":1})",
            invalid("theme_url", "apply_theme", "invalid type: integer `1`, expected a string")},
        ArgsCase{"ThemeIdCheckedBeforeThemeUrl", "apply_theme", R"({"theme_url":1})",
                 missing("theme_id", "apply_theme")},
        // fetch_remote_theme_catalog, resolve_cached_image, download_theme
        ArgsCase{"ForceString", "fetch_remote_theme_catalog", R"({"force":"yes"})",
                 invalid("force", "fetch_remote_theme_catalog",
                         "invalid type: string \"yes\", expected a boolean")},
        ArgsCase{"UrlMissing", "resolve_cached_image", R"({"URL":"x"})",
                 missing("url", "resolve_cached_image")},
        ArgsCase{
            "UrlArray", "resolve_cached_image", R"({"url":["x"]})",
            invalid("url", "resolve_cached_image", "invalid type: sequence, expected a string")},
        ArgsCase{"DownloadUrlMissing", "download_theme", "{}",
                 missing("theme_url", "download_theme")},
        ArgsCase{"DownloadUrlNull", "download_theme", R"({"theme_url":null})",
                 invalid("theme_url", "download_theme", "invalid type: null, expected a string")},
        // install_theme, delete_theme
        ArgsCase{"FileNameMissing", "install_theme", R"({"content":"{}"})",
                 missing("file_name", "install_theme")},
        ArgsCase{"ContentMissing", "install_theme", R"({"file_name":"a.lorvanel"})",
                 missing("content", "install_theme")},
        ArgsCase{"FileNameObject", "install_theme", R"({"file_name":{},"content":"{}"})",
                 invalid("file_name", "install_theme", "invalid type: map, expected a string")},
        ArgsCase{"DeleteIdMissing", "delete_theme", "{}", missing("theme_id", "delete_theme")},
        ArgsCase{"DeleteUnknownId", "delete_theme", R"({"theme_id":"nope"})",
                 "err theme id `nope` not found"},
        // argument texts that are not an object
        ArgsCase{"ArrayText", "set_cdp_port", "[9400]",
                 invalid("port", "set_cdp_port", "invalid type: sequence, expected a map")},
        ArgsCase{"NullText", "delete_theme", "null",
                 invalid("theme_id", "delete_theme", "invalid type: null, expected a map")},
        ArgsCase{"StringText", "set_window_appearance", R"("dark")",
                 invalid("dark", "set_window_appearance",
                         "invalid type: string \"dark\", expected a map")},
        ArgsCase{"ObjectFirstKeyAfterGarbage", "apply_theme", R"({"theme_id":"nope"} x)",
                 invalid("theme_id", "apply_theme", "trailing characters at line 1 column 21")},
        ArgsCase{"EmptyText", "set_cdp_port", "",
                 invalid("port", "set_cdp_port", "EOF while parsing a value at line 1 column 0")},
        ArgsCase{"ArgumentsOfACommandWithoutAnyAreNotRead", "get_cdp_port", "[1, 2", "ok 9335"}),
    [](const auto& info) { return info.param.label; });

TEST_F(CommandSurface, LibraryBodiesAnswerTheirJson) {
    // Extra keys are ignored; the reply is the library function's JSON behind "ok ".
    EXPECT_EQ(call("retrieve_local_theme_list", R"({"ignored":1})"),
              "ok " + app::retrieve_local_theme_list(*handle_));
    const std::string package = app::testing::theme_package("tide", "Tide", 3);
    // The package text is embedded through `write_string` so that its quotes are escaped inside
    // the argument object.
    const std::string args = R"({"file_name":"anything.txt","content":)" +
                             lorvanel::core::json::write_string(package) + "}";
    const std::string installed = call("install_theme", args);
    // The file name does not decide the theme: the id and name come from the package content.
    EXPECT_TRUE(installed.starts_with(R"(ok {"id":"tide","name":"Tide",)")) << installed;
    EXPECT_EQ(call("delete_theme", R"({"theme_id":"tide"})"), "ok true");
}

TEST_F(CommandSurface, RestoreWithoutAHostConfigAnswersItsError) {
    // Without a host configuration the error names the expected path under the temporary home.
    EXPECT_EQ(call("restore_theme", "{}"),
              "err Codex config not found: " + (home_.path() / ".codex" / "config.toml").string());
}

TEST_F(CommandSurface, ACachedImageOfOtherTextIsTheTextTrimmed) {
    // Text that is not a URL comes back trimmed as a JSON string.
    EXPECT_EQ(call("resolve_cached_image", R"({"url":"  not-a-url "})"), R"(ok "not-a-url")");
}

// ---- one reply per call ----

/// A handle whose window call throws.
class ThrowingHandle final : public app::AppHandle {
  public:
    // Only the home directory resolves normally; the resource directory fails and no state is
    // managed.
    lorvanel::Result<fs::path> home_dir() const override { return app::resolve_home_dir(); }
    lorvanel::Result<fs::path> resource_dir() const override {
        return lorvanel::fail(std::string("unknown path"));
    }
    lorvanel::Result<void> emit(std::string_view, std::string) override { return {}; }
    // Refuses to manage a state and `state()` gives null, so any command that takes the state
    // fails before its body.
    bool manage(std::shared_ptr<app::AppState>) override { return false; }
    std::shared_ptr<app::AppState> state() const override { return nullptr; }
    // Both window paths throw instead of returning a `Result`, to see how the command layer turns
    // an exception into a reply.
    lorvanel::Result<bool> set_main_background_on_main_thread(app::Rgba) override {
        throw std::runtime_error("window lookup exploded");
    }
    boost::asio::awaitable<lorvanel::Result<bool>> set_main_background(app::Rgba) override {
        throw std::runtime_error("window lookup exploded");
        // The `co_return` makes the function a coroutine, so the throw happens inside the
        // coroutine body.
        co_return false;
    }
};

TEST_F(CommandSurface, ABodyThatThrowsIsAnsweredOnceWithTheCause) {
    auto outcome = call_command(std::make_shared<ThrowingHandle>(), "set_window_appearance",
                                R"({"dark":true})");
    ASSERT_TRUE(outcome.accepted);
    EXPECT_TRUE(outcome.released);
    ASSERT_EQ(outcome.replies.size(), 1u);
    // The exception becomes one "err" reply of the form "command NAME failed: cause".
    EXPECT_EQ(describe(outcome.reply()),
              "err command set_window_appearance failed: window lookup exploded");
    // The same text is logged under the command target.
    EXPECT_TRUE(capture_->contains(kTarget,
                                   "command set_window_appearance failed: window lookup exploded"));
}

TEST_F(CommandSurface, ACommandThatTakesTheStateFailsWithoutOne) {
    auto outcome = call_command(std::make_shared<ThrowingHandle>(), "get_cdp_port", "{}");
    // `get_cdp_port` needs the managed state; with none, it answers this error instead of a port.
    EXPECT_EQ(describe(outcome.reply()), "err state not managed for command get_cdp_port");
}

TEST_F(CommandSurface, TwoHundredConcurrentCallsAreEachAnsweredOnce) {
    // All 200 calls are submitted before any reply is awaited, so they run concurrently.
    std::vector<app::testing::ReplyProbe> probes(200);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Even indices ask for the port, odd ones for the status.
        const char* name = i % 2 == 0 ? "get_cdp_port" : "cdp_status";
        ASSERT_TRUE(app::invoke_handler(handle_, name, "{}", probes[i].channel()));
    }
    const std::string status =
        R"(ok {"connected":false,"port":9335,"targetCount":0,"targets":[],"message":"Starting CDP monitor…"})";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        ASSERT_TRUE(probes[i].wait_released()) << i;
        auto replies = probes[i].replies();
        ASSERT_EQ(replies.size(), 1u) << i;
        EXPECT_EQ(describe(replies.front()), i % 2 == 0 ? "ok 9335" : status) << i;
    }
}

// ---- window appearance ----

TEST_F(CommandSurface, WindowAppearanceColoursWindowThenWebview) {
    EXPECT_EQ(call("set_window_appearance", R"({"dark":true})"), "ok null");
    EXPECT_EQ(call("set_window_appearance", R"({"dark":false})"), "ok null");
    // The dark value first, then the light one, in call order; the colours are compared as they
    // stand.
    const std::vector<app::Rgba> expected{{28, 33, 32, 255}, {248, 250, 246, 255}};
    EXPECT_EQ(handle_->window_backgrounds(), expected);
    // The webview receives the same colours in the same order as the window.
    EXPECT_EQ(handle_->webview_backgrounds(), expected);
}

TEST_F(CommandSurface, WindowAppearanceWithoutTheMainWindowChangesNothing) {
    // Without a main window the command still answers "ok null" but colours nothing.
    handle_->set_main_window(false);
    EXPECT_EQ(call("set_window_appearance", R"({"dark":true})"), "ok null");
    EXPECT_TRUE(handle_->window_backgrounds().empty());
    EXPECT_TRUE(handle_->webview_backgrounds().empty());
}

TEST_F(CommandSurface, WindowAppearanceFailuresStopAtTheFailingStep) {
    // A failed window step records no colour and stops the call before the webview step.
    handle_->fail_window_background("window colour refused");
    EXPECT_EQ(call("set_window_appearance", R"({"dark":true})"), "err window colour refused");
    EXPECT_TRUE(handle_->webview_backgrounds().empty());

    handle_->fail_window_background(std::nullopt);
    handle_->fail_webview_background("webview colour refused");
    EXPECT_EQ(call("set_window_appearance", R"({"dark":true})"), "err webview colour refused");
    // The window step of the second call succeeded once before the webview step failed.
    EXPECT_EQ(handle_->window_backgrounds().size(), 1u);
}

// ---- port and status ----

TEST_F(CommandSurface, StatusBeforeTheFirstProbeShowsThePortFromTheSettings) {
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    // A handle whose state starts on port 9444 shows that the status reply takes its port from the
    // state.
    handle->manage(std::make_shared<app::AppState>(9444));
    auto outcome = call_command(handle, "cdp_status", "{}");
    EXPECT_EQ(
        describe(outcome.reply()),
        R"(ok {"connected":false,"port":9444,"targetCount":0,"targets":[],"message":"Starting CDP monitor…"})");
}

TEST_F(CommandSurface, PortBelow1024IsRefusedAndTouchesNothing) {
    // 1023 is just below the accepted range, which starts at 1024.
    EXPECT_EQ(call("set_cdp_port", R"({"port":1023})"), "err invalid port 1023 (use 1024–65535)");
    // The refusal comes before the save, the state change and the host steps.
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 9335");
    EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(CommandSurface, Port1024IsAccepted) {
    // 1024 is accepted: the lower bound is inclusive.
    EXPECT_EQ(call("set_cdp_port", R"({"port":1024})"), "ok 1024");
    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 1024");
}

TEST_F(CommandSurface, NewPortIsSavedAndShownWithTheOldConnectionFields) {
    // Existing settings carry a theme id that the port change must keep.
    app::testing::write_file(settings_file(), R"({"cdpPort": 9335, "appliedThemeId": "moss"})");
    state_->status.set(app::CdpServerStatus{
        .connected = true,
        .port = 9335,
        .targetCount = 1,
        .targets = {{"T1", "Codex", "app://-/index.html"}},
        .message = "Codex CDP reachable",
    });

    // The port is saved, the state updated, and the new port echoed.
    EXPECT_EQ(call("set_cdp_port", R"({"port":9400})"), "ok 9400");

    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 9400");
    EXPECT_EQ(
        call("cdp_status", "{}"),
        R"(ok {"connected":true,"port":9400,"targetCount":1,"targets":[{"id":"T1","title":"Codex","url":"app://-/index.html"}],"message":"Codex CDP reachable"})");
    // The saved settings keep the theme id "moss" beside the new port.
    EXPECT_EQ(app::load_settings(*handle_), (app::AppSettings{9400, "moss"}));
}

TEST_F(CommandSurface, WithoutAnInstalledHostThePortIsStillAnsweredAndTheFailureLogged) {
    // The host step fails, yet the reply is still the new port.
    EXPECT_EQ(call("set_cdp_port", R"({"port":9400})"), "ok 9400");
    auto records = records_of(kTarget);
    // Exactly one warning names the port and the host lookup error.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].text, "ensure Codex on port 9400: " + std::string(kNoHost));
}

TEST_F(CommandSurface, TheStepsRunForTheCurrentPortToo) {
    // Choosing the port already in use still saves the settings and runs the host steps.
    EXPECT_EQ(call("set_cdp_port", R"({"port":9335})"), "ok 9335");
    EXPECT_TRUE(fs::exists(settings_file()));
    EXPECT_FALSE(tools_.calls().empty());
    EXPECT_TRUE(capture_->contains(kTarget, "ensure Codex on port 9335: " + std::string(kNoHost)));
}

TEST_F(CommandSurface, AFailedSaveLeavesStateAndHostAlone) {
    // A directory in place of the settings file makes the write fail.
    fs::create_directories(settings_file());
    const std::string reply = call("set_cdp_port", R"({"port":9400})");
    EXPECT_EQ(reply, "err write settings " + settings_file().string() + ": Is a directory");
    // The failed save comes before the state change and the host steps, so the port stays 9335 and
    // no tool is called.
    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 9335");
    EXPECT_EQ(app::current_cdp_status(*state_).port, 9335);
    EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(CommandSurface, AnAppDataDirectoryThatCannotBeMadeFailsTheSave) {
    // A file named `.local` prevents creating the app data directory, so the save fails at that
    // step.
    app::testing::write_file(home_.path() / ".local", "");
    EXPECT_EQ(call("set_cdp_port", R"({"port":9400})"), "err create app data dir: Not a directory");
    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 9335");
    EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(CommandSurface, AnUnreadableSettingsFileIsReplacedWithThePortAndNoTheme) {
    // Settings text that does not parse is not fatal to the port change.
    app::testing::write_file(settings_file(), "{not json");
    EXPECT_EQ(call("set_cdp_port", R"({"port":9400})"), "ok 9400");
    // The rewritten settings hold only the new port; the unreadable theme id is lost.
    EXPECT_EQ(app::load_settings(*handle_), (app::AppSettings{9400, std::nullopt}));
}

TEST_F(CommandSurface, ABrokenStatusLockIsSkipped) {
    try {
        // Throwing inside `with` leaves the status lock broken.
        state_->status.with([](app::CdpServerStatus&) { throw std::runtime_error("break"); });
    } catch (const std::runtime_error&) {
    }
    // The port is still saved and answered.
    EXPECT_EQ(call("set_cdp_port", R"({"port":9400})"), "ok 9400");
    EXPECT_EQ(call("get_cdp_port", "{}"), "ok 9400");
    // The status update was skipped, so the status keeps its old port 9335 while `get_cdp_port`
    // answers 9400.
    EXPECT_EQ(
        call("cdp_status", "{}"),
        R"(ok {"connected":false,"port":9335,"targetCount":0,"targets":[],"message":"Starting CDP monitor…"})");
}

}  // namespace
