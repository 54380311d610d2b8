// Writes the whole screen of an X display as a PNG: `screen_grab :N out.png`. A program of
// its own so that a test can bound it and end it by its pid; it does not depend on the
// webview answering.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_grab DISPLAY FILE.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "screen_grab: cannot open display %s\n", argv[1]);
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    const int width = attributes.width;
    const int height = attributes.height;
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screen_grab: XGetImage failed\n");
        XCloseDisplay(display);
        return 1;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo's RGB24 is one native-endian 0x00RRGGBB word per pixel; the visual's masks say
    // where each channel sits in the X pixel.
    auto shift_of = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int red = shift_of(image->red_mask);
    const int green = shift_of(image->green_mask);
    const int blue = shift_of(image->blue_mask);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<unsigned*>(data + static_cast<long>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[x] = static_cast<unsigned>((((pixel & image->red_mask) >> red) & 0xff) << 16 |
                                           (((pixel & image->green_mask) >> green) & 0xff) << 8 |
                                           (((pixel & image->blue_mask) >> blue) & 0xff));
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t written = cairo_surface_write_to_png(surface, argv[2]);
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    XCloseDisplay(display);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "screen_grab: cannot write %s: %s\n", argv[2],
                     cairo_status_to_string(written));
        return 1;
    }
    return 0;
}
