// The whole system as a user meets it: `lorvanel` from the build tree, started and driven
// by WebKitWebDriver under a private X server with a small window manager, a temporary HOME with
// the host's config.toml, the fake host tools alone on PATH, the fake host executable (real
// headless Chromium behind a target list of app:// pages) and a loopback HTTPS catalog. Where the
// driver cannot go (what the page keeps across restarts), plain starts are clicked through the X
// server. Every step leaves a screenshot in screenshots/ of this test's build folder.
// test-resource: chromium

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "harness/fake_host.hpp"
#include "harness/skin_probe.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/browser_page.hpp"
#include "support/environment.hpp"
#include "support/host_fakes.hpp"
#include "support/host_shell_fixture.hpp"
#include "support/managed_display.hpp"
#include "support/patience.hpp"
#include "support/remote_site.hpp"
#include "support/screen.hpp"
#include "support/theme_packages.hpp"
#include "support/webdriver.hpp"
#include "support/x_window.hpp"
#include "support/xvfb.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace json = boost::json;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using core::block_on;

constexpr std::string_view kConfig = lorvanel::e2e::kUserConfig;

using lorvanel::e2e::kNoSkin;
using lorvanel::e2e::skinned;

/// The toasts on screen, each as its text with white space collapsed.
constexpr std::string_view kToasts =
    "return Array.from(document.querySelectorAll('li[role=status]'))"
    ".map(li => li.innerText.replace(/\\s+/g, ' ').trim())";

enum Nav { kRecommend, kLibrary, kInstall, kRestore, kSettings };

std::string nav(Nav entry) {
    return "nav button:nth-of-type(" + std::to_string(static_cast<int>(entry) + 1) + ")";
}
std::string card(std::string_view id) {
    return "article[data-theme-id=\"" + std::string(id) + "\"]";
}
std::string js_text(std::string_view text) {
    return json::serialize(json::value(text));
}

fs::path output_dir() {
    return LORVANEL_E2E_WINDOW_OUTPUT;
}

/// One X server and its window manager for the program; ended by pid at exit. The road
/// is meant to run managed, so a window manager that is missing or does not stay up fails
/// every test that uses it.
e2e::ManagedDisplay& display() {
    static e2e::ManagedDisplay shared;
    return shared;
}

