#pragma once
// Opt-in access to the shell's GTK and WebKit objects, for tests and benchmarks that need
// what the shell does not offer (snapshots, sizes). The shell keeps ownership.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lorvanel/shell/shell.hpp"

namespace lorvanel::shell {

GtkWindow* native_window(const Shell& shell);
WebKitWebView* native_webview(const Shell& shell);

}  // namespace lorvanel::shell
