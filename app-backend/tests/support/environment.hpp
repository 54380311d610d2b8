#pragma once
// Process-level fixtures for tests: a temporary HOME, environment variables, and
// redirected standard streams. Each puts back what it changed when destroyed. They
// change process-wide state: create them before starting threads.

#include <filesystem>
#include <optional>
#include <string>

#include "support/env.hpp"

namespace lorvanel::app::testing {

using lorvanel::testing::FileSizeLimit;
using lorvanel::testing::read_file;
using lorvanel::testing::ScopedEnv;
using lorvanel::testing::TempDir;
using lorvanel::testing::write_file;

/// A fresh empty directory as HOME, with the XDG base directory variables unset so that
/// every application directory lies below it (the instance lock too, which would otherwise
/// go to $XDG_RUNTIME_DIR); removed with everything in it afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv state_home_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", std::nullopt};
};

/// Points a file descriptor (1 or 2) elsewhere for the guard's lifetime.
class RedirectedFd {
  public:
    struct Closed {};
    /// A pipe whose reading end is closed: writes raise SIGPIPE, or fail with EPIPE where
    /// it is ignored.
    struct BrokenPipe {};
    /// Into a temporary file that `text()` reads.
    explicit RedirectedFd(int fd);
    /// Into `target`, opened for writing (e.g. /dev/full).
    RedirectedFd(int fd, const std::filesystem::path& target);
    /// Closed.
    RedirectedFd(int fd, Closed);
    RedirectedFd(int fd, BrokenPipe);
    ~RedirectedFd();
    RedirectedFd(const RedirectedFd&) = delete;
    RedirectedFd& operator=(const RedirectedFd&) = delete;

    /// Everything written so far into the temporary file.
    std::string text() const;

  private:
    int fd_;
    int saved_;
    std::optional<TempDir> capture_dir_;
    std::filesystem::path capture_;
};

}  // namespace lorvanel::app::testing