/// The skin of every page that the host on `port` lists.
std::vector<std::string> listed_skins(std::uint16_t port) {
    return e2e::listed_skins(port, t::patience_ms(20'000));
}

/// Brings every page of the host on `port` to a new document and waits until it has
/// rendered the host's shell: the first time they go to the host shell fixture anew, then
/// they reload. What went wrong, or nothing.
std::string renew_host_pages(std::uint16_t port, bool first) {
    auto targets = block_on(core::list_page_targets(port, t::patience_ms(20'000)));
    if (!targets) return "listing failed: " + targets.error();
    if (targets->empty()) return "no pages";
    const std::string fixture = t::host_shell_fixture_url();
    for (const auto& target : *targets) {
        auto page = t::BrowserPage::open(target);
        if (!page) return "open failed: " + page.error();
        auto renewed = first ? (*page)->navigate(fixture, std::string(t::kHostShellRendered))
                             : (*page)->reload(std::string(t::kHostShellRendered));
        if (!renewed) return renewed.error();
    }
    return {};
}

class WindowRoad : public ::testing::Test {
  protected:
    // Before any fixture narrows PATH to the fake tools.
    static void SetUpTestSuite() { display(); }

    void SetUp() override {
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
        if (!fs::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is missing";
        if (const auto problem = display().problem(); !problem.empty()) FAIL() << problem;
        app::testing::write_file(config_file(), kConfig);
        use_port(port_);
        fs::create_directories(shots_);
        const std::string wrapper = "#!/bin/sh\necho $$ > " +
                                    t::shell_quote((state_.path() / "app.pid").string()) +
                                    "\nexec " + t::shell_quote(LORVANEL_EXECUTABLE) + " \"$@\"\n";
        app::testing::write_file(app_wrapper(), wrapper);
        fs::permissions(app_wrapper(), fs::perms::owner_all);
    }

    void TearDown() override {
        stop_app();
        EXPECT_TRUE(host_.stop_all());
    }

    void use_port(std::uint16_t port) {
        app::testing::write_file(settings_file(), R"({"cdpPort": )" + std::to_string(port) + "}");
    }

    /// Starts the application under the driver and waits until its page has drawn the
    /// sidebar.
    e2e::WebDriver& start_app() {
        driver_ = std::make_unique<e2e::WebDriver>(e2e::WebDriverOptions{
            .binary = app_wrapper(),
            .args = {"--automation"},
            .env = app_environment(),
            .log_file = output_dir() / "driver.log",
        });
        EXPECT_TRUE(driver_->wait_for("document.querySelectorAll('nav button').length === 5"))
            << "the front end did not start";
        return *driver_;
    }

    /// The application's whole environment: the temporary HOME, the fake tools alone on
    /// PATH, the private display and the loopback catalog.
    std::vector<std::string> app_environment() const {
        return {
            "HOME=" + home_.path().string(),
            "PATH=" + tools_.bin_dir().string(),
            "DISPLAY=" + display().name(),
            // Only loopback is reachable: anything else meets a dead proxy.
            "https_proxy=http://127.0.0.1:9",
            "HTTPS_PROXY=http://127.0.0.1:9",
            "http_proxy=http://127.0.0.1:9",
            // The driver's inspector connection and the catalog are loopback.
            "no_proxy=127.0.0.1,localhost",
            "NO_AT_BRIDGE=1",
            "LORVANEL_LOG=debug, lorvanel_shell=warn",
            "LORVANEL_CATALOG_URL=" + site_.url("/themes/index.json"),
            "LORVANEL_EXTRA_CA_FILE=" + app::testing::RemoteSite::ca_file().string(),
        };
    }

    /// The process id of the application started under the driver.
    pid_t app_pid() const {
        const auto pid_text = t::read_file(state_.path() / "app.pid");
        return pid_text.empty() ? -1 : std::stoi(pid_text);
    }

    /// Starts the application as a user does: no driver, no automation.
    void start_plain_app() {
        plain_pid_ =
            t::spawn_process({LORVANEL_EXECUTABLE}, {.output = output_dir() / "plain-app.log",
                                                     .own_group = false,
                                                     .environment = app_environment()});
        ASSERT_GT(plain_pid_, 0) << "cannot start " << LORVANEL_EXECUTABLE;
    }

    /// Closes the plain start's window as the window manager would and waits until the
    /// application has ended by itself.
    void close_plain_app(e2e::XWindow& window) {
        window.close();
        int status = -1;
        const bool ended = t::eventually(
            [&] { return ::waitpid(plain_pid_, &status, WNOHANG) == plain_pid_; }, 30s);
        EXPECT_TRUE(ended) << "the application did not end when its window was closed";
        if (!ended) {
            t::end_process(plain_pid_);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        plain_pid_ = -1;
    }

    /// The window that `pid` maps on the private display, once it is there.
    e2e::XWindow window_of(pid_t pid) {
        std::optional<e2e::XWindow> window;
        EXPECT_TRUE(t::eventually(
            [&] { return (window = e2e::XWindow::of_process(display().name(), pid)).has_value(); },
            60s))
            << "no window of " << pid;
        if (!window) throw std::runtime_error("no window");
        return std::move(*window);
    }

    /// Ends the application through the driver, and by its pid when it lingers.
    void stop_app() {
        if (plain_pid_ > 0) {
            t::end_process(plain_pid_);
            plain_pid_ = -1;
        }
        if (!driver_) return;
        driver_->end_session();
        driver_.reset();
        const int pid = app_pid();
        if (pid <= 0) return;
        if (!t::wait_until_gone(pid, t::patience(20s))) {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(t::wait_until_gone(pid, t::patience(20s)));
            ADD_FAILURE() << "the application outlived its session";
        }
        fs::remove(state_.path() / "app.pid");
    }

    /// Waits until a toast whose text contains `text` is on screen.
    bool wait_for_toast(std::string_view text) {
        return driver_->wait_for(
            "Array.from(document.querySelectorAll('li[role=status]'))"
            ".some(li => li.innerText.includes(" +
            js_text(text) + "))");
    }
    std::string toasts() { return json::serialize(driver_->execute(std::string(kToasts))); }

    void go(Nav entry, std::string_view heading) {
        driver_->click(nav(entry));
        EXPECT_TRUE(
            driver_->wait_for("document.querySelector('h1')?.textContent === " + js_text(heading)))
            << heading;
    }

    /// The whole screen once the page has drawn its latest state: taken from the X server,
    /// so a page that stalls the driver's own screenshot cannot stall the road.
    void shot(const std::string& name) {
        std::cerr << "window road: " << name << std::endl;
        try {
            if (driver_) {
                driver_->execute_async(
                    "const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << name << ": the page did not draw: " << error.what();
        }
        const auto error = e2e::grab_screen(display().name(), shots_ / (name + ".png"));
        EXPECT_EQ(error, "") << name;
    }

    /// After each start of the host, quitting it (the fake `pkill`) ends that start's
    /// process, as the real tool ends the real host, and `pgrep` finds it running.
    void track_host() {
        const auto pids = host_.pids();
        if (pids.empty()) return;
        tools_.set_running_host(pids.back());
    }

    /// Serves the catalog: `entries` as its index, `files` under their paths.
    void serve_catalog(const json::array& entries,
                       const std::vector<std::pair<std::string, std::string>>& files) {
        site_.route("/themes/index.json",
                    app::testing::reply_with_length(200, json::serialize(entries),
                                                    {{"Content-Type", "application/json"}}));
        for (const auto& [path, body] : files) {
            site_.route(path, app::testing::reply_with_length(200, body));
        }
    }

    /// A catalog of one theme, so that Recommend has a card to show.
    void serve_one_theme() {
        const std::string png = t::read_file(fs::path(LORVANEL_ICONS_DIR) / "128x128.png");
        serve_catalog(json::array{{{"theme_id", "lorvanel-fern"},
                                   {"display_name", "Fern Hollow"},
                                   {"version", "1"},
                                   {"hero", site_.url("/previews/fern.png")},
                                   {"theme_url", site_.url("/packages/fern-1.lorvanel")}}},
                      {{"/previews/fern.png", png},
                       {"/packages/fern-1.lorvanel",
                        app::testing::theme_package("lorvanel-fern", "Fern Hollow", 1)}});
    }

    /// Settings: the dark appearance, then German.
    void choose_dark_and_german() {
        go(kSettings, "Settings");
        driver_->click("[data-appearance=dark]");
        EXPECT_TRUE(driver_->wait_for("document.documentElement.classList.contains('dark')"));
        driver_->click("[data-action=language]");
        driver_->click("[role=option][data-locale=de-DE]");
        EXPECT_TRUE(
            driver_->wait_for("document.querySelector('h1')?.textContent === 'Einstellungen'"));
        shot("settings-dark-de");
    }

    /// A screenshot of every page, named after the page and `look`.
    void shot_every_page(const std::string& look) {
        const std::pair<Nav, const char*> pages[] = {{kRecommend, "recommend"},
                                                     {kLibrary, "library"},
                                                     {kInstall, "install"},
                                                     {kRestore, "restore"},
                                                     {kSettings, "settings"}};
        for (const auto& [entry, name] : pages) {
            driver_->click(nav(entry));
            EXPECT_TRUE(
                driver_->wait_for("document.querySelector('nav button[aria-current=page]') === "
                                  "document.querySelector('" +
                                  nav(entry) + "')"));
            if (entry == kRecommend || entry == kLibrary) {
                EXPECT_TRUE(driver_->wait_for("document.querySelector('article img')")) << name;
            }
            shot(std::string(name) + "-" + look);
        }
    }

    fs::path config_file() const { return home_.path() / ".codex" / "config.toml"; }
    fs::path app_dir() const { return home_.path() / ".local" / "share" / "com.lorvanel.lrv"; }
    fs::path settings_file() const { return app_dir() / "settings.json"; }
    fs::path themes_dir() const { return home_.path() / app::testing::kUserThemes; }
    fs::path app_wrapper() const { return state_.path() / "lorvanel"; }
    fs::path bundle_executable() const {
        return home_.path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT";
    }
    std::uint16_t cdp_port_in_settings() const {
        auto settings = json::parse(t::read_file(settings_file()));
        return static_cast<std::uint16_t>(settings.at("cdpPort").to_number<int>());
    }

    // Before the fake tools: its certificates are made with the openssl tool from PATH.
    app::testing::RemoteSite site_;
    t::FakeTools tools_;
    app::testing::TempHome home_;
    t::TempDir state_;
    t::FakeHost host_{bundle_executable(), t::FakeHostBehaviour::DevTools};
    std::uint16_t port_ = t::free_loopback_port();
    fs::path shots_ = output_dir() / "screenshots";
    std::unique_ptr<e2e::WebDriver> driver_;
    pid_t plain_pid_ = -1;
};

TEST_F(WindowRoad, ApplyFromTheLibraryThemesTheHostAndRestoreBringsBackItsOwnLook) {
    auto& driver = start_app();

    go(kLibrary, "Theme Library");
    ASSERT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-dawn") + "')"));
    shot("library-light");

    driver.click(card("lorvanel-dawn") + " [data-action=apply]");
    ASSERT_TRUE(wait_for_toast("Theme applied")) << toasts();
    EXPECT_TRUE(wait_for_toast("Harbour Dawn")) << toasts();
    EXPECT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-dawn") +
                                " [data-badge=applied]')"));
    shot("library-applied-light");

    ASSERT_EQ(host_.pids().size(), 1u) << "the host was not launched";
    EXPECT_EQ(listed_skins(port_), std::vector<std::string>{skinned("lorvanel-dawn")});
    EXPECT_NE(t::read_file(config_file()), kConfig);
    for (bool first : {true, false}) {
        ASSERT_EQ(renew_host_pages(port_, first), "");
        EXPECT_TRUE(t::eventually([&] {
            return listed_skins(port_) == std::vector<std::string>{skinned("lorvanel-dawn")};
        })) << (first ? "a new document" : "a reload")
            << " lost the theme: " << listed_skins(port_).front();
    }

    track_host();
    go(kRestore, "Restore Default Theme");
    shot("restore-light");
    driver.click("[data-action=restore]");
    ASSERT_TRUE(driver.wait_for("document.querySelector('[data-restored]')", 90s)) << toasts();
    EXPECT_EQ(driver.execute("return document.querySelector('[data-restored]').textContent"),
              "Default theme restored successfully");
    shot("restore-done-light");

    EXPECT_EQ(t::read_file(config_file()), kConfig) << "config.toml is not as it was";
    ASSERT_EQ(host_.pids().size(), 2u) << "the host was not restarted";
    EXPECT_EQ(listed_skins(port_), std::vector<std::string>{std::string(kNoSkin)});
    ASSERT_EQ(renew_host_pages(port_, true), "");
    ASSERT_EQ(renew_host_pages(port_, false), "");
    EXPECT_EQ(listed_skins(port_), std::vector<std::string>{std::string(kNoSkin)})
        << "a reload brought a theme back";
    const auto settings = json::parse(t::read_file(settings_file())).as_object();
    EXPECT_TRUE(!settings.contains("appliedThemeId") || settings.at("appliedThemeId").is_null())
        << json::serialize(settings);

    go(kLibrary, "Theme Library");
    EXPECT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-dawn") + "')"));
    EXPECT_EQ(driver.execute("return document.querySelectorAll('[data-badge=applied]').length"), 0);
}

TEST_F(WindowRoad, RecommendShowsTheCatalogDownloadsUpdatesAndInstallsAPackageFile) {
    const std::string png = t::read_file(fs::path(LORVANEL_ICONS_DIR) / "128x128.png");
    ASSERT_FALSE(png.empty());
    app::testing::write_file(themes_dir() / "lorvanel-cobalt-1.lorvanel",
                             app::testing::theme_package("lorvanel-cobalt", "Cobalt Tide", 1));
    json::array entries{
        {{"theme_id", "lorvanel-fern"},
         {"display_name", "Fern Hollow"},
         {"version", "1"},
         {"hero", site_.url("/previews/fern.png")},
         {"theme_url", site_.url("/packages/fern-1.lorvanel")}},
        {{"theme_id", "lorvanel-cobalt"},
         {"display_name", "Cobalt Tide"},
         {"version", 2},
         {"hero", site_.url("/previews/cobalt.png")},
         {"theme_url", site_.url("/packages/cobalt-2.lorvanel")}},
    };
    serve_catalog(entries,
                  {{"/previews/fern.png", png},
                   {"/previews/cobalt.png", png},
                   {"/packages/fern-1.lorvanel", app::testing::theme_package({.id = "lorvanel-fern",
                                                                              .name = "Fern Hollow",
                                                                              .version = 1,
                                                                              .hero = true,
                                                                              .accent = ""})},
                   {"/packages/cobalt-2.lorvanel",
                    app::testing::theme_package("lorvanel-cobalt", "Cobalt Tide", 2)}});

    auto& driver = start_app();
    ASSERT_TRUE(
        driver.wait_for("document.querySelector('h1')?.textContent === 'Recommended Themes'"));
    ASSERT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-fern") + "') && " +
                                "document.querySelector('" + card("lorvanel-cobalt") + "')"))
        << toasts();
    const std::string previews_are_data =
        "['lorvanel-fern', 'lorvanel-cobalt'].every(id => document.querySelector("
        "`article[data-theme-id=\"${id}\"] img`)?.getAttribute('src')?.startsWith("
        "'data:image/png;base64,'))";
    EXPECT_TRUE(driver.wait_for(previews_are_data));
    EXPECT_TRUE(wait_for_toast("Theme updates available")) << toasts();
    EXPECT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-cobalt") +
                                " [data-action=download]')?.textContent.trim() === 'Update'"));
    shot("recommend-light");

    driver.click(card("lorvanel-fern") + " [data-action=download]");
    ASSERT_TRUE(wait_for_toast("Theme saved to library")) << toasts();
    EXPECT_TRUE(fs::exists(themes_dir() / "lorvanel-fern-1.lorvanel"));
    EXPECT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-fern") +
                                " [data-action=download]') === null"))
        << "the card still offers the download";
    shot("recommend-downloaded-light");

    driver.click(card("lorvanel-cobalt") + " [data-action=download]");
    EXPECT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-cobalt") +
                                " [data-badge=update]') === null"))
        << toasts();
    EXPECT_TRUE(
        t::eventually([&] { return fs::exists(themes_dir() / "lorvanel-cobalt-2.lorvanel"); }));
    shot("recommend-updated-light");

    const fs::path package = state_.path() / "ember.lorvanel";
    app::testing::write_file(package,
                             app::testing::theme_package("lorvanel-ember", "Ember Glow", 3));
    go(kInstall, "Install Theme");
    shot("install-light");
    driver.send_keys("input[type=file]", package.string());
    ASSERT_TRUE(wait_for_toast("Theme installed")) << toasts();
    EXPECT_TRUE(
        driver.wait_for("document.querySelector('h1')?.textContent === 'Recommended Themes'"))
        << "the page did not switch to Recommend";
    EXPECT_TRUE(fs::exists(themes_dir() / "lorvanel-ember-3.lorvanel"));

    go(kLibrary, "Theme Library");
    EXPECT_TRUE(
        driver.wait_for("['lorvanel-ember', 'lorvanel-fern', 'lorvanel-cobalt'].every(id => "
                        "document.querySelector(`article[data-theme-id=\"${id}\"]`))"));
    shot("library-installed-light");
}

