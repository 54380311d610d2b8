#pragma once
// A private X server with a small window manager (evilwm), for roads that are meant to run
// managed: frames, focus, WM_DELETE_WINDOW as a desktop sends it. Both are ended by pid
// when the guard goes. A window manager that is missing or does not stay up is a problem
// that every test on the display reports.
//
//     static e2e::ManagedDisplay& display() { static e2e::ManagedDisplay shared; return shared; }
//     if (auto problem = display().problem(); !problem.empty()) FAIL() << problem;

#include <sys/types.h>

#include <string>

#include "support/env.hpp"
#include "support/xvfb.hpp"

namespace lorvanel::e2e {

class ManagedDisplay {
  public:
    ManagedDisplay();
    ~ManagedDisplay();
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    /// ":N"
    const std::string& name() const { return xvfb_.display(); }
    bool has_window_manager();
    /// Why the display has no window manager, or nothing.
    std::string problem();
    /// The processes behind the display: the X server and the window manager.
    pid_t server_pid() const { return xvfb_.pid(); }
    pid_t window_manager_pid() const { return wm_; }

  private:
    /// What the window manager writes, for the problem it reports.
    std::filesystem::path wm_log() const { return log_dir_.path() / "evilwm.log"; }

    testing::TempDir log_dir_;
    shell::testing::Xvfb xvfb_;
    pid_t wm_ = -1;
    std::string problem_;
};

}  // namespace lorvanel::e2e
