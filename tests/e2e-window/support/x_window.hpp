#pragma once
// The top-level window of another process as a user meets it on an X display: clicked
// through XTest, read back as pixels from the server, closed the way a window manager
// closes it. For roads the WebDriver cannot take (a start without automation).
//
//     auto window = XWindow::of_process(":7", pid);   // once the process has mapped it
//     window->click({40, 120});
//     window->park_pointer();
//     window->press_key("Tab", /*shift=*/true);
//     auto nav = window->pixels({0, 60, 220, 300});

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvanel::e2e {

/// A point or an area in the window's own coordinates (CSS pixels of a page that fills it).
struct Point {
    int x = 0;
    int y = 0;
};
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Point centre() const { return {x + width / 2, y + height / 2}; }
};

/// The pixels of an area, as 0xRRGGBB.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    /// The share (0..1) of pixels that differ from `other`; 1 when the sizes differ.
    double difference(const Pixels& other) const;
    /// The mean brightness (0..1).
    double brightness() const;
};

/// True when a client of `display` manages its windows: it holds the root window's
/// substructure redirect, which only one client at a time can select.
bool window_manager_running(const std::string& display);

class XWindow {
  public:
    /// The largest viewable window whose `_NET_WM_PID` is `pid`, or none (not mapped yet,
    /// no such process, display unreachable).
    static std::optional<XWindow> of_process(const std::string& display, pid_t pid);

    XWindow(XWindow&&) noexcept;
    XWindow& operator=(XWindow&&) noexcept;
    ~XWindow();

    /// A press and release of the first button at `at`; the pointer stays there.
    void click(Point at);
    /// A press and release of the key with the X keysym name `key` ("Tab", "Escape",
    /// "Return", "Up", "Down"), with Shift held when `shift`, sent to whatever has the
    /// keyboard focus (as a user's key reaches the focused window).
    void press_key(const std::string& key, bool shift = false);
    /// Moves the pointer to the screen's bottom-right corner, so nothing is hovered.
    void park_pointer();
    /// What the server shows of `area` (cut to the window); empty when it cannot be read.
    Pixels pixels(Area area);
    /// Puts the window above every other (its window manager's frame, when it has one), as
    /// a click on its frame does.
    void raise();
    /// Asks the window to close (WM_DELETE_WINDOW), as the window manager's close does.
    void close();

  private:
    struct Connection;
    XWindow(std::unique_ptr<Connection> connection, unsigned long window);

    std::unique_ptr<Connection> connection_;
    unsigned long window_ = 0;
};

}  // namespace lorvanel::e2e
