#include "host_config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app::config_file {
namespace {

namespace fs = std::filesystem;

/// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    /// Closes now and reports the error that close gives.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

/// A file created under a unique name beside its final place; removed again unless it
/// has been renamed into place.
class TempFile {
  public:
    static Result<TempFile> create_beside(const fs::path& target) {
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail(files::error_text(errno));
        return TempFile(fd, fs::path(std::move(name)));
    }
    TempFile(TempFile&& other) noexcept
        : fd_(std::move(other.fd_)),
          path_(std::exchange(other.path_, {})),
          placed_(other.placed_) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_.get(); }

    /// Sets the permission bits, flushes, closes and renames the file to `target`.
    Result<void> place(const fs::path& target, mode_t mode) {
        if (::fchmod(fd_.get(), mode) != 0) return fail(files::error_text(errno));
        if (::fsync(fd_.get()) != 0) return fail(files::error_text(errno));
        if (const int error = fd_.close(); error != 0) return fail(files::error_text(error));
        if (::rename(path_.c_str(), target.c_str()) != 0) return fail(files::error_text(errno));
        placed_ = true;
        return {};
    }

  private:
    TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    Fd fd_;
    fs::path path_;
    bool placed_ = false;
};

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(files::error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<std::string> read_utf8(const fs::path& path) {
    auto content = files::read_all(path);
    if (content && !core::text::is_valid_utf8(*content)) {
        return fail("stream did not contain valid UTF-8");
    }
    return content;
}

Result<void> replace_content(const fs::path& path, std::string_view content) {
    // Through a symbolic link the real file is replaced, and the link stays.
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return fail(ec.message());
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return fail(files::error_text(errno));
    auto temp = TempFile::create_beside(target);
    if (!temp) return fail(std::move(temp.error()));
    if (auto written = write_all(temp->fd(), content); !written) return written;
    return temp->place(target, info.st_mode & 07777);
}

Result<void> copy_complete(const fs::path& from, const fs::path& to) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return fail(files::error_text(errno));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return fail(files::error_text(errno));
    auto temp = TempFile::create_beside(to);
    if (!temp) return fail(std::move(temp.error()));
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(files::error_text(errno));
        }
        if (n == 0) break;
        auto written = write_all(temp->fd(), std::string_view(buffer.data(), n));
        if (!written) return written;
    }
    return temp->place(to, info.st_mode & 07777);
}

}  // namespace lorvanel::app::config_file
