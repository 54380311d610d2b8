// The floor of bench/startup_bench: a plain GTK 4 window holding a WebKitGTK 6 web view
// with a tiny page, the least any window of this kind can cost to show its first page.
// It is set up as the app's window is where that changes the start: the window's size,
// no title bar, GTK started without GL (GDK_DEBUG=gl-disable around gtk_init) and the page
// drawn on the CPU. Everything the app adds (its own scheme and assets, the bridge, the
// backend, a front end of its own) is left out. It runs until it is ended by a signal.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

// Enough text and colour for the bench to tell a painted page from an empty window.
constexpr const char* kPage =
    "<!doctype html><html><body style=\"margin:0;font:16px sans-serif;background:#f6f3ee\">"
    "<div style=\"width:240px;height:760px;float:left;background:#1f2a36;color:#e8e2d6;"
    "padding:96px 24px;box-sizing:border-box\"><h2>Library</h2><p>Themes</p><p>Settings</p>"
    "</div><div style=\"padding:96px 40px;color:#23201c\"><h1>A plain window</h1>"
    "<p>The least a WebKitGTK 6 window costs to show a page.</p>"
    "<p style=\"color:#a1461f\">Nothing else runs here.</p></div></body></html>";

}  // namespace

int main() {
    const bool choose_renderer = !g_getenv("GDK_DEBUG") && !g_getenv("GSK_RENDERER");
    if (choose_renderer) g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    if (!gtk_init_check()) return 1;
    if (choose_renderer) g_unsetenv("GDK_DEBUG");

    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1180, 760);
    gtk_window_set_decorated(window, FALSE);

    auto* webview = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(webview),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_window_set_child(window, GTK_WIDGET(webview));
    // As in the app, the load starts before the window is presented.
    webkit_web_view_load_html(webview, kPage, "about:blank");
    gtk_window_present(window);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
