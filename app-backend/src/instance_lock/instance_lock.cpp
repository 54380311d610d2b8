#include "lorvanel/app/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"

namespace lorvanel::app {
namespace {

// How long a second start waits for the holder's pid: the holder writes it right after
// taking the lock, so only a start in that very moment waits at all.
constexpr int kPidReads = 100;
constexpr auto kPidReadPause = std::chrono::milliseconds(10);

std::unexpected<std::string> lock_error(const std::filesystem::path& file, std::string_view text) {
    return fail(files::display(file) + ": " + std::string(text));
}

// The pid the holder wrote ("1234\n"), when the file holds one of a live process: a
// holder that has only just taken the lock may not have replaced a dead one's pid yet.
std::optional<pid_t> written_pid(int fd) {
    char buffer[32];
    const auto got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got < 2 || buffer[got - 1] != '\n') return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(buffer, buffer + got - 1, pid);
    if (error != std::errc{} || end != buffer + got - 1 || pid <= 0) return std::nullopt;
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    return pid;
}

}  // namespace

Result<std::filesystem::path> instance_lock_path() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path dir(runtime);
        if (dir.is_absolute()) return dir / kInstanceLockName;
    }
    auto home = resolve_home_dir();
    if (!home) return fail(std::move(home.error()));
    return app_dirs(*home).log / kInstanceLockName;
}

std::string already_running_text(std::optional<pid_t> pid) {
    std::string text = "Lorvanel is already running";
    if (pid) text += " (pid " + std::to_string(*pid) + ")";
    return text;
}

Result<InstanceLock> InstanceLock::take(const std::filesystem::path& file) {
    const auto dir = file.parent_path();
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create " + files::display(dir) + ": " + created.error());
    }
    // The folder may be shared: a link placed at the name is not followed, and nothing but
    // a regular file of our own is locked or written.
    auto fd = files::open_regular_file(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd) return lock_error(file, fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return lock_error(file, files::error_text(errno));
    if (st.st_uid != ::geteuid()) return lock_error(file, "owned by another user");

    int locked;
    do {
        locked = ::flock(fd->get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) return lock_error(file, files::error_text(errno));
        std::optional<pid_t> holder;
        for (int read = 0; read < kPidReads && !(holder = written_pid(fd->get())); ++read) {
            std::this_thread::sleep_for(kPidReadPause);
        }
        return InstanceLock(core::UniqueFd(), holder);
    }

    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd->get(), 0) != 0) return lock_error(file, files::error_text(errno));
    if (int error = files::write_all(fd->get(), pid); error != 0) {
        return lock_error(file, files::error_text(error));
    }
    return InstanceLock(std::move(*fd), std::nullopt);
}

}  // namespace lorvanel::app
