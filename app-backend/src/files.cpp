/*
 * Implements file helpers over POSIX calls: reading a whole file, writing one, creating a chain of
 * directories and replacing a file through a temporary and a rename. Fd closes descriptors on
 * every return, and each failure becomes the system's message for the errno it saved.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "lorvanel/core/text.hpp"

namespace lorvanel::app::files {
namespace {

bool exists_as_directory(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a link that names a directory counts as one.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Closes the descriptor on every path out of a function.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    /// Closes now and reports the close's own error (0 when none).
    int close() {
        int fd = fd_;
        // Set to -1 before closing so the destructor does not close the same number a second time.
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop drops what was written, retries EINTR,
        // and returns the first other errno, or 0 when all bytes went out.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string display(const std::filesystem::path& path) {
    return core::text::decode_utf8_lossy(path.native());
}

std::string error_text(int error_number) {
    return std::system_category().message(error_number);
}

Result<void> create_dir_all(const std::filesystem::path& dir) {
    // An empty path succeeds with nothing made.
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int error = errno;
    // On ENOENT the parents are made first and this one is tried again; parent_path() equal to dir
    // stops at a root. Example: a/b/c with only a present makes a/b, then a/b/c.
    if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
        if (::mkdir(dir.c_str(), 0777) == 0) return {};
        error = errno;
    }
    // Another thread or process may have made it meanwhile.
    if (exists_as_directory(dir)) return {};
    return fail(error_text(error));
}

Result<std::string> read_all(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(error_text(errno));
    std::string text;
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        // A read of zero bytes is end of file.
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Result<void> write_file(const std::filesystem::path& file, std::string_view bytes) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(error_text(errno));
    int error = write_all(fd.get(), bytes);
    // The close error counts only when writing succeeded, so a write error is the one reported.
    if (int closed = fd.close(); error == 0) error = closed;
    if (error != 0) return fail(error_text(error));
    return {};
}

Result<void> replace_atomically(const std::filesystem::path& file, std::string_view bytes) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temporary = file;
    // The process id and a counter shared by calls in this process give each call its own name,
    // such as file.tmp-1234-0, and O_EXCL refuses a name that already exists.
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    // 0666 before the umask, as a file created in place would get.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(error_text(errno));
    int error = write_all(fd.get(), bytes);
    if (int closed = fd.close(); error == 0) error = closed;
    // rename replaces file in one step, so a reader sees either the old content or the new.
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail(error_text(error));
    }
    return {};
}

void write_best_effort(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Stops silently on an error or a write of zero bytes; the caller gets no report.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace lorvanel::app::files
