// The real window under a private X server: page, bridge, events, navigation, snapshot,
// sizes, and local storage across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lorvanel/core/runtime.hpp"
#include "lorvanel/shell/assets.hpp"
#include "lorvanel/shell/native.hpp"
#include "support/environment.hpp"
#include "support/patience.hpp"
#include "support/window.hpp"
#include "support/xvfb.hpp"

namespace lorvanel::shell {
namespace {

using app::testing::read_file;
using app::testing::TempHome;
using app::testing::write_file;
using namespace testing;

// Each test gets its own TempHome, a PATH whose first entry holds a fake xdg-open, and an invoke
// handler that answers two commands. The shared X server is started before any window is made.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first call starts the one Xvfb and points DISPLAY at it. Later tests reuse that
        // server.
        shared_xvfb();
        auto bin = home_.path() / "bin";
        // The fake xdg-open appends its argument, one per line, to xdg-open.log. Tests read that
        // file back to see which links were handed to the system.
        write_file(bin / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_file().string() + "\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        // bin goes first so the fake xdg-open is found before any other. Holding the variable in
        // an optional lets it be set here, after home_ exists.
        path_.emplace("PATH", bin.string() + ":" +
                                  std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    }

    std::filesystem::path opened_file() const { return home_.path() / "xdg-open.log"; }
    std::string opened() const { return read_file(opened_file()); }

    ShellOptions options() {
        ShellOptions options;
        options.assets = assets_;
        options.website_data_dir = home_.path() / "webview";
        options.website_cache_dir = home_.path() / "webview-cache";
        options.resource_dir = home_.path() / "resources";
        // Only cdp_status and delete_theme are claimed. Any other name returns false, and the
        // bridge test then sees it as a not-found error.
        options.invoke = [this](std::shared_ptr<app::AppHandle>, std::string name, std::string args,
                                app::ReplyChannel reply) {
            if (name != "cdp_status" && name != "delete_theme") return false;
            // Records each claimed call as its name plus argument text, for example "cdp_status
            // {}", so the bridge test can check both order and payload.
            invoked_.push_back(name + " " + args);
            // Answered from another thread, as the runtime does.
            std::thread([name, reply = std::move(reply)] {
                if (name == "delete_theme") {
                    // delete_theme always fails with this text, which the page must receive as a
                    // bare string error.
                    reply(fail("theme not found: nocturne"));
                } else {
                    reply(std::string(
                        R"({"connected":false,"port":9335,"targetCount":0,"targets":[],)"
                        R"("message":"Starting CDP monitor…"})"));
                }
            }).detach();
            return true;
        };
        return options;
    }

    // Creates and shows the window, then waits for its page to load. On a creation error it
    // records a failure and returns null, so callers ASSERT_TRUE on the result.
    std::unique_ptr<Shell> open(ShellOptions opts) {
        auto shell = Shell::create(std::move(opts));
        if (!shell) ADD_FAILURE() << shell.error();
        if (!shell) return nullptr;
        (*shell)->show();
        EXPECT_TRUE(wait_for_page(native_webview(**shell)));
        return std::move(*shell);
    }

    // Runs the script in the page and returns its result as JSON text: a string comes back quoted,
    // as in "\"shell-test\"". A failed evaluation records a failure and yields "".
    std::string eval(Shell& shell, const std::string& script) {
        auto value = evaluate(native_webview(shell), script);
        EXPECT_TRUE(value) << value.error();
        return value.value_or("");
    }

    TempHome home_;
    std::optional<app::testing::ScopedEnv> path_;
    // The fixture pages that every window serves, read from the fixture folder each time a test's
    // fixture is made.
    AssetTable assets_ = AssetTable::read_folder(LORVANEL_SHELL_FIXTURES "/pages").value();
    // Names and argument texts of the commands the handler accepted, in the order they came in.
    std::vector<std::string> invoked_;
};

TEST_F(WindowTest, LoadsThePageFromTheScheme) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto* view = native_webview(*shell);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lrv://localhost/index.html");
    EXPECT_EQ(eval(*shell, "return document.body.dataset.fixture;"), "\"shell-test\"");
    // The module script may run after the load has finished, so its flag is polled rather than
    // read once.
    EXPECT_TRUE(pump_until(
        [&] { return eval(*shell, "return window.fixtureModuleRan === true;") == "true"; }));
    EXPECT_EQ(eval(*shell, "return getComputedStyle(document.body).backgroundColor;"),
              "\"rgb(47, 107, 58)\"");
}

TEST_F(WindowTest, ServesTypesAndAnswersUnknownPathsWithThePage) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    // Fetches each path from inside the page and records four things: the status, the content
    // type, the content-security-policy header, and whether the body is the index page.
    const std::string probe = R"(
        const paths = ["/assets/app.js", "/assets/style.css", "/assets/logo.svg", "/assets/font.woff2",
                       "/assets/icon.png", "/index.html", "/no/such/page", "/assets/missing.js"];
        const out = {};
        for (const path of paths) {
          const response = await fetch(path);
          const text = await response.text();
          out[path] = [response.status, response.headers.get("content-type"),
                       response.headers.get("content-security-policy"), text.includes('data-fixture="shell-test"')];
        }
        return out;)";
    // Every path answers 200. Known assets get a type from their extension. Any unknown path, even
    // under /assets, gets the index page as text/html. No response carries a
    // content-security-policy header.
    EXPECT_EQ(eval(*shell, probe), R"({"/assets/app.js":[200,"text/javascript",null,false],)"
                                   R"("/assets/style.css":[200,"text/css",null,false],)"
                                   R"("/assets/logo.svg":[200,"image/svg+xml",null,false],)"
                                   R"("/assets/font.woff2":[200,"font/woff2",null,false],)"
                                   R"("/assets/icon.png":[200,"image/png",null,false],)"
                                   R"("/index.html":[200,"text/html",null,true],)"
                                   R"("/no/such/page":[200,"text/html",null,true],)"
                                   R"("/assets/missing.js":[200,"text/html",null,true]})");

    // A deep link loads the page itself.
    auto* view = native_webview(*shell);
    // A deep path with no asset behind it must still render the fixture page.
    webkit_web_view_load_uri(view, "lrv://localhost/library/theme/nocturne");
    ASSERT_TRUE(wait_for_page(view, "lrv://localhost/library/"));
    EXPECT_EQ(eval(*shell, "return document.body.dataset.fixture;"), "\"shell-test\"");
}

