#include "support/managed_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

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
    std::vector<std::string> args = {kProgram, "-fn", "fixed"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string display = "DISPLAY=" + xvfb_.display();
    char* envp[] = {display.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&wm_, kProgram, &actions, nullptr, argv.data(), envp) != 0) wm_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const bool managing =
        wm_ > 0 && testing::eventually([&] {
            return !has_window_manager() || window_manager_running(xvfb_.display());
        }) &&
        has_window_manager();
    if (!managing) problem_ = "evilwm did not stay up on " + xvfb_.display();
}

ManagedDisplay::~ManagedDisplay() {
    if (wm_ > 0) {
        ::kill(wm_, SIGTERM);
        ::waitpid(wm_, nullptr, 0);
    }
}

bool ManagedDisplay::has_window_manager() {
    if (wm_ > 0 && ::waitpid(wm_, nullptr, WNOHANG) == wm_) wm_ = -1;
    return wm_ > 0;
}

std::string ManagedDisplay::problem() {
    if (problem_.empty() && !has_window_manager()) problem_ = "evilwm has exited";
    return problem_;
}

}  // namespace lorvanel::e2e