TEST_F(WindowRoad, ANewPortIsSavedAndTheHostRelaunchesOnIt) {
    serve_one_theme();
    auto& driver = start_app();
    go(kLibrary, "Theme Library");
    ASSERT_TRUE(driver.wait_for("document.querySelector('" + card("lorvanel-moss") + "')"));
    driver.click(card("lorvanel-moss") + " [data-action=apply]");
    ASSERT_TRUE(wait_for_toast("Theme applied")) << toasts();
    ASSERT_EQ(host_.pids().size(), 1u);
    track_host();
    EXPECT_TRUE(driver.wait_for(
        "document.querySelector('footer.status-bar')?.dataset.connected === 'true'"));

    const std::uint16_t new_port = t::free_loopback_port();
    go(kSettings, "Settings");
    driver.type("#cdp-port", std::to_string(new_port));
    shot("settings-port-light");
    driver.click("[data-action=save-port]");
    ASSERT_TRUE(wait_for_toast("Port saved")) << toasts();
    EXPECT_EQ(cdp_port_in_settings(), new_port);
    ASSERT_TRUE(t::eventually([&] { return host_.pids().size() == 2; }, 60s)) << "no relaunch";
    const auto args = host_.last_args();
    EXPECT_NE(
        std::find(args.begin(), args.end(), "--remote-debugging-port=" + std::to_string(new_port)),
        args.end());
    EXPECT_TRUE(driver.wait_for(
        "(f => f && f.dataset.connected === 'true' && "
        "f.title.includes('port " +
            std::to_string(new_port) + " ')" + ")(document.querySelector('footer.status-bar'))",
        60s))
        << json::serialize(
               driver.execute("return document.querySelector('footer.status-bar').title"));
    EXPECT_EQ(listed_skins(new_port).size(), 1u);
    shot("settings-port-saved-light");

    choose_dark_and_german();
    shot_every_page("dark");
}