TEST_F(WindowTest, TheBridgeAnswersWithValuesAndBareErrorTexts) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    // The answer reaches the page as a parsed value. eval serialises it again, so the text matches
    // the handler's JSON exactly.
    EXPECT_EQ(
        eval(*shell, "return await window.__LRV__.core.invoke('cdp_status', {});"),
        R"({"connected":false,"port":9335,"targetCount":0,"targets":[],"message":"Starting CDP monitor…"})");
    EXPECT_EQ(eval(*shell, R"(
        try { await __LRV__.core.invoke('delete_theme', {theme_id: 'nocturne'}); return 'resolved'; }
        catch (error) { return error; })"),
              "\"theme not found: nocturne\"");
    // A command the handler does not claim rejects with a text naming it. It never reaches
    // invoked_, as the next check shows.
    EXPECT_EQ(eval(*shell, R"(
        try { await __LRV__.core.invoke('plugin:opener|open_url', {url: 'https://example.com'}); return 'resolved'; }
        catch (error) { return error; })"),
              "\"Command plugin:opener|open_url not found\"");
    // Only the two claimed calls were recorded, and argument objects arrive as compact JSON text.
    EXPECT_THAT(invoked_,
                ::testing::ElementsAre("cdp_status {}", R"(delete_theme {"theme_id":"nocturne"})"));

    // The page cannot replace the bridge.
    EXPECT_EQ(eval(*shell, R"(
        window.__LRV__ = null;
        try { __LRV__.core.invoke = () => 1; } catch (e) {}
        return typeof window.__LRV__.core.invoke === 'function' && Object.isFrozen(window.__LRV__);)"),
              "true");
}

