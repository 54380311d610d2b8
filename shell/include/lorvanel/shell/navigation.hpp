#pragma once
// Where the page may go. The window only ever shows the app origin; links that ask for a
// new window, or are clicked with Ctrl or Shift, go to the system's handler when their
// scheme is http, https, mailto or tel, and are dropped otherwise.

#include <string_view>

namespace lorvanel::shell {

enum class NavigationVerdict {
    Allow,           ///< load it in the window
    Refuse,          ///< drop it
    OpenExternally,  ///< drop it and hand the URL to the system's handler
};

struct NavigationRequest {
    std::string_view uri;
    /// The page asked for a new window (target=_blank, window.open).
    bool new_window = false;
    /// The link was activated with Ctrl or Shift held.
    bool ctrl_or_shift = false;
};

NavigationVerdict navigation_verdict(const NavigationRequest& request);

/// True for http, https, mailto and tel URLs (scheme compared case-insensitively).
bool opens_in_system_handler(std::string_view uri);

}  // namespace lorvanel::shell