/// The Settings road as the driven start showed it: where its controls are and how each
/// step looks, so that a plain start can take it by pointer and be checked by its pixels.
struct SettingsLook {
    e2e::Area nav, heading, settings_entry, start_entry, dark, language, german;
    e2e::Pixels start_nav;         // light, English, on the start page
    e2e::Pixels settings_heading;  // light, English
    e2e::Pixels dark_heading;      // dark, English
    e2e::Pixels open_menu;         // the German entry of the open language menu
    e2e::Pixels german_heading;    // dark, German
    e2e::Pixels dark_german_nav;   // dark, German, back on the start page
    e2e::Area page;
    e2e::Pixels dark_german_page;  // the whole start page, its previews drawn
};

/// The pixels of `area` once two reads a moment apart agree (transitions have ended).
e2e::Pixels settled(e2e::XWindow& window, e2e::Area area) {
    e2e::Pixels last = window.pixels(area);
    t::eventually(
        [&] {
            std::this_thread::sleep_for(250ms);
            auto now = window.pixels(area);
            const bool same = !now.rgb.empty() && now.difference(last) == 0.0;
            last = std::move(now);
            return same;
        },
        30s);
    return last;
}

/// Waits until `area` looks like `expected` (a few pixels may differ, a caret or an
/// antialiased edge); false, with the closest share seen in `closest`, when it never does.
bool looks_like(e2e::XWindow& window, e2e::Area area, const e2e::Pixels& expected,
                double& closest) {
    closest = 1.0;
    return t::eventually(
        [&] {
            closest = std::min(closest, window.pixels(area).difference(expected));
            return closest <= 0.002;
        },
        60s);
}

