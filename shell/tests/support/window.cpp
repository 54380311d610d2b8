/*
 * Helpers for tests that drive a real shell window. They pump the GLib main loop until a condition
 * holds, run scripts in the WebKit page, take pixels from WebKit snapshots or from the X server,
 * read X11 window hints, and click with XTest input. The async WebKit calls share one pattern: an
 * Outcome struct on the stack is passed as callback data, and pump_until spins the default context
 * until the callback marks it done. Each X11 helper opens its own display connection and closes it
 * before returning.
 */
#include "support/window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

#include <iterator>
#include <set>
#include <thread>

namespace lorvanel::shell::testing {

// The condition is tested before each iteration, so one that is already true returns at once. A
// non-blocking iteration that dispatched nothing leads to a 5 ms sleep instead of a busy spin.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    // The extra second keeps the timeout from firing before the target time is reached.
    pump_until([&] { return std::chrono::steady_clock::now() >= until; },
               duration + std::chrono::seconds(1));
}

Result<std::string> evaluate(WebKitWebView* view, const std::string& script) {
    struct Outcome {
        bool done = false;
        Result<std::string> value = fail("no result");
    } outcome;
    // Serialised in the page, so that objects keep their key order.
    const std::string body =
        "return JSON.stringify(await (async () => {" + script + "\n})()) ?? 'null';";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                // A thrown exception's message becomes the error, and the GError owned here is
                // freed.
                outcome->value = fail(error ? error->message : "unknown error");
                if (error) g_error_free(error);
            } else {
                char* json = jsc_value_to_string(value);
                outcome->value = std::string(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            }
            outcome->done = true;
        },
        &outcome);
    // Blocks, pumping the loop, until the callback has stored a result into outcome.
    if (!pump_until([&] { return outcome.done; })) return fail("script did not finish");
    return outcome.value;
}

bool wait_for_page(WebKitWebView* view, const std::string& uri_prefix) {
    return pump_until([&] {
        if (webkit_web_view_is_loading(view)) return false;
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !std::string_view(uri).starts_with(uri_prefix)) return false;
        // The prefix check alone is not enough. readyState arrives as JSON text, hence the
        // comparison with the quoted "complete".
        auto state = evaluate(view, "return document.readyState;");
        return state && *state == "\"complete\"";
    });
}

std::size_t Picture::distinct_colours() const {
    std::set<std::uint32_t> colours;
    // Stops once 4096 colours have been seen. The i + 3 bound skips a trailing partial pixel.
    for (std::size_t i = 0; i + 3 < rgba.size() && colours.size() < 4096; i += 4) {
        // The four bytes pack into one key with the first byte on top; for example, bytes 1,2,3,4
        // give 0x01020304.
        colours.insert(std::uint32_t(rgba[i]) << 24 | std::uint32_t(rgba[i + 1]) << 16 |
                       std::uint32_t(rgba[i + 2]) << 8 | rgba[i + 3]);
    }
    return colours.size();
}

namespace {

std::optional<Picture> download(GdkTexture* texture) {
    Picture picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    // The stride of width × 4 matches the tightly packed buffer sized above.
    gdk_texture_download(texture, picture.rgba.data(), static_cast<gsize>(picture.width) * 4);
    return picture;
}

}  // namespace

std::optional<Picture> snapshot(WebKitWebView* view, const std::filesystem::path& save_png) {
    struct Outcome {
        bool done = false;
        GdkTexture* texture = nullptr;
    } outcome;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            outcome->texture =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            outcome->done = true;
        },
        &outcome);
    // A null texture means the snapshot failed, and its GError is discarded. Both a timeout and a
    // failure answer nullopt.
    if (!pump_until([&] { return outcome.done; }) || !outcome.texture) return std::nullopt;
    if (!save_png.empty()) gdk_texture_save_to_png(outcome.texture, save_png.c_str());
    auto picture = download(outcome.texture);
    // The finish call gave a reference owned here, which is dropped once the pixels are copied.
    g_object_unref(outcome.texture);
    return picture;
}

