/*
 * Implements the environment and file helpers. ScopedEnv remembers a variable's earlier value and
 * puts it back or unsets it. TempDir comes from mkdtemp and is removed recursively. FileSizeLimit
 * lowers the soft RLIMIT_FSIZE and ignores SIGXFSZ until it is destroyed. run_as_unprivileged_user
 * forks, drops privileges in the child and gives back its exit status.
 */
#include "support/env.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lorvanel/core/files.hpp"

namespace lorvanel::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // previous_ stays empty when the variable was unset, so the destructor unsets it instead of
    // setting an empty value.
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempDir::TempDir(std::string_view prefix) {
    // For example, the default prefix gives "{temp}/lorvanel-test-XXXXXX", whose six Xs mkdtemp
    // replaces in place inside pattern's buffer.
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are ignored because a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& file) {
    // Never throws: a file that vanishes or fails while it is read (a /proc entry of a
    // process that has just ended) is one that cannot be read.
    return lorvanel::core::files::read_all(file).value_or(std::string());
}

void write_file(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
    // program.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes; the hard limit is kept, so saved_ can be restored without
    // privilege.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
}

int run_as_unprivileged_user(const std::function<int()>& body) {
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Groups and gid are dropped before the uid, because once setuid succeeds there is no
        // privilege left to change them; 254 reports that dropping failed.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(254);
        }
        ::_exit(body() & 0xff);
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other error gives -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lorvanel::testing
