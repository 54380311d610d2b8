#include "lorvanel/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace lorvanel::core {
namespace {

using files::error_text;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(error_text(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

/// The file actions and attributes of one spawn. Every child gets an empty signal mask and
/// SIGPIPE at its default action, whatever the runtime's threads use, and nothing but the
/// descriptors it is given as 0, 1 and 2: a descriptor some library opened without
/// close-on-exec must not reach a host that outlives us.
class SpawnSetup {
  public:
    SpawnSetup() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (posix_spawnattr_init(&attributes_) != 0) {
            ok_ = false;
            return;
        }
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ok_ = ok_ && posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
              posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    void open_null_input() {
        ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0;
    }
    void redirect(int from, int to) {
        ok_ = ok_ && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    }

    /// Spawns with the inherited environment; `search` looks `file` up on PATH.
    /// Returns 0 or an errno value.
    int spawn(const std::string& file, const std::vector<std::string>& args, bool search,
              pid_t* pid) {
        ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
        if (!ok_) return ENOMEM;
        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(file.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        return search
                   ? posix_spawnp(pid, file.c_str(), &actions_, &attributes_, argv.data(), environ)
                   : posix_spawn(pid, file.c_str(), &actions_, &attributes_, argv.data(), environ);
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool ok_ = true;
};

/// Reads both pipes to their end at the same time, so that a child filling one of them
/// never blocks while we wait on the other.
Result<void> drain(UniqueFd& out, UniqueFd& err, std::string& out_bytes, std::string& err_bytes) {
    pollfd polled[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out_bytes, &err_bytes};
    UniqueFd* owners[2] = {&out, &err};
    char buffer[16384];
    int open = 2;
    while (open > 0) {
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            owners[i]->reset();
            polled[i].fd = -1;
            --open;
            if (got < 0) return fail(error_text(errno));
        }
    }
    return {};
}

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(error_text(errno));
    }
    return status;
}

}  // namespace

void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGPIPE, &action, nullptr);
}

Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    SpawnSetup setup;
    setup.open_null_input();
    setup.redirect(out->write_end.get(), 1);
    setup.redirect(err->write_end.get(), 2);
    pid_t pid = 0;
    if (int code = setup.spawn(program, args, true, &pid); code != 0) {
        return fail(error_text(code));
    }
    // Only the child may hold the write ends now, or the reads below would never end.
    out->write_end.reset();
    err->write_end.reset();

    ToolOutput output;
    auto drained = drain(out->read_end, err->read_end, output.stdout_bytes, output.stderr_bytes);
    out->read_end.reset();
    err->read_end.reset();
    auto status = wait_for(pid);
    if (!status) return fail(status.error());
    if (!drained) return fail(drained.error());
    if (WIFEXITED(*status)) output.exit_code = WEXITSTATUS(*status);
    return output;
}

Result<int> spawn_detached(const std::filesystem::path& executable,
                           const std::vector<std::string>& args, DetachedOutput output) {
    SpawnSetup setup;
    setup.redirect(output.stdout_fd, 1);
    setup.redirect(output.stderr_fd, 2);
    pid_t pid = 0;
    if (int code = setup.spawn(executable.string(), args, false, &pid); code != 0) {
        return fail(error_text(code));
    }
    // A waiter of its own per child: the child may run for as long as we do, so it must
    // not hold a thread of a shared pool, and a process-wide SIGCHLD handler would take the
    // exit statuses that run_tool waits for.
    try {
        std::thread([pid] { (void)wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child still runs; it stays a zombie once it ends.
    }
    return static_cast<int>(pid);
}

}  // namespace lorvanel::core
