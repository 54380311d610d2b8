/*
 * Hands the program class to GDK only when the display is non-null and is an X11 display.
 */
#include "wkg_x11.hpp"

#include <gdk/x11/gdkx.h>

namespace lorvanel::shell::detail {

void set_x11_program_class(GdkDisplay* display, const char* program_class) {
    if (display && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_program_class(display, program_class);
    }
}

}  // namespace lorvanel::shell::detail