TEST_F(WindowTest, WindowCallsAnswerThroughTheBridge) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    // No pointer press is on the window, so a drag request is rejected with this text.
    EXPECT_EQ(eval(*shell, R"(
        try { await __LRV__.window.getCurrent().startDragging(); return 'dragging'; }
        catch (error) { return error; })"),
              "\"no pointer press to drag the window from\"");
    // toggleMaximize resolves with null when it succeeds.
    EXPECT_EQ(eval(*shell, "return await __LRV__.window.getCurrent().toggleMaximize();"), "null");

    // A drag asked for once the press is over (a click, or a bridge slower than the hand)
    // starts no move.
    ASSERT_TRUE(click_element(native_webview(*shell), "heading"));
    // After the click the press is over, so the same request is rejected again.
    EXPECT_EQ(eval(*shell, R"(
        try { await __LRV__.window.getCurrent().startDragging(); return 'dragging'; }
        catch (error) { return error; })"),
              "\"no pointer press to drag the window from\"");
}

TEST_F(WindowTest, EventsFromAnyThreadReachListeners) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    // Registers two listeners and keeps the first one's unlisten function so it can be removed
    // later.
    eval(*shell, R"(
        window.received = [];
        const unlisten = await __LRV__.event.listen('cdp-status', (e) => received.push([e.event, e.payload]));
        await __LRV__.event.listen('other', (e) => received.push(['other']));
        window.stopListening = unlisten;
        return null;)");
    auto handle = shell->handle();
    // emit is called from a thread other than the main loop. It reports true for a JSON payload
    // and false for text that is not JSON.
    std::thread([handle] {
        EXPECT_TRUE(handle->emit("cdp-status", R"({"connected":true,"port":9444})"));
        EXPECT_FALSE(handle->emit("cdp-status", "not json"));
    }).join();
    // Exactly one event arrives, because the payload that was not JSON was refused.
    ASSERT_TRUE(pump_until([&] { return eval(*shell, "return received.length;") == "1"; }));
    EXPECT_EQ(eval(*shell, "return received;"),
              R"([["cdp-status",{"connected":true,"port":9444}]])");

    // After unlistening, emit still accepts a cdp-status event, but nothing records it, so the
    // count rises only through the other event.
    eval(*shell, "stopListening(); return null;");
    ASSERT_TRUE(handle->emit("cdp-status", "1"));
    ASSERT_TRUE(handle->emit("other", "2"));
    ASSERT_TRUE(pump_until([&] { return eval(*shell, "return received.length;") == "2"; }));
    EXPECT_EQ(eval(*shell, "return received[1];"), R"(["other"])");
}

// The answers of window calls made by tasks on the runtime, as the commands make them.
class RuntimeWindowCalls {
  public:
    // Runs one set_main_background call as a runtime task. The task holds its own shared_ptr to
    // the answers, so they outlive both the task and this wrapper.
    void start(std::shared_ptr<app::AppHandle> handle, app::Rgba colour) {
        core::spawn(call(std::move(handle), colour, answers_), "lorvanel_shell_test");
    }
    // Copies the answers under the lock, because tasks append to them from runtime threads.
    std::vector<std::string> answers() const {
        std::lock_guard lock(answers_->mutex);
        return answers_->texts;
    }
    /// Calls that have got as far as awaiting their answer.
    std::size_t waiting() const { return answers_->waiting; }