/// Where keyboard focus is: its place among the elements Tab can reach (-1: none of them),
/// whether the page has the window's focus at all, and whether the element draws a focus
/// ring (an outline of at least 2 px, grown in fully where a transition brings it, or a
/// visible box-shadow ring at least as wide where a control draws its own); besides, its
/// name (aria-label, data-action, data-locale or text), whether it is inside an open
/// dialog, and the theme of the card it is in.
constexpr std::string_view kFocusState = R"(
const reachable = Array.from(document.querySelectorAll(
    "a[href], button, input:not([type='hidden']), select, textarea, " +
    "[tabindex]:not([tabindex='-1']), [contenteditable='true']"))
  .filter(e => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0);
const active = document.activeElement;
const style = active ? getComputedStyle(active) : null;
const shadowRing = (shadow) =>
  Array.from(shadow.matchAll(/((?:rgba?|oklab|oklch|color)\([^)]*\)) 0px 0px 0px ([\d.]+)px/g))
    .some(([, colour, spread]) => parseFloat(spread) >= 2 && !/^rgba\([^)]*, 0\)$/.test(colour));
const ring = style !== null && active !== document.body &&
  ((style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) ||
   shadowRing(style.boxShadow));
const what = active === null ? 'nothing' :
  active.tagName.toLowerCase() + ' "' + (active.innerText || active.value || '').trim().slice(0, 30) +
  '" focus-visible=' + active.matches(':focus-visible') +
  (style ? ' outline=' + style.outlineStyle + ' ' + style.outlineWidth + ' shadow=' + style.boxShadow : '');
