#pragma once
// File descriptors and whole-file writes shared by every module. Errors are the system's
// own texts ("Permission denied"), for the caller to put after its own words:
//
//     if (auto written = files::replace_file_atomically(path, text); !written)
//         return fail("write settings " + files::display(path) + ": " + written.error());
//
// A replaced file is never seen half-written: the new bytes go to a staging file in the
// target's own directory, which is flushed to disk and renamed over the target; the
// directory is flushed after the rename. A staging file that could not be completed is
// removed again.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// Owns one file descriptor and closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Closes the descriptor now (its error is not reported; see `close`).
    void reset();
    /// Closes the descriptor now and gives the close's errno value, 0 when it succeeded.
    int close();
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

namespace files {

/// The system's text for an errno value ("Permission denied").
std::string error_text(int error_number);

/// A path as it appears in error texts: bytes that are not UTF-8 replaced.
std::string display(const std::filesystem::path& path);

/// Writes all of `bytes` to `fd`, retrying after interruptions and short writes. Gives 0,
/// or the errno value of the write that failed.
int write_all(int fd, std::string_view bytes);

/// Reads from `fd` into `data` until it holds `size` bytes or the file ends, retrying after
/// interruptions and short reads; `filled` is how many bytes `data` holds, before and after.
/// Gives 0, or the errno value of the read that failed.
int read_into(int fd, char* data, std::size_t size, std::size_t& filled);

/// `write_all` for output that has nowhere to report its own failure (logs, warnings): an
/// error, a closed pipe included, ends the write quietly. With SIGPIPE ignored
/// (`ignore_sigpipe`, process.hpp) a closed pipe gives EPIPE here instead of ending the
/// process.
void write_best_effort(int fd, std::string_view bytes);

/// The whole file, read through a descriptor. The error is the system's text only.
Result<std::string> read_all(const std::filesystem::path& file);

/// The error text of `open_regular_file` and `read_regular_file` for a path that names
/// something other than a regular file or a directory (a FIFO, a socket, a device).
inline constexpr std::string_view kNotARegularFile = "not a regular file";

/// Opens `file` (a link at it followed) with `flags` and, for O_CREAT, `mode`, only when it
/// is a regular file. The open never waits (an ordinary open of a FIFO waits for its other
/// end, for ever when none comes): it is made with O_NONBLOCK, and the descriptor is made
/// blocking again once fstat has shown a regular file. A directory gives "Is a directory",
/// anything else `kNotARegularFile`; other errors are the system's text only.
Result<UniqueFd> open_regular_file(const std::filesystem::path& file, int flags, unsigned mode = 0);

/// The whole of the regular file at `file` (a link at it followed), opened through
/// `open_regular_file`: what is no regular file is refused at once, never waited on.
Result<std::string> read_regular_file(const std::filesystem::path& file);

/// Creates or truncates `file` and writes `bytes` into it in place (0666 before the
/// umask): a reader may see it half-written, so files that hold user data go through
/// `replace_file_atomically` instead. The error is the system's text only.
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

/// Creates `dir` and every missing parent (mode 0777 before the umask); an existing
/// directory is no error. The error is the system's text only.
Result<void> create_dir_all(const std::filesystem::path& dir);

/// Replaces the content of `file` atomically: a staging file is made with mkostemp in the
/// directory of the file that `file` names (a symbolic link at `file` is followed, through
/// every link, so the link stays and the file it names is replaced), filled with `bytes`,
/// given the replaced file's permission bits, owner and group (as far as the system lets
/// us; a new file gets 0666 less the umask), flushed with fsync and renamed over the
/// target; then the directory is flushed. An existing target that the user may not write
/// is not replaced: the error is then "Permission denied". On any failure the staging file
/// is removed and the target is left as it was. The error is the system's text only.
///
/// `Flush::No` leaves out both flushes (each costs milliseconds on a disk, and a catalog's
/// previews are a hundred files at once): readers still see the old content or the new one
/// whole, but a crash soon after may lose the new file or leave it empty or cut short. Only
/// for caches that can lose a file, whose readers refuse what they cannot use and fetch it
/// again.
enum class Flush { Yes, No };
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                     Flush flush = Flush::Yes);

/// What `create_file_exclusively` found.
enum class Placed {
    /// The file did not exist; it now holds the bytes.
    Created,
    /// Something already stood at the path; it was left untouched.
    AlreadyPresent,
};

/// Puts a new file holding `bytes` (with permission bits `mode`, before nothing: they are
/// set as given) at `file` unless something already stands there, in one step that can
/// never replace anything: the bytes are staged and flushed as `replace_file_atomically`
/// does, then placed with renameat2(RENAME_NOREPLACE), or where the file system lacks it
/// with link + unlink. Of two callers racing on one path, exactly one creates the file and
/// the other finds it present; a reader never sees a partial file. A symbolic link at
/// `file`, even a dangling one, counts as present. The error is the system's text only.
Result<Placed> create_file_exclusively(const std::filesystem::path& file, std::string_view bytes,
                                       unsigned mode);

}  // namespace files
}  // namespace lorvanel::core
