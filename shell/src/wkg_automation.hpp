#pragma once
// WebDriver control of the window (WebKitWebDriver's automation session). Only set up when
// the process was started for it: a normal start never allows automation.

#include <webkit/webkit.h>

#include <string>

namespace lorvanel::shell::detail {

struct AutomationInfo {
    std::string name;
    std::string version;  // "major.minor.micro"; missing parts read as 0
};

/// Allows automation in `context`: before any view of it is created.
void allow_automation(WebKitWebContext* context);

/// Lets the context's automation session drive `view`, created with
/// "is-controlled-by-automation": every browsing context the driver asks for is that view.
void serve_automation(WebKitWebContext* context, WebKitWebView* view, const AutomationInfo& info);

}  // namespace lorvanel::shell::detail
