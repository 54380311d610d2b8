#pragma once
// One Lorvanel per session: an exclusive `flock` on a lock file, held for the life of the
// process. Two processes on one home would each keep their own early scripts in the host's
// pages, and the older one's would undo the newer one's Restore on the next reload.
//
//     auto lock = InstanceLock::take(*instance_lock_path());   // before anything is written
//     if (lock && !lock->held()) { /* another process runs: lock->holder() */ }
//
// The lock goes with the process, however it ends; a file left by a process that crashed
// is held by nobody and is simply taken again.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

/// The lock file's name.
inline constexpr std::string_view kInstanceLockName = "com.lorvanel.lrv.lock";

/// `kInstanceLockName` in `$XDG_RUNTIME_DIR` when that is an absolute path, otherwise in
/// the log directory (`app_dirs(home).log`). Fails with "unknown path" when it needs the
/// home directory and there is none. Creates nothing.
Result<std::filesystem::path> instance_lock_path();

/// What a second start says before it ends: "Lorvanel is already running (pid {})", or
/// "Lorvanel is already running" when the running one's pid is not known.
std::string already_running_text(std::optional<pid_t> pid);

class InstanceLock {
  public:
    /// Opens `file` (created with mode 0600 when missing, its directory too; a link there is
    /// refused, as is anything but a regular file of this user) and takes the lock without
    /// waiting. When it is taken, this process's pid and a line feed replace the file's
    /// content. When another process holds it, the answer says so with the pid that process
    /// wrote (read again for a moment while the file holds none: the holder writes it right
    /// after taking the lock). Fails with "{path}: {system text}" when the file cannot be
    /// opened or locked.
    static Result<InstanceLock> take(const std::filesystem::path& file);

    /// True when this process holds the lock (until the object goes).
    bool held() const { return static_cast<bool>(fd_); }
    /// When another process holds the lock: the live process whose pid the file names, or
    /// none when it names none.
    std::optional<pid_t> holder() const { return holder_; }

  private:
    InstanceLock(core::UniqueFd fd, std::optional<pid_t> holder)
        : fd_(std::move(fd)), holder_(holder) {}

    core::UniqueFd fd_;  // open, and never inherited by a child, while the lock is held
    std::optional<pid_t> holder_;
};

}  // namespace lorvanel::app
