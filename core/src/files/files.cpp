#include "lorvanel/core/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "lorvanel/core/text.hpp"

namespace lorvanel::core {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports EINTR; never close twice.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

namespace files {
namespace {

namespace fs = std::filesystem;

/// Symbolic links followed at most this often, as the kernel does.
constexpr int kMaxLinks = 40;
/// Room left in a file name for the staging name's dot and random suffix.
constexpr std::size_t kMaxStagedStem = 200;

fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

/// The file that `file` names once every symbolic link at its end is followed; a link
/// that names nothing gives the path it names, where the new file is then made.
Result<fs::path> follow_links(fs::path file) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) return file;
            return fail(error_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return file;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
        if (n < 0) return fail(error_text(errno));
        if (static_cast<std::size_t>(n) >= target.size()) continue;  // changed meanwhile
        target.resize(static_cast<std::size_t>(n));
        fs::path next(target);
        file = next.is_absolute() ? next : directory_of(file) / next;
    }
    return fail(error_text(ELOOP));
}

/// The process's file-creation mask, read without changing it where the system allows.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

/// Flushes a directory's entries; a file system that cannot is no error.
void sync_directory(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

/// Everything left to read from `fd`.
Result<std::string> read_to_end(int fd) {
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

/// A file made by mkostemp beside its final place, removed again unless it was placed.
class StagingFile {
  public:
    static Result<StagingFile> create_beside(const fs::path& target) {
        std::string stem = target.filename().native();
        if (stem.size() > kMaxStagedStem) stem.resize(kMaxStagedStem);
        std::string name = (directory_of(target) / ("." + stem + ".XXXXXX")).native();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail(error_text(errno));
        return StagingFile(UniqueFd(fd), fs::path(std::move(name)));
    }
    StagingFile(StagingFile&& other) noexcept
        : fd_(std::move(other.fd_)),
          path_(std::exchange(other.path_, {})),
          placed_(other.placed_) {}
    StagingFile& operator=(StagingFile&&) = delete;
    ~StagingFile() {
        if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
    }

    const fs::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void mark_placed() { placed_ = true; }

    /// Writes the bytes with `mode` set first (before any byte is in the file, so a file
    /// that was private never stays readable by others for a moment), flushes and closes.
    Result<void> fill(std::string_view bytes, mode_t mode, Flush flush = Flush::Yes) {
        if (::fchmod(fd_.get(), mode) != 0) return fail(error_text(errno));
        if (const int error = write_all(fd_.get(), bytes); error != 0) {
            return fail(error_text(error));
        }
        if (flush == Flush::Yes && ::fsync(fd_.get()) != 0) return fail(error_text(errno));
        if (const int error = fd_.close(); error != 0) return fail(error_text(error));
        return {};
    }

  private:
    StagingFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    fs::path path_;
    bool placed_ = false;
};

}  // namespace

std::string error_text(int error_number) {
    return std::system_category().message(error_number);
}

std::string display(const fs::path& path) {
    return text::decode_utf8_lossy(path.native());
}

int read_into(int fd, char* data, std::size_t size, std::size_t& filled) {
    while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void write_best_effort(int fd, std::string_view bytes) {
    (void)write_all(fd, bytes);
}

Result<std::string> read_all(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(error_text(errno));
    return read_to_end(fd.get());
}

Result<UniqueFd> open_regular_file(const fs::path& file, int flags, unsigned mode) {
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    } while (!fd && errno == EINTR);
    if (!fd) {
        // A non-blocking open for writing gives this for a FIFO that nobody reads.
        if (errno == ENXIO) return fail(std::string(kNotARegularFile));
        return fail(error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotARegularFile));
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return fail(error_text(errno));
    }
    return fd;
}

Result<std::string> read_regular_file(const fs::path& file) {
    auto fd = open_regular_file(file, O_RDONLY);
    if (!fd) return fail(std::move(fd.error()));
    return read_to_end(fd->get());
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(error_text(errno));
    int error = write_all(fd.get(), bytes);
    if (const int closed = fd.close(); error == 0) error = closed;
    if (error != 0) return fail(error_text(error));
    return {};
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code error;
    fs::create_directories(dir, error);
    if (!error) return {};
    // The library calls a file standing at `dir` itself "Not a directory"; mkdir's answer
    // there, "File exists", is the one the callers report.
    struct stat st {};
    if (error == std::errc::not_a_directory && ::lstat(dir.c_str(), &st) == 0) {
        return fail(error_text(EEXIST));
    }
    return fail(error.message());
}

Result<void> replace_file_atomically(const fs::path& file, std::string_view bytes, Flush flush) {
    auto target = follow_links(file);
    if (!target) return fail(std::move(target.error()));

    struct stat old {};
    const bool exists = ::stat(target->c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail(error_text(errno));
    if (exists) {
        if (S_ISDIR(old.st_mode)) return fail(error_text(EISDIR));
        // A file its owner made read-only stays as it is, as an in-place write would.
        if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
            return fail(error_text(errno));
        }
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~current_umask());

    auto staging = StagingFile::create_beside(*target);
    if (!staging) return fail(std::move(staging.error()));
    if (exists) {
        // The owner only root may keep; the group any member may. Best effort: a file that
        // cannot keep them still gets the new bytes.
        if (::fchown(staging->fd(), old.st_uid, old.st_gid) != 0) {
            (void)::fchown(staging->fd(), static_cast<uid_t>(-1), old.st_gid);
        }
    }
    if (auto filled = staging->fill(bytes, mode, flush); !filled) return filled;
    if (::rename(staging->path().c_str(), target->c_str()) != 0) return fail(error_text(errno));
    staging->mark_placed();
    if (flush == Flush::Yes) sync_directory(directory_of(*target));
    return {};
}

Result<Placed> create_file_exclusively(const fs::path& file, std::string_view bytes,
                                       unsigned mode) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return Placed::AlreadyPresent;

    auto staging = StagingFile::create_beside(file);
    if (!staging) return fail(std::move(staging.error()));
    if (auto filled = staging->fill(bytes, static_cast<mode_t>(mode & 07777)); !filled) {
        return fail(std::move(filled.error()));
    }
    const int placed =
        ::renameat2(AT_FDCWD, staging->path().c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (placed == 0) {
        staging->mark_placed();
        sync_directory(directory_of(file));
        return Placed::Created;
    }
    const int error = errno;
    if (error == EEXIST) return Placed::AlreadyPresent;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return fail(error_text(error));
    // A file system without the flag: a hard link is never made over an existing name.
    if (::link(staging->path().c_str(), file.c_str()) != 0) {
        if (errno == EEXIST) return Placed::AlreadyPresent;
        return fail(error_text(errno));
    }
    sync_directory(directory_of(file));
    return Placed::Created;  // the staging name is unlinked as the guard goes
}

}  // namespace files
}  // namespace lorvanel::core
