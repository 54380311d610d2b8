#pragma once
// The script bridge between the page and the native side, apart from any webview.
//
// The page sees `window.__LRV__` (installed by `bridge_script()` at document start, in the
// top frame of pages from the app origin only):
//     __LRV__.core.invoke(cmd, args)            → Promise of the command's value
//     __LRV__.window.getCurrent().startDragging() / .toggleMaximize()  → Promise
//     __LRV__.event.listen(name, handler)       → Promise of an unlisten function;
//                                                 handler({event, payload})
// Each call posts {"cmd": name, "args": {...}} as JSON text to the message handler
// `kBridgeHandlerName`; the native side always answers with the envelope {"ok": value} or
// {"err": "text"}, and the promise resolves with the value or rejects with the bare text.
// Only the twelve commands and the two window calls are accepted.

#include <functional>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::shell {

inline constexpr std::string_view kBridgeHandlerName = "lrv";
/// The scheme and origin every page of the application comes from.
inline constexpr std::string_view kAppScheme = "lrv";
inline constexpr std::string_view kAppOrigin = "lrv://localhost";
inline constexpr std::string_view kAppIndexUrl = "lrv://localhost/index.html";
/// The wire names of the window calls.
inline constexpr std::string_view kStartDraggingCommand = "window.startDragging";
inline constexpr std::string_view kToggleMaximizeCommand = "window.toggleMaximize";

/// The page script that defines `window.__LRV__`.
std::string_view bridge_script();

/// True when `uri` is a page of the app origin: "lrv://localhost" followed by nothing, or
/// by "/", "?" or "#" (the scheme compared case-insensitively).
bool is_app_origin(std::string_view uri);

/// {"ok": value} around a JSON value text.
std::string ok_envelope(std::string_view value_json);
/// {"err": text}.
std::string err_envelope(std::string_view text);

/// The script that hands one event to the page's listeners; fails when the payload is not
/// JSON text.
Result<std::string> event_script(std::string_view event, std::string_view payload_json);

/// The window's own calls, run on the main thread.
struct WindowCalls {
    std::function<Result<void>()> start_dragging;
    std::function<Result<void>()> toggle_maximize;
};

/// Starts a command and answers true, or answers false for a name it does not know. The
/// reply may come on any thread, once.
using CommandInvoker = std::function<bool(std::string name, std::string args_json,
                                          std::function<void(Result<std::string>)> reply)>;
/// Runs a function on the main thread.
using MainThreadDispatcher = std::function<void(std::function<void()>)>;

class Bridge {
  public:
    Bridge(CommandInvoker invoke, WindowCalls window, MainThreadDispatcher to_main);

    /// Handles one message posted by the page showing `page_uri`. `reply` receives the
    /// envelope once, on the main thread. Called on the main thread.
    void handle(std::string_view page_uri, std::string_view message,
                std::function<void(std::string envelope)> reply) const;

  private:
    CommandInvoker invoke_;
    WindowCalls window_;
    MainThreadDispatcher to_main_;
};

}  // namespace lorvanel::shell
