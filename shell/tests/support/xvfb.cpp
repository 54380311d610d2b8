/*
 * Starts an Xvfb child with posix_spawnp, hands it the write end of a pipe as descriptor 3 so that
 * -displayfd reports the display number there, and reads that number within 60 seconds before the
 * constructor returns. The destructor ends the child with SIGTERM and reaps it. shared_xvfb keeps
 * one such server in a function-local static: the first call starts it and sets the display
 * variables, and later calls return the same object.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace lorvanel::shell::testing {

Xvfb::Xvfb() {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the copy that dup2 places on
    // descriptor 3, since that copy does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // No reset when the last client leaves: a test that closes one application and starts
    // the next would meet a server in the middle of its reset, refusing connections.
    std::vector<std::string> args{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1600x1000x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd poll_fd{fds[0], POLLIN, 0};
        // The 200 ms timeout lets the loop recheck the deadline. A poll error such as EINTR is
        // retried in the same way.
        if (::poll(&poll_fd, 1, 200) <= 0) continue;
        char buffer[32];
        auto got = ::read(fds[0], buffer, sizeof buffer);
        // EOF or a read error means the pipe closed before a full line arrived, for example
        // because the server exited. Whatever arrived so far is kept.
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // An empty number covers a timeout, an early exit and a blank line. The child is killed and
    // reaped here because the destructor does not run when a constructor throws.
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not announce a display");
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

const Xvfb& shared_xvfb() {
    static std::unique_ptr<Xvfb> server = [] {
        auto started = std::make_unique<Xvfb>();
        ::setenv("DISPLAY", started->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // No accessibility bus or session bus on the test server.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GTK_A11Y", "none", 1);
        return started;
    }();
    return *server;
}

}  // namespace lorvanel::shell::testing