  private:
    // State shared by every task started from one RuntimeWindowCalls: the answer texts under the
    // mutex, and an atomic count of tasks that have reached their await.
    struct Answers {
        mutable std::mutex mutex;
        std::vector<std::string> texts;
        std::atomic<std::size_t> waiting = 0;
    };
    static boost::asio::awaitable<void> call(std::shared_ptr<app::AppHandle> handle,
                                             app::Rgba colour, std::shared_ptr<Answers> answers) {
        // The call is made, and waiting is raised, before the co_await. A count of N therefore
        // means N calls are already pending with the window.
        auto setting = handle->set_main_background(colour);
        ++answers->waiting;
        auto set = co_await std::move(setting);
        std::lock_guard lock(answers->mutex);
        // Maps the result to text: "set" when the window applied it, "no window" when it answered
        // false, or "error " followed by the failure text.
        answers->texts.push_back(set ? (*set ? "set" : "no window") : "error " + set.error());
    }
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

TEST_F(WindowTest, WindowCallsOfTasksHoldNoRuntimeThreadWhileTheMainLoopIsBusy) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto handle = shell->handle();
    EXPECT_EQ(handle->resource_dir().value_or(""), home_.path() / "resources");

    // More calls than the runtime has threads, while this thread (the main loop's) is busy
    // elsewhere: the runtime still runs other work, and every call is answered once the
    // main loop runs again.
    RuntimeWindowCalls calls;
    // Two more tasks than worker threads. If each pending call held a runtime thread, no thread
    // would be left for the block_on below.
    const auto count = core::runtime_worker_threads() + 2;
    for (std::size_t i = 0; i < count; ++i) calls.start(handle, {20, 30, 40, 255});
    auto other_work = []() -> boost::asio::awaitable<int> { co_return 7; };
    // This must complete while every call is still waiting for the main loop, which only runs
    // again inside pump_until.
    EXPECT_EQ(core::block_on(other_work()), 7);
    ASSERT_TRUE(pump_until([&] { return calls.answers().size() == count; }));
    EXPECT_EQ(calls.answers(), std::vector<std::string>(count, "set"));
    GdkRGBA colour;
    // The colour 20,30,40 reaches the view as fractions of 255; for example, red 20/255 is about
    // 0.0784.
    webkit_web_view_get_background_color(native_webview(*shell), &colour);
    EXPECT_NEAR(colour.red, 20 / 255.0, 1e-3);
    EXPECT_NEAR(colour.blue, 40 / 255.0, 1e-3);

    // From the main thread itself, at once; from any other it is refused.
    EXPECT_EQ(handle->set_main_background_on_main_thread({20, 30, 40, 255}), true);
    // Off the main thread the call returns this error rather than true or false.
    std::thread([&] {
        EXPECT_EQ(handle->set_main_background_on_main_thread({20, 30, 40, 255}),
                  Result<bool>(fail("set_main_background_on_main_thread called off the main "
                                    "thread")));
    }).join();

    // Calls still queued when the window goes are answered without it, and so are later
    // ones, though the main loop never runs again.
    RuntimeWindowCalls late;
    for (std::size_t i = 0; i < 3; ++i) late.start(handle, {0, 0, 0, 255});
    // Waits until all three calls are pending, so that the window is destroyed while they wait.
    ASSERT_TRUE(lorvanel::testing::eventually([&] { return late.waiting() == 3; }));
    shell.reset();
    // A call made after the window is gone must also be answered, with no main loop left to run
    // it.
    late.start(handle, {0, 0, 0, 255});
    EXPECT_TRUE(lorvanel::testing::eventually([&] { return late.answers().size() == 4; }));
    EXPECT_EQ(late.answers(), std::vector<std::string>(4, "no window"));
    // With no window, the main-thread call answers false rather than failing.
    EXPECT_EQ(handle->set_main_background_on_main_thread({0, 0, 0, 255}), false);
    EXPECT_TRUE(handle->emit("cdp-status", "{}")) << "emitting without a page does nothing";
}

