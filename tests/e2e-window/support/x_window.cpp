/*
 * Finds and drives the top-level X window of a process over an Xlib connection of its own.
 * of_process walks the whole window tree for viewable windows whose _NET_WM_PID matches and keeps
 * the largest. The resulting XWindow owns that connection through Connection, which closes the
 * display when the XWindow is destroyed. Clicks and keys are synthesized with XTest in root
 * coordinates and flushed with XSync before returning. pixels reads back packed 24-bit values row
 * by row, which difference and brightness compare. window_manager_running probes a display on a
 * short-lived connection of its own.
 */
#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>

namespace lorvanel::e2e {

namespace {

// Xlib's default handler ends the process on any protocol error; a window that goes away
// between two calls must only make the second one fail.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// The `_NET_WM_PID` of `window`, or 0.
pid_t process_of(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Asks for exactly one CARDINAL item; anything else leaves the pid at 0.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        // Xlib hands back format-32 property data as an array of long, so it is read through
        // unsigned long even on 64-bit hosts.
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// The largest viewable window of `pid` under `parent` (window managers put top-level
// windows inside frames of their own), with its area.
void find_largest(Display* display, Window parent, Atom pid_atom, pid_t pid, Window& best,
                  long& best_area) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query, for example on a window that has just gone away, only skips this subtree.
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable &&
            process_of(display, children[i], pid_atom) == pid) {
            // The area is computed in long; a 1280x800 window gives 1024000. A smaller matching
            // window of the same process loses to the larger one.
            const long area = static_cast<long>(attributes.width) * attributes.height;
            if (area > best_area) {
                best = children[i];
                best_area = area;
            }
        }
        // Recursion covers every child, matching or not, because the client window sits inside a
        // frame that does not carry the property.
        find_largest(display, children[i], pid_atom, pid, best, best_area);
    }
    if (children) XFree(children);
}

}  // namespace

struct XWindow::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

bool window_manager_running(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    // Selecting the redirect ourselves fails with BadAccess exactly when another client
    // (the window manager) holds it.
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    // XSync waits for the server, so a BadAccess reaches the handler before the previous handler
    // is restored.
    XSync(display, False);
    XSetErrorHandler(previous);
    // Closing the connection also drops the redirect selection, if it was granted.
    XCloseDisplay(display);
    return refused;
}

double Pixels::difference(const Pixels& other) const {
    // Frames of different sizes, or an empty capture, count as fully different. Otherwise the
    // result is the fraction of differing pixels: 50 of 10000 gives 0.005.
    if (width != other.width || height != other.height || rgb.empty()) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) differing += rgb[i] != other.rgb[i];
    return static_cast<double>(differing) / static_cast<double>(rgb.size());
}

double Pixels::brightness() const {
    if (rgb.empty()) return 0.0;
    double sum = 0;
    for (auto pixel : rgb) {
        // Weights the channels 0.299, 0.587 and 0.114 (red from bits 16–23). An all-white capture
        // gives 1.0 and an all-black one gives 0.0.
        sum +=
            ((pixel >> 16) & 0xff) * 0.299 + ((pixel >> 8) & 0xff) * 0.587 + (pixel & 0xff) * 0.114;
    }
    return sum / (255.0 * static_cast<double>(rgb.size()));
}

std::optional<XWindow> XWindow::of_process(const std::string& display_name, pid_t pid) {
    // Xlib's error handler is global to the process, so this stays installed after the call for
    // every connection.
    XSetErrorHandler(&ignore_error);
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(display_name.c_str());
    if (!connection->display) return std::nullopt;
    Display* display = connection->display;
    Window best = 0;
    long best_area = 0;
    find_largest(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_PID", False),
                 pid, best, best_area);
    // No viewable window carries this pid; the unique_ptr then closes the connection.
    if (!best) return std::nullopt;
    return XWindow(std::move(connection), best);
}

XWindow::XWindow(std::unique_ptr<Connection> connection, unsigned long window)
    : connection_(std::move(connection)), window_(window) {}
XWindow::XWindow(XWindow&&) noexcept = default;
XWindow& XWindow::operator=(XWindow&&) noexcept = default;
XWindow::~XWindow() = default;

void XWindow::click(Point at) {
    Display* display = connection_->display;
    int root_x = 0, root_y = 0;
    Window child = 0;
    // The point is relative to the window. XTestFakeMotionEvent with screen -1 wants root
    // coordinates, hence the translation.
    XTranslateCoordinates(display, window_, DefaultRootWindow(display), at.x, at.y, &root_x,
                          &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    // A press and release of button 1 make a single left click at the pointer.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XWindow::press_key(const std::string& key, bool shift) {
    Display* display = connection_->display;
    const KeySym symbol = XStringToKeysym(key.c_str());
    // An unknown keysym name and a keysym with no key on this display both throw; names take
    // Xlib's form, such as "Return" or "a".
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) throw std::invalid_argument("no key " + key + " on the display");
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    // Shift goes down before the key and comes up after it.
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XSync(display, False);
}

void XWindow::park_pointer() {
    Display* display = connection_->display;
    // Moves the pointer to the bottom-right pixel, (1279, 1023) on a 1280x1024 screen.
    XTestFakeMotionEvent(display, -1, DisplayWidth(display, DefaultScreen(display)) - 1,
                         DisplayHeight(display, DefaultScreen(display)) - 1, CurrentTime);
    XSync(display, False);
}

Pixels XWindow::pixels(Area area) {
    Display* display = connection_->display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window_, &attributes)) return {};
    // Clamps the area to the window. For example, {x=-10, y=0, w=100, h=50} on an 80x40 window
    // becomes x=0, y=0, width=80, height=40.
    const int x = std::clamp(area.x, 0, attributes.width);
    const int y = std::clamp(area.y, 0, attributes.height);
    const int width = std::min(area.width, attributes.width - x);
    const int height = std::min(area.height, attributes.height - y);
    // An area outside the window gives an empty Pixels, which difference treats as fully different
    // and brightness as 0.
    if (width <= 0 || height <= 0) return {};
    XImage* image = XGetImage(display, window_, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return {};
    Pixels pixels{.width = width, .height = height, .rgb = {}};
    pixels.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Only the low 24 bits of each pixel are kept.
            pixels.rgb.push_back(
                static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
        }
    }
    XDestroyImage(image);
    return pixels;
}

void XWindow::raise() {
    Display* display = connection_->display;
    // The window manager's frame is the window that root holds; it is what stacks.
    Window frame = window_;
    while (true) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, frame, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // A parent of 0 stops the walk when the window is root itself.
        if (parent == root || parent == 0) break;
        frame = parent;
    }
    XRaiseWindow(display, frame);
    XSync(display, False);
}

void XWindow::close() {
    Display* display = connection_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The ICCCM WM_DELETE_WINDOW message, sent the same way a window manager sends it; data.l[1]
    // carries the timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the client window with an empty event mask, so it goes to the client that
    // created the window.
    XSendEvent(display, window_, False, NoEventMask, &event);
    XSync(display, False);
}

}  // namespace lorvanel::e2e