const name = active === null || active === document.body ? '' :
  active.getAttribute('aria-label') ?? active.dataset.action ?? active.dataset.locale ??
  active.textContent.trim();
return [reachable.indexOf(active), reachable.length, document.hasFocus(), ring, what, name,
        active?.closest('[role=alertdialog]') != null,
        active?.closest('article')?.dataset.themeId ?? ''];)";

struct Focus {
    int index = -1;
    int count = 0;
    bool page_focused = false;
    bool ring = false;
    std::string what;
    std::string name;
    bool in_dialog = false;
    std::string card;
};

Focus focus_of(e2e::WebDriver& driver) {
    const auto state = driver.execute(std::string(kFocusState)).as_array();
    return Focus{static_cast<int>(state[0].to_number<double>()),
                 static_cast<int>(state[1].to_number<double>()),
                 state[2].as_bool(),
                 state[3].as_bool(),
                 std::string(state[4].as_string()),
                 std::string(state[5].as_string()),
                 state[6].as_bool(),
                 std::string(state[7].as_string())};
}

/// Where the first element that `selector` finds is, in the page's (the window's) pixels.
e2e::Area area_of(e2e::WebDriver& driver, const std::string& selector) {
    const auto rect = driver.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height].map(Math.round);",
        json::array{json::value(selector)});
    const auto& v = rect.as_array();
    return e2e::Area{
        static_cast<int>(v[0].to_number<double>()), static_cast<int>(v[1].to_number<double>()),
        static_cast<int>(v[2].to_number<double>()), static_cast<int>(v[3].to_number<double>())};
}

TEST_F(WindowRoad, TabAndShiftTabGoRoundThePageWithAVisibleFocusRing) {
    // With a catalog to show, no error toast comes and goes while the keys are pressed.
    serve_one_theme();
    auto& driver = start_app();
    go(kSettings, "Settings");
    auto window = window_of(app_pid());
    // Real keys reach the window that has the keyboard focus: click the heading, which
    // takes none itself, so the page has it and nothing in it is focused yet. The pointer
    // stays there, as the window manager's focus may follow it.
    window.click(area_of(driver, "h1").centre());
    ASSERT_EQ(toasts(), "[]");
    ASSERT_TRUE(driver.wait_for("document.hasFocus() && document.activeElement === document.body"))
        << "the page did not take the focus from a click";

    const auto focus = [&] { return focus_of(driver); };
    const int count = focus().count;
    ASSERT_GT(count, 2) << "the Settings page should have several controls";

    // Once round and two further, each way; every step lands on the next element of the
    // page, never on the window's own buttons, and shows where it is.
    for (const bool backwards : {false, true}) {
        int expected = focus().index;
        for (int step = 0; step < count + 2; ++step) {
            const int previous = focus().index;
            window.press_key("Tab", backwards);
            expected = !backwards      ? (expected + 1) % count
                       : expected <= 0 ? count - 1
                                       : expected - 1;
            Focus now;
            ASSERT_TRUE(t::eventually([&] {
                now = focus();
                return now.index != previous || !now.page_focused;
            })) << (backwards ? "Shift+Tab" : "Tab")
                << " step " << step << " moved nothing";
            ASSERT_TRUE(now.page_focused)
                << (backwards ? "Shift+Tab" : "Tab") << " step " << step << " left the page";
            ASSERT_EQ(now.index, expected)
                << (backwards ? "Shift+Tab" : "Tab") << " step " << step << " reached " << now.what;
            // The ring may grow in with the element's transition.
            EXPECT_TRUE(t::eventually([&] { return (now = focus()).ring; }))
                << "no focus ring on " << now.what;
        }
    }
    shot("settings-keyboard-focus");

    // The same ring on the dark appearance: Dark chosen, then Shift+Tab to Light.
    driver.click("[data-appearance=dark]");
    ASSERT_TRUE(driver.wait_for("document.documentElement.classList.contains('dark')"));
    const int on_dark = focus().index;
    window.press_key("Tab", true);
    Focus dark;
    EXPECT_TRUE(t::eventually([&] {
        dark = focus();
        return dark.index != on_dark && dark.ring && dark.page_focused;
    })) << "no focus ring on the dark appearance: "
        << dark.what;
    shot("settings-keyboard-focus-dark");
}