std::optional<Picture> capture_window(GtkWindow* window, const std::filesystem::path& save_png) {
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // XGetImage needs an X window id, so a surface on any other backend answers nothing.
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    int width = gdk_surface_get_width(surface);
    int height = gdk_surface_get_height(surface);
    XImage* image =
        XGetImage(display, gdk_x11_surface_get_xid(surface), 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::optional<Picture> picture;
    // Only 32-bit pixels are converted; any other depth leaves picture empty.
    if (image && image->bits_per_pixel == 32) {
        picture = Picture{width, height, {}};
        auto& pixels = picture->rgba;
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                auto* out = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                // The pixel's low 24 bits are read as 0xRRGGBB; for example, 0x336699 gives R
                // 0x33, G 0x66 and B 0x99, with alpha forced to 255.
                out[0] = static_cast<std::uint8_t>((pixel >> 16) & 0xff);
                out[1] = static_cast<std::uint8_t>((pixel >> 8) & 0xff);
                out[2] = static_cast<std::uint8_t>(pixel & 0xff);
                out[3] = 255;
            }
        }
        if (!save_png.empty()) {
            auto* bytes = g_bytes_new(pixels.data(), pixels.size());
            auto* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes,
                                                   static_cast<gsize>(width) * 4);
            gdk_texture_save_to_png(texture, save_png.c_str());
            g_object_unref(texture);
            g_bytes_unref(bytes);
        }
    }
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    return picture;
}

std::optional<std::pair<int, int>> minimum_size_hint(GtkWindow* window) {
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    std::optional<std::pair<int, int>> size;
    if (XGetWMNormalHints(display, gdk_x11_surface_get_xid(surface), &hints, &supplied) &&
        (hints.flags & PMinSize)) {
        // Answers a size only when the window set PMinSize; otherwise nothing, even if other hints
        // exist.
        size = std::pair{hints.min_width, hints.min_height};
    }
    XCloseDisplay(display);
    return size;
}

std::optional<std::pair<std::string, std::string>> window_class(GtkWindow* window) {
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XClassHint hint{};
    std::optional<std::pair<std::string, std::string>> names;
    if (XGetClassHint(display, gdk_x11_surface_get_xid(surface), &hint)) {
        // A null name becomes an empty string. Both strings were allocated by Xlib and are freed
        // with XFree.
        names = std::pair{std::string(hint.res_name ? hint.res_name : ""),
                          std::string(hint.res_class ? hint.res_class : "")};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(display);
    return names;
}

bool click_element(WebKitWebView* view, const std::string& id, Modifiers modifiers) {
    auto rect =
        evaluate(view, "const r = document.getElementById('" + id +
                           "').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                           "Math.round(r.top + r.height / 2)];");
    int x = 0, y = 0;
    // The script answers JSON such as [120,48], which has no spaces, so sscanf needs exactly that
    // shape. A missing element makes the script throw, so evaluate fails and this returns false.
    if (!rect || std::sscanf(rect->c_str(), "[%d,%d]", &x, &y) != 2) return false;

    auto* native = gtk_widget_get_native(GTK_WIDGET(view));
    if (!native) return false;
    double wx = 0, wy = 0;
    // Converts page coordinates to window coordinates, then adds the surface transform to get
    // surface pixels.
    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(native), x, y, &wx, &wy);
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    auto* surface = gtk_native_get_surface(native);
    if (!GDK_IS_X11_SURFACE(surface)) return false;

    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                          static_cast<int>(wx + sx), static_cast<int>(wy + sy), &root_x, &root_y,
                          &child);
    std::vector<KeyCode> held;
    if (modifiers.ctrl) held.push_back(XKeysymToKeycode(display, XK_Control_L));
    if (modifiers.shift) held.push_back(XKeysymToKeycode(display, XK_Shift_L));
    // The -1 selects the current screen. Order matters: move, press the modifiers, click, then
    // release them, so the click lands while the modifiers are held.
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    for (auto key : held) XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    for (auto key : held) XTestFakeKeyEvent(display, key, False, CurrentTime);
    // Flushes the fake events to the server before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace lorvanel::shell::testing