TEST_F(WindowTest, WindowButtonsTurnLightOnADarkAppearance) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto handle = shell->handle();
    // Pixels brighter than the page behind the buttons, in their corner.
    auto light_pixels = [&] {
        auto screen = capture_window(native_window(*shell));
        // A window that cannot be captured yet counts as zero light pixels.
        if (!screen) return std::size_t{0};
        std::size_t light = 0;
        for (int y = 24; y < 46; ++y) {
            for (int x = 20; x < 125; ++x) {
                const auto* p =
                    &screen->rgba[(static_cast<std::size_t>(y) * screen->width + x) * 4];
                light += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] > 190;
            }
        }
        return light;
    };
    // The light colour should give dark glyphs. The capture wait and the 300 ms pause let a frame
    // be drawn before counting.
    ASSERT_EQ(handle->set_main_background_on_main_thread({248, 250, 246, 255}), true);
    ASSERT_TRUE(pump_until([&] { return capture_window(native_window(*shell)).has_value(); }));
    pump_for(std::chrono::milliseconds(300));
    EXPECT_LT(light_pixels(), 10u) << "dark glyphs on a light appearance";

    ASSERT_EQ(handle->set_main_background_on_main_thread({28, 33, 32, 255}), true);
    // After the switch to a dark colour, the count must climb above 30 as the buttons redraw.
    EXPECT_TRUE(pump_until([&] { return light_pixels() > 30; })) << "light glyphs on a dark one";
}

TEST_F(WindowTest, TheIconThemeFolderGivesTheWindowItsIcon) {
    const auto icons = home_.path() / "icons";
    const auto apps = icons / "hicolor" / "32x32" / "apps";
    std::filesystem::create_directories(apps);
    // A 32x32 RGBA image filled with one colour, saved under hicolor/32x32/apps with the icon name
    // the window uses.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(image, 0x2f6f5eff);
    ASSERT_TRUE(
        gdk_pixbuf_save(image, (apps / "com.lorvanel.lrv.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(image);
    auto opts = options();
    // Points the shell at the temporary theme folder. The check below asks the display's icon
    // theme whether the window's icon name resolves.
    opts.icon_theme_dir = icons;
    auto shell = open(std::move(opts));
    ASSERT_TRUE(shell);
    auto* window = native_window(*shell);
    auto* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, gtk_window_get_icon_name(window)));
}

TEST_F(WindowTest, SizesAndNoTitleBar) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto* window = native_window(*shell);
    // Waits for the window's first layout, since its width is 0 until then.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_width(GTK_WIDGET(window)) > 0; }));
    int min_width = 0, min_height = 0;
    // The size request carries the minimum, 900x600, which is separate from the 1180x760 starting
    // size checked below.
    gtk_widget_get_size_request(GTK_WIDGET(window), &min_width, &min_height);
    EXPECT_EQ(min_width, 900);
    EXPECT_EQ(min_height, 600);
    EXPECT_STREQ(gtk_window_get_title(window), "Lorvanel");
    // The desktop entry's icon, and its StartupWMClass for both halves of the class.
    EXPECT_STREQ(gtk_window_get_icon_name(window), "com.lorvanel.lrv");
    EXPECT_EQ(window_class(window),
              (std::pair<std::string, std::string>{"com.lorvanel.lrv", "com.lorvanel.lrv"}));
    // The page fills the whole window: there is no title bar above it.
    EXPECT_EQ(eval(*shell, "return [innerWidth, innerHeight];"), "[1180,760]");
    // The web view fills the whole 1180x760, the same as the page's inner size, so nothing sits
    // above it.
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(native_webview(*shell))), 1180);
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(native_webview(*shell))), 760);

    // The window manager is asked to keep the window at least that large.
    std::optional<std::pair<int, int>> hint;
    // The hint is read back from the X window. It can appear after the window is shown, so it is
    // polled.
    ASSERT_TRUE(pump_until([&] { return (hint = minimum_size_hint(window)).has_value(); }));
    EXPECT_EQ(*hint, (std::pair{900, 600}));
}