TEST_F(WindowRoad, TheDeleteDialogHoldsTheKeyboardFocusAndGivesItBackToItsCard) {
    serve_one_theme();
    const fs::path package = themes_dir() / "lorvanel-cobalt-1.lorvanel";
    app::testing::write_file(package,
                             app::testing::theme_package("lorvanel-cobalt", "Cobalt Tide", 1));
    auto& driver = start_app();
    go(kLibrary, "Theme Library");
    const std::string delete_button = card("lorvanel-cobalt") + " [data-action=delete]";
    ASSERT_TRUE(driver.wait_for("document.querySelector('" + delete_button + "')"));
    auto window = window_of(app_pid());
    const auto dialog_open = [&] {
        return driver.execute("return document.querySelector('[role=alertdialog]') !== null")
            .as_bool();
    };

    // Opened by the pointer, then by Enter on Delete; answered no by Escape, then by Enter on
    // Cancel. Focus starts on Cancel, goes round the three buttons both ways without leaving
    // the dialog, draws its ring on each, and goes back to the card's Delete button. A press
    // on the backdrop leaves the dialog open with nothing focused; Tab then starts again at
    // its first button, with the ring a Tab press shows although the last press was the
    // pointer's.
    struct Road {
        const char* open;
        const char* close;
    };
    const Road roads[] = {{"pointer", "Escape"}, {"Return", "Return"}};
    for (const auto& road : roads) {
        SCOPED_TRACE(std::string("opened by ") + road.open + ", closed by " + road.close);
        if (std::string_view(road.open) == "pointer") {
            window.click(area_of(driver, delete_button).centre());
        } else {
            window.press_key(road.open);
        }
        Focus now;
        ASSERT_TRUE(t::eventually([&] {
            now = focus_of(driver);
            return now.in_dialog && now.name == "Cancel";
        })) << "the dialog did not take the focus to Cancel: "
            << now.what;
        shot(std::string("library-delete-dialog-") + road.open);

        const auto backdrop = area_of(driver, "h1").centre();
        struct Step {
            bool backwards;
            const char* reaches;
            bool after_backdrop = false;
        };
        const Step steps[] = {
            {false, "confirm-delete"}, {false, "Close"}, {false, "Cancel"},      {true, "Close"},
            {true, "confirm-delete"},  {true, "Cancel"}, {false, "Close", true}, {false, "Cancel"},
        };
        for (const auto& [backwards, expected, after_backdrop] : steps) {
            if (after_backdrop) {
                window.click(backdrop);
                ASSERT_TRUE(t::eventually([&] {
                    now = focus_of(driver);
                    return now.name.empty();
                })) << "a press on the backdrop left the focus on "
                    << now.what;
                ASSERT_TRUE(dialog_open()) << "a press on the backdrop closed the dialog";
            }
            window.press_key("Tab", backwards);
            ASSERT_TRUE(t::eventually([&] {
                now = focus_of(driver);
                return now.name == expected;
            })) << (backwards ? "Shift+Tab" : "Tab")
                << " reached " << now.what << " instead of " << expected;
            EXPECT_TRUE(now.in_dialog) << expected;
            EXPECT_TRUE(t::eventually([&] { return (now = focus_of(driver)).ring; }))
                << "no focus ring on " << now.what;
        }

        window.press_key(road.close);
        ASSERT_TRUE(t::eventually([&] {
            now = focus_of(driver);
            return !dialog_open() && now.name == "delete";
        })) << "after "
            << road.close << " the focus is on " << now.what;
        EXPECT_EQ(now.card, "lorvanel-cobalt");
    }
    EXPECT_TRUE(fs::exists(package)) << "answering no deleted the theme";
    EXPECT_EQ(toasts(), "[]");
}

TEST_F(WindowRoad, TheLanguageListAnswersTheArrowKeysAndThePageStaysWhereItIs) {
    serve_one_theme();
    auto& driver = start_app();
    go(kSettings, "Settings");
    auto window = window_of(app_pid());
    window.click(area_of(driver, "[data-action=language]").centre());
    ASSERT_TRUE(t::eventually([&] { return focus_of(driver).name == "en-US"; }))
        << "the open list did not take the focus to the current language: "
        << focus_of(driver).what;
    // Every scroll offset of the page, the list's own included.
    const std::string offsets =
        "return [document.scrollingElement, ...document.querySelectorAll('*')]"
        ".map(e => e.scrollTop + ',' + e.scrollLeft).join(' ')";
    const auto before = driver.execute(offsets);
    ASSERT_TRUE(driver
                    .execute("const b = document.querySelector('[data-settings-body]');"
                             "return b.scrollHeight > b.clientHeight")
                    .as_bool())
        << "the Settings page does not scroll at this size, so the keys could not scroll it";

    const std::pair<const char*, std::pair<const char*, const char*>> steps[] = {
        {"Down", {"ja-JP", "設定"}},
        {"Down", {"ko-KR", "설정"}},
        {"Up", {"ja-JP", "設定"}},
        {"Up", {"en-US", "Settings"}},
    };
    for (const auto& [key, expected] : steps) {
        const auto& [locale, heading] = expected;
        window.press_key(key);
        Focus now;
        ASSERT_TRUE(t::eventually([&] {
            now = focus_of(driver);
            return now.name == locale;
        })) << key
            << " moved the focus to " << now.what << " instead of " << locale;
        EXPECT_TRUE(driver.wait_for(
            "document.querySelector('h1')?.textContent === " + js_text(heading) +
            " && Array.from(document.querySelectorAll('[role=option][aria-selected=true]'))"
            ".map(o => o.dataset.locale).join() === " +
            js_text(locale)))
            << key << " did not choose " << locale;
        EXPECT_TRUE(t::eventually([&] { return (now = focus_of(driver)).ring; }))
            << "no focus ring on " << now.what;
        EXPECT_EQ(driver.execute(offsets), before) << key << " scrolled the page";
        shot(std::string("settings-language-") + key + "-" + locale);
    }

    // Enter picks the language, closes the list and gives the focus back to its trigger.
    window.press_key("Return");
    EXPECT_TRUE(t::eventually([&] { return focus_of(driver).name == "language"; }))
        << focus_of(driver).what;
    EXPECT_TRUE(driver.wait_for("document.querySelector('[role=listbox]') === null"));
    EXPECT_EQ(driver.execute("return document.querySelector('h1').textContent"), "Settings");
}

