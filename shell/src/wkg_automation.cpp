/*
 * Hooks WebDriver automation into a web context. serve_automation ties a heap Automation record to
 * the context's automation-started signal. Each session that starts then gets the application's
 * name and a three-part version, and every view it asks to create is the one existing view.
 * allow_automation has to run before any view of the context exists.
 */
#include "wkg_automation.hpp"

#include <cstdlib>
#include <cstring>

namespace lorvanel::shell::detail {

namespace {

struct Automation {
    WebKitWebView* view;
    AutomationInfo info;
};

// Reads the number after the index-th dot. For "2.5", index 0 gives 2 and index 1 gives 5. Index 2
// gives 0, because no second dot is found. strtoull also yields 0 for a part that does not start
// with digits.
guint64 version_part(const std::string& version, int index) {
    const char* at = version.c_str();
    for (int i = 0; i < index; ++i) {
        at = std::strchr(at, '.');
        if (!at) return 0;
        ++at;
    }
    return std::strtoull(at, nullptr, 10);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Automation*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto* automation = static_cast<Automation*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation->info.name.c_str());
    webkit_application_info_set_version(info, version_part(automation->info.version, 0),
                                        version_part(automation->info.version, 1),
                                        version_part(automation->info.version, 2));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
}

void serve_automation(WebKitWebContext* context, WebKitWebView* view, const AutomationInfo& info) {
    // Freed with the context; the view it names lives as long as the shell that owns both.
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(&on_automation_started),
        new Automation{view, info},
        [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace lorvanel::shell::detail
