/*
 * Process helpers for tests. `spawn_process` starts a program with stdin from /dev/null and stdout
 * and stderr in one file, optionally in its own process group. `reap_within` and `end_process`
 * stop and collect a child, while `wait_until_gone` waits for any pid to disappear.
 * `processes_mentioning` finds processes by command line, and `free_loopback_port` picks an unused
 * loopback port.
 */
#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/env.hpp"

extern char** environ;

namespace lorvanel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Points into each string's buffer and ends with a null, as argv and envp need. The strings must
// outlive the list and must not be resized.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    // Local copies keep the pointed-to strings alive until `posix_spawn` has used them.
    std::vector<std::string> args = argv;
    auto arg_list = pointers(args);
    std::vector<std::string> environment;
    std::vector<char*> env_list;
    if (options.environment) {
        environment = *options.environment;
        env_list = pointers(environment);
    }
    const std::string output = options.output.empty() ? "/dev/null" : options.output.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Runs after stdout's open, so stderr goes to the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // `arg_list[0]` is used as a path; `posix_spawn` does not search PATH. It returns an error
    // number instead of setting errno, and here any failure gives -1.
    const int spawned = posix_spawn(&pid, arg_list[0], &actions, &attributes, arg_list.data(),
                                    options.environment ? env_list.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        // `waitpid` returns 0 while the child runs. A reaped child or an error (such as a pid that
        // is not our child) both end the wait.
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

void end_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    // SIGTERM gets 10 s; after that, SIGKILL and a blocking wait so no zombie remains.
    if (reap_within(pid, 10s)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool wait_until_gone(int pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Signal 0 only checks existence. Only ESRCH counts as gone; EPERM means the process still
        // exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<int> processes_mentioning(std::string_view needle) {
    // Processes come and go while /proc is listed: an entry that fails to be listed or read
    // is not that process (`read_file` gives "" for it).
    std::vector<int> pids;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        // Only all-digit names under /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::stoi(name);
        // The calling process is left out even when its own command line mentions the needle.
        if (pid == ::getpid()) continue;
        if (read_file(entry->path() / "cmdline").find(needle) != std::string::npos) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address's port is zero, so the kernel picks a free port on bind, and `getsockname` reads
    // it back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot pick a free port");
    }
    ::close(fd);
    // The socket is closed first, so the port is only free until some other process binds it.
    return ntohs(address.sin_port);
}

}  // namespace lorvanel::testing