TEST_F(WindowRoad, TheAppearanceAndLanguageSurviveARestartOfTheApp) {
    serve_one_theme();
    // A view under the driver keeps its local storage in a session of the driver's that
    // ends with it, so the driven start only measures the road; the preferences are chosen
    // by pointer in a plain start and read back by a second one.
    SettingsLook look;
    {
        auto& driver = start_app();
        auto window = window_of(app_pid());
        window.park_pointer();
        const auto area = [&](const std::string& selector) { return area_of(driver, selector); };
        const int start = static_cast<int>(
            driver
                .execute("return Array.from(document.querySelectorAll('nav button'))"
                         ".findIndex(b => b.getAttribute('aria-current') === 'page')")
                .to_number<double>());
        ASSERT_GE(start, 0) << "no page is current at start";
        look.nav = area("nav");
        look.start_entry = area(nav(static_cast<Nav>(start)));
        look.settings_entry = area(nav(kSettings));
        look.start_nav = settled(window, look.nav);

        go(kSettings, "Settings");
        look.heading = area("h1");
        look.dark = area("[data-appearance=dark]");
        look.language = area("[data-action=language]");
        look.settings_heading = settled(window, look.heading);

        driver.click("[data-appearance=dark]");
        ASSERT_TRUE(driver.wait_for("document.documentElement.classList.contains('dark')"));
        look.dark_heading = settled(window, look.heading);

        driver.click("[data-action=language]");
        ASSERT_TRUE(driver.wait_for("document.querySelector('[role=option][data-locale=de-DE]')"));
        look.german = area("[role=option][data-locale=de-DE]");
        look.open_menu = settled(window, look.german);

        driver.click("[role=option][data-locale=de-DE]");
        ASSERT_TRUE(
            driver.wait_for("document.querySelector('h1')?.textContent === 'Einstellungen'"));
        look.german_heading = settled(window, look.heading);
        driver.click(nav(static_cast<Nav>(start)));
        ASSERT_TRUE(driver.wait_for("document.querySelector('" + nav(static_cast<Nav>(start)) +
                                    "')?.getAttribute('aria-current') === 'page'"));
        look.dark_german_nav = settled(window, look.nav);
        ASSERT_TRUE(
            driver.wait_for("Array.from(document.querySelectorAll('article img'))"
                            ".every(i => i.complete && i.naturalWidth > 0)"));
        look.page = area("body");
        look.dark_german_page = settled(window, look.page);
        stop_app();
    }
    ASSERT_GT(look.dark_german_nav.difference(look.start_nav), 0.05)
        << "the dark German sidebar should not look like the light English one";

    double closest = 1.0;
    start_plain_app();
    {
        auto window = window_of(plain_pid_);
        window.park_pointer();
        ASSERT_TRUE(looks_like(window, look.nav, look.start_nav, closest))
            << "the first start does not show the light English sidebar; closest " << closest;
        const std::pair<e2e::Area, const e2e::Pixels*> steps[] = {
            {look.settings_entry, &look.settings_heading},
            {look.dark, &look.dark_heading},
            {look.language, &look.open_menu},
            {look.german, &look.german_heading},
            {look.start_entry, &look.dark_german_nav},
        };
        const e2e::Area shown[] = {look.heading, look.heading, look.german, look.heading, look.nav};
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            window.click(steps[i].first.centre());
            window.park_pointer();
            ASSERT_TRUE(looks_like(window, shown[i], *steps[i].second, closest))
                << "step " << i << " by pointer did not show what the driven start showed; "
                << "closest " << closest;
        }
        shot("library-dark-de-by-pointer");
        close_plain_app(window);
    }

    start_plain_app();
    {
        auto window = window_of(plain_pid_);
        window.park_pointer();
        EXPECT_TRUE(looks_like(window, look.nav, look.dark_german_nav, closest))
            << "after a restart the sidebar is not dark and German; closest " << closest;
        EXPECT_TRUE(looks_like(window, look.page, look.dark_german_page, closest))
            << "after a restart the start page does not look as before; closest " << closest;
        shot("library-dark-de-restarted");
        close_plain_app(window);
    }
}

}  // namespace
