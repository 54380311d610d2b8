/*
 * Runs the program named by LORVANEL_SCREEN_GRAB as a child, with the display and the file path as
 * its only two arguments. Its stdin and stdout are on /dev/null. It then polls for the child's
 * exit within the limit. The result is an error text, empty when the grab exited with status 0.
 */
#include "support/screen.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "support/patience.hpp"

namespace lorvanel::e2e {

std::string grab_screen(const std::string& display, const std::filesystem::path& file,
                        std::chrono::milliseconds limit) {
    std::string program = LORVANEL_SCREEN_GRAB;
    std::string display_arg = display;
    std::string file_arg = file.string();
    char* argv[] = {program.data(), display_arg.data(), file_arg.data(), nullptr};
    // The child gets no environment variables at all, so the display reaches it only as its first
    // argument.
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "cannot start " + program;

    int status = 0;
    const bool ended =
        testing::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    // A child still running at the limit is killed and then waited for, so no zombie is left
    // behind.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return "the screenshot " + file.filename().string() + " of " + display +
               " did not finish in time";
    }
    // A crash or any nonzero exit code counts as failure; the raw wait status goes into the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the screenshot " + file.filename().string() + " of " + display + " failed (" +
               std::to_string(status) + ")";
    }
    return {};
}

}  // namespace lorvanel::e2e
