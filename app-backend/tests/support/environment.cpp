/*
 * Process-wide fixtures that undo themselves. TempHome points HOME at a fresh directory.
 * RedirectedFd swaps a standard descriptor for a capture file, a given path, a closed slot or a
 * broken pipe, keeping a dup of the original that its destructor puts back.
 */
#include "support/environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lorvanel::app::testing {

// dir_ is declared before home_, so the directory exists before HOME names it, and HOME is
// restored before the directory is removed.
TempHome::TempHome() : dir_("lorvanel-home-"), home_("HOME", dir_.path().string()) {}

TempHome::~TempHome() = default;

RedirectedFd::RedirectedFd(int fd) : fd_(fd), saved_(::dup(fd)) {
    capture_ = capture_dir_.emplace("lorvanel-fd-").path() / "captured";
    int target = ::open(capture_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, fd_);
    ::close(target);
}

RedirectedFd::RedirectedFd(int fd, const std::filesystem::path& target_path)
    : fd_(fd), saved_(::dup(fd)) {
    int target = ::open(target_path.c_str(), O_WRONLY | O_CLOEXEC);
    ::dup2(target, fd_);
    ::close(target);
}

RedirectedFd::RedirectedFd(int fd, Closed) : fd_(fd), saved_(::dup(fd)) {
    ::close(fd_);
}

RedirectedFd::RedirectedFd(int fd, BrokenPipe) : fd_(fd), saved_(::dup(fd)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(ends[0]);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
}

RedirectedFd::~RedirectedFd() {
    ::dup2(saved_, fd_);
    ::close(saved_);
}

std::string RedirectedFd::text() const {
    return read_file(capture_);
}

}  // namespace lorvanel::app::testing
