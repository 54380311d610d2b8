#pragma once
// A private X server for window tests: Xvfb on a display number it picks itself, ended by
// its pid when the guard goes.

#include <sys/types.h>

#include <string>

namespace lorvanel::shell::testing {

class Xvfb {
  public:
    /// Starts Xvfb and waits until it has announced its display; throws std::runtime_error
    /// when it does not come up.
    Xvfb();
    /// SIGTERM, and waits until the server is gone.
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /// ":N"
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

/// One X server for the whole test program, started on first use; it also points DISPLAY
/// at it (before GTK opens a display) and is ended when the program exits.
const Xvfb& shared_xvfb();

}  // namespace lorvanel::shell::testing
