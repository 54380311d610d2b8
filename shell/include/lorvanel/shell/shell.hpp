#pragma once
// The application's one window: a GTK 4 window whose whole content is a WebKitGTK webview
// showing the front end from the `lrv://localhost/` scheme, with the window buttons drawn
// over the page at the top left (no title bar). The page reaches the native side only
// through the bridge (bridge.hpp); navigation is limited as navigation.hpp says.
//
// Everything here runs on the thread that created the shell (the main thread), except
// the application handle, which any thread may use.
//
//     auto shell = Shell::create(std::move(options));   // fails when there is no display
//     if (!shell) { std::cerr << shell.error() << '\n'; return 1; }
//     (*shell)->run();                                   // until the window is closed

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/commands.hpp"
#include "lorvanel/core/result.hpp"
#include "lorvanel/shell/assets.hpp"
#include "lorvanel/shell/bridge.hpp"

namespace lorvanel::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Lorvanel";
    int width = 1180;
    int height = 760;
    int min_width = 900;
    int min_height = 600;
    /// Inset of the window buttons from the window's top-left corner.
    int controls_inset_x = 16;
    int controls_inset_y = 20;
    /// The page the window opens.
    std::string url = std::string(kAppIndexUrl);
    /// The window's icon, looked up by name in the icon theme; the name the desktop entry
    /// gives as its icon.
    std::string icon_name = std::string(app::kAppIdentifier);
};

/// `invoke_handler`'s shape: starts a command and answers true, or false for an unknown name.
using CommandHandler = std::function<bool(std::shared_ptr<app::AppHandle> app, std::string name,
                                          std::string args_json, app::ReplyChannel reply)>;

/// Control of the window by a WebDriver session (WebKitWebDriver), which reports the
/// application as the window's title and this version.
struct AutomationOptions {
    std::string version;
};

struct ShellOptions {
    WindowConfig window;
    /// Registers the window as the GtkApplication of this id on the session bus, where
    /// there is one, so that another start's `activate_running_instance` presents it. When
    /// the id is registered there by another process already, `create` asks that one to
    /// present its window and fails. None registers nothing (tests).
    std::optional<std::string> application_id;
    /// Set only when the driver started the process; none never allows automation.
    std::optional<AutomationOptions> automation;
    /// Served under lrv://localhost/; the bytes must outlive the shell.
    AssetTable assets;
    /// The webview's persistent data (local storage) and its cache; created when missing.
    std::filesystem::path website_data_dir;
    std::filesystem::path website_cache_dir;
    /// What the handle answers for `resource_dir`; none fails with "unknown path".
    std::optional<std::filesystem::path> resource_dir;
    /// A folder of icon themes (hicolor/<size>/apps/<icon>.png), searched for the window's
    /// icon after the display's own icon theme folders.
    std::optional<std::filesystem::path> icon_theme_dir;
    /// The application's commands; unset rejects every name.
    CommandHandler invoke;
    /// Runs once on the main thread when the window exists, before it is shown.
    std::function<void(std::shared_ptr<app::AppHandle>)> setup;
};

/// Connects to the display once per process; fails with one line saying that there is none.
/// The program's name is the application identifier, so that the window's class (X11) and
/// application id (Wayland) match the desktop entry "com.lorvanel.lrv.desktop".
Result<void> open_display();

/// Asks the process that holds `application_id` on the session bus to present its window
/// (GApplication's activation, with the launcher's startup notification id or activation
/// token, so that the desktop lets it take the focus). Answers that process's pid once it
/// has been activated; none when there is no session bus, nobody holds the id there (no
/// service is started for it) or the activation failed. Needs no display.
std::optional<pid_t> activate_running_instance(std::string_view application_id);

class Shell {
  public:
    /// Opens the display when needed and builds the window (not yet shown).
    static Result<std::unique_ptr<Shell>> create(ShellOptions options);
    /// Closes the window; the handle stays valid and then reaches no window.
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// The application handle of this window. Any thread.
    std::shared_ptr<app::AppHandle> handle() const;

    /// Runs the setup hook (first call only), shows the window and loads the page.
    void show();
    /// `show`, then the main loop until the window is closed or `quit` is called.
    void run();
    /// Ends `run`.
    void quit();

    struct Impl;
    Impl& impl() const { return *impl_; }

  private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lorvanel::shell
