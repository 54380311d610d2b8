#pragma once
// Driving a real shell window from a test: main-loop pumping with conditions, scripts
// evaluated in the page, snapshots.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lorvanel/core/result.hpp"
#include "lorvanel/shell/shell.hpp"

namespace lorvanel::shell::testing {

/// Generous: the limit only stops a hung test, a busy machine must never reach it.
inline constexpr std::chrono::seconds kWaitLimit{90};

/// Runs the main loop until `done` answers true (checked after every iteration); false
/// when `limit` passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

/// Runs the main loop for about `duration` (for tests that show that something does not
/// happen, after a condition proved that the loop got that far).
void pump_for(std::chrono::milliseconds duration);

/// Evaluates `script` in the page (an async function body: `return await …` works) and
/// answers the result as JSON text, or the exception's text.
Result<std::string> evaluate(WebKitWebView* view, const std::string& script);

/// Waits until the page has loaded (`document.readyState` is "complete" at `uri_prefix`).
bool wait_for_page(WebKitWebView* view, const std::string& uri_prefix = "lrv://localhost/");

/// The visible part of the page as pixels, or none.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    /// How many distinct colours the picture holds (capped at 4096).
    std::size_t distinct_colours() const;
};
std::optional<Picture> snapshot(WebKitWebView* view, const std::filesystem::path& save_png = {});

/// The window as the X server shows it (window buttons over the page), also saved as PNG
/// when `save_png` is given.
std::optional<Picture> capture_window(GtkWindow* window,
                                      const std::filesystem::path& save_png = {});

/// The minimum size the window asks the window manager for (WM_NORMAL_HINTS).
std::optional<std::pair<int, int>> minimum_size_hint(GtkWindow* window);

/// The window's WM_CLASS as the X server holds it: instance name, then class.
std::optional<std::pair<std::string, std::string>> window_class(GtkWindow* window);

/// Clicks the middle of the element with `id` through the X server (XTest), as a user
/// would, holding Ctrl and/or Shift. Answers false when the element or window cannot be
/// found.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
};
bool click_element(WebKitWebView* view, const std::string& id, Modifiers modifiers = {});

}  // namespace lorvanel::shell::testing
