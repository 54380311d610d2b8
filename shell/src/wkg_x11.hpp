#pragma once
// The one X11-only call of the shell, kept in a file of its own: Xlib's headers define
// macros (None, Status, True, …) that would clash with ordinary names elsewhere.

#include <gdk/gdk.h>

namespace lorvanel::shell::detail {

/// Sets the class half of every window's WM_CLASS on an X11 display (GDK would otherwise
/// derive it by capitalising the program name); does nothing on another display.
void set_x11_program_class(GdkDisplay* display, const char* program_class);

}  // namespace lorvanel::shell::detail