TEST_F(WindowTest, SnapshotShowsThePage) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto out = std::filesystem::path(LORVANEL_SHELL_OUTPUT_DIR);
    std::filesystem::create_directories(out);
    std::optional<Picture> picture;
    // The first frame may still be blank right after the load; wait for a painted one.
    ASSERT_TRUE(pump_until([&] {
        // snapshot renders the web view to a PNG. More than 8 distinct colours is taken to mean a
        // painted frame rather than a blank one.
        picture = snapshot(native_webview(*shell), out / "webview-snapshot.png");
        return picture && picture->distinct_colours() > 8;
    }));
    EXPECT_EQ(picture->width, 1180);
    EXPECT_EQ(picture->height, 760);
    // What the X server shows: the page, with the window buttons drawn over it.
    std::optional<Picture> screen;
    ASSERT_TRUE(pump_until([&] {
        // capture_window reads what the X server shows, so the image includes the window buttons
        // drawn over the page.
        screen = capture_window(native_window(*shell), out / "window.png");
        return screen && screen->distinct_colours() > 8;
    }));
    EXPECT_EQ(screen->width, 1180);
    EXPECT_EQ(screen->height, 760);
    // The page's own background reaches the window's top edge (no title bar).
    auto at = [&](int x, int y) {
        const auto* p = &screen->rgba[(static_cast<std::size_t>(y) * screen->width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Row 0 already holds the page colour, so the page begins at the top edge. Row 700 checks the
    // same colour near the bottom.
    EXPECT_EQ(at(600, 0), (std::array<int, 3>{47, 107, 58}));
    EXPECT_EQ(at(600, 700), (std::array<int, 3>{47, 107, 58}));
}

TEST_F(WindowTest, NavigationAwayIsRefusedAndModifiedLinksOpenOutside) {
    auto shell = open(options());
    ASSERT_TRUE(shell);
    auto* view = native_webview(*shell);
    auto click = [&](const std::string& id, Modifiers modifiers) {
        ASSERT_TRUE(click_element(view, id, modifiers)) << id;
        // Every click ends with a bridge round trip, so that its navigation was decided
        // before the next one starts.
        eval(*shell, "return await __LRV__.core.invoke('cdp_status', {});");
    };

    // Refused: a plain navigation, a plain click on an outside link, modified clicks on
    // links the system handler is not for.
    eval(*shell, "location.href = 'https://example.invalid/plain'; return null;");
    // For every refused click, the URI must stay at index.html and nothing may be written to
    // xdg-open.log, as the final checks confirm.
    click("https-link", {});
    click("file-link", {.ctrl = true});
    click("data-link", {});
    // Opened outside: Ctrl and Shift clicks, and a link that asks for a new window.
    click("https-link", {.ctrl = true});
    click("mailto-link", {.shift = true});
    click("blank-link", {});
    // Waits for the last opened link. The extra 300 ms gives any link that was wrongly opened time
    // to show up before the log is compared.
    ASSERT_TRUE(pump_until([&] { return opened().find("blank") != std::string::npos; }))
        << opened();
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opened(),
              "https://example.invalid/ctrl\n"
              "mailto:someone@example.invalid\n"
              "https://example.invalid/blank\n");
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lrv://localhost/index.html");
    EXPECT_EQ(eval(*shell, "return location.href;"), "\"lrv://localhost/index.html\"");
}

TEST_F(WindowTest, LocalStorageSurvivesARestartOfTheWindow) {
    {
        auto shell = open(options());
        ASSERT_TRUE(shell);
        // Writes two keys in the first window, which is destroyed when this block ends.
        eval(*shell,
             "localStorage.setItem('lvn-theme', 'dark'); localStorage.setItem('lvn-locale', 'fr'); "
             "return null;");
    }
    // The storage reaches the disk once the first window's session is gone.
    auto shell = open(options());
    ASSERT_TRUE(shell);
    // The second window, opened over the same website data folder, must read both values back.
    EXPECT_EQ(
        eval(*shell,
             "return [localStorage.getItem('lvn-theme'), localStorage.getItem('lvn-locale')];"),
        R"(["dark","fr"])");
}

}  // namespace
}  // namespace lorvanel::shell
