/*
 * Starts evilwm on the private Xvfb display this object owns, and keeps as text the reason the
 * display is unmanaged. has_window_manager reaps the child without blocking, so a window manager
 * that crashes later still shows up when problem() is called.
 */
#include "support/managed_display.hpp"

#include <sys/wait.h>

#include <filesystem>

#include "support/child_process.hpp"
#include "support/env.hpp"
#include "support/patience.hpp"
#include "support/x_window.hpp"

namespace lorvanel::e2e {

ManagedDisplay::ManagedDisplay() {
    constexpr const char* kProgram = "/usr/bin/evilwm";
    if (!std::filesystem::exists(kProgram)) {
        problem_ = std::string(kProgram) + " is missing (scripts/bootstrap installs it)";
        return;
    }
    // Its default font is not among the X server's own; "fixed" always is.
    wm_ = testing::spawn_process(
        {kProgram, "-fn", "fixed"},
        {.output = wm_log(), .environment = {{"DISPLAY=" + xvfb_.display()}}});
    // The wait ends early once the child has exited, so a crash fails at once. The closing
    // has_window_manager call catches an exit that happens just after the redirect was seen.
    const bool managing =
        wm_ > 0 && testing::eventually([&] {
            return !has_window_manager() || window_manager_running(xvfb_.display());
        }) &&
        has_window_manager();
    if (!managing) {
        problem_ = "evilwm did not stay up on " + xvfb_.display() +
                   "; it said: " + testing::read_file(wm_log());
    }
}

ManagedDisplay::~ManagedDisplay() {
    if (wm_ > 0) testing::end_process(wm_);
}

bool ManagedDisplay::has_window_manager() {
    // A reaped child is marked -1, so the destructor never signals a pid that has already ended.
    if (wm_ > 0 && ::waitpid(wm_, nullptr, WNOHANG) == wm_) wm_ = -1;
    return wm_ > 0;
}

std::string ManagedDisplay::problem() {
    if (problem_.empty() && !has_window_manager()) problem_ = "evilwm has exited";
    return problem_;
}

}  // namespace lorvanel::e2e
