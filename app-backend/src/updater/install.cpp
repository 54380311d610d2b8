#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "files.hpp"
#include "lorvanel/app/updater.hpp"
#include "lorvanel/core/log.hpp"

namespace lorvanel::app::updater {

namespace fs = std::filesystem;
namespace log = core::log;

namespace {

constexpr std::string_view kLogTarget = "lorvanel_app_lib::updater";

struct ReadArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct DiskWriterDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using DiskWriter = std::unique_ptr<archive, DiskWriterDeleter>;

std::string archive_error(archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? text : "unknown archive error";
}

constexpr std::string_view kStagingPurpose = "update";
constexpr std::string_view kAsideSuffix = ".old";

// ".{name}.{purpose}-": the start of every folder an install of `root` stages beside it.
std::string sibling_prefix(const fs::path& root, std::string_view purpose) {
    return "." + root.filename().string() + "." + std::string(purpose) + "-";
}

// A directory created beside `root` that is removed again unless released.
class SiblingDir {
  public:
    static Result<SiblingDir> create(const fs::path& root, std::string_view purpose) {
        std::string pattern =
            (root.parent_path() / (sibling_prefix(root, purpose) + "XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            return fail("create a staging directory beside " + files::display(root) + ": " +
                        files::error_text(errno));
        return SiblingDir(fs::path(pattern));
    }
    SiblingDir(SiblingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    SiblingDir(const SiblingDir&) = delete;
    ~SiblingDir() { remove(); }

    const fs::path& path() const { return path_; }
    void remove() {
        if (path_.empty()) return;
        std::error_code error;
        fs::remove_all(path_, error);
        if (error)
            log::warn(kLogTarget, "could not remove a staging directory",
                      {{"path", path_}, {"error", error.message()}});
        path_.clear();
    }

  private:
    explicit SiblingDir(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The entry's path inside the tree, with "." and empty components dropped; empty for the
// tree's own root.
Result<fs::path> entry_path(const char* name) {
    if (!name) return fail("the update archive holds an entry without a readable name");
    const std::string_view text(name);
    const auto refuse = [&](std::string_view why) {
        return fail("the update archive's entry \"" + std::string(text) + "\" " + std::string(why));
    };
    if (text.starts_with('/')) return refuse("has an absolute path");
    fs::path relative;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (part == "..") return refuse("leaves the install tree");
        if (!part.empty() && part != ".") relative /= std::string(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return relative;
}

// The bytes an archive may unpack to: a small gzip'd tar can hold gigabytes of zeros.
class UnpackBudget {
  public:
    explicit UnpackBudget(std::uint64_t limit) : limit_(limit) {}

    Result<void> claim(std::uint64_t bytes) {
        if (bytes > limit_ - used_)
            return fail("update archive unpacks to more than " + std::to_string(limit_) + " bytes");
        used_ += bytes;
        return {};
    }

  private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

// Copies one file's data. `claimed` is how far into the file the budget already counts (its
// announced size); data placed beyond it, as a sparse entry's map could, is counted too.
Result<void> copy_data(archive* in, archive* out, UnpackBudget& budget, std::uint64_t claimed) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return fail("read the update archive: " + archive_error(in));
        const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
        if (end > claimed) {
            if (auto within = budget.claim(end - claimed); !within) return within;
            claimed = end;
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return fail("unpack the update archive: " + archive_error(out));
    }
}

Result<void> unpack(std::string_view bytes, const fs::path& staging, UnpackBudget& budget) {
    ReadArchive in(archive_read_new());
    DiskWriter out(archive_write_disk_new());
    if (!in || !out) return fail("libarchive could not be set up");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entries are vetted and re-rooted in the staging folder before they are written, and no
    // link is ever written, so the writer gets absolute paths free of links it made itself.
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail("read the update archive: " + archive_error(in.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN)
            return fail("read the update archive: " + archive_error(in.get()));

        auto relative = entry_path(archive_entry_pathname(entry));
        if (!relative) return fail(relative.error());
        const auto type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            return fail("the update archive's entry \"" +
                        std::string(archive_entry_pathname(entry)) +
                        "\" is not a plain file or folder");
        if (relative->empty()) continue;

        const std::string target = (staging / *relative).string();
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        // A file is counted at its announced size before anything of it is written, since
        // the writer extends a file to that size even when the archive holds less data.
        const std::uint64_t announced =
            type == AE_IFREG
                ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))
                : 0;
        if (auto within = budget.claim(announced); !within) return within;
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return fail("unpack the update archive: " + archive_error(out.get()));
        if (type == AE_IFREG) {
            if (auto copied = copy_data(in.get(), out.get(), budget, announced); !copied)
                return copied;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return fail("unpack the update archive: " + archive_error(out.get()));
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return fail("unpack the update archive: " + archive_error(out.get()));
    return {};
}

// Puts `staging` in `root`'s place; afterwards `staging` holds the old tree.
Result<void> swap_in(const fs::path& staging, const fs::path& root) {
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    const int exchange_error = errno;
    const auto swap_failed = [&](int error) {
        return fail("replace " + files::display(root) + ": " + files::error_text(error));
    };
    if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != ENOTSUP)
        return swap_failed(exchange_error);

    // No atomic exchange on this file system: two renames, the first one undone on failure.
    std::string aside = staging.string() + std::string(kAsideSuffix);
    if (::rename(root.c_str(), aside.c_str()) != 0) return swap_failed(errno);
    if (::rename(staging.c_str(), root.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), root.c_str());
        return swap_failed(error);
    }
    if (::rename(aside.c_str(), staging.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    return {};
}

// True for the names `SiblingDir::create` and `swap_in` give a staging folder of `root`:
// the prefix, mkdtemp's six letters or digits, and perhaps the aside suffix.
bool is_staging_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.ends_with(kAsideSuffix)) name.remove_suffix(kAsideSuffix.size());
    constexpr std::size_t kTemplateLetters = 6;
    if (name.size() != kTemplateLetters) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Installs beside one location take turns, also across processes: each holds a lock on the
// folder that holds the install location (which, unlike the location, is never swapped)
// from the clean-up of old staging folders until its own staging folder is gone.
Result<core::UniqueFd> lock_install_parent(const fs::path& root) {
    const auto parent = root.parent_path();
    core::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("open " + files::display(parent) + ": " + files::error_text(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail("another update of " + files::display(root) + " is being installed");
        return fail("lock " + files::display(parent) + ": " + files::error_text(errno));
    }
    return fd;
}

// Staging folders left directly beside `root` by an install that did not finish (a crash
// while unpacking, or after the swap). Only folders with our own names go, never through a
// symbolic link; a folder that cannot be removed is only warned about.
void remove_leftover_staging(const fs::path& root) {
    const std::string prefix = sibling_prefix(root, kStagingPurpose);
    std::error_code error;
    fs::directory_iterator entries(root.parent_path(), error);
    if (error) return;
    std::vector<fs::path> leftovers;
    for (const auto& entry : entries) {
        if (!is_staging_name(entry.path().filename().string(), prefix)) continue;
        std::error_code status_error;
        if (entry.symlink_status(status_error).type() != fs::file_type::directory) continue;
        leftovers.push_back(entry.path());
    }
    for (const auto& leftover : leftovers) {
        fs::remove_all(leftover, error);
        if (error) {
            log::warn(kLogTarget, "could not remove a leftover staging directory",
                      {{"path", leftover}, {"error", error.message()}});
        } else {
            log::info(kLogTarget, "removed a leftover staging directory", {{"path", leftover}});
        }
    }
}

}  // namespace

Result<fs::path> running_install_location() {
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail("find the running executable: " + error.message());
    return install_location_of(executable);
}

Result<void> check_release_tree(const fs::path& root) {
    std::error_code error;
    if (!fs::is_directory(root, error))
        return fail("the install location " + files::display(root) + " is not a folder");
    if (!fs::is_regular_file(root / kReleaseMarker, error))
        return fail("the install location " + files::display(root) +
                    " was not installed from a release archive (it has no " +
                    std::string(kReleaseMarker) + "); update it the way it was installed");
    return {};
}

Result<void> install_archive(std::string_view archive, const fs::path& root,
                             std::uint64_t min_unpacked_limit) {
    struct stat root_status {};
    if (::stat(root.c_str(), &root_status) != 0)
        return fail("read " + files::display(root) + ": " + files::error_text(errno));

    auto lock = lock_install_parent(root);
    if (!lock) return fail(lock.error());
    remove_leftover_staging(root);
    auto staging = SiblingDir::create(root, kStagingPurpose);
    if (!staging) return fail(staging.error());
    UnpackBudget budget(
        std::max<std::uint64_t>(min_unpacked_limit, kUnpackedPerArchiveByte * archive.size()));
    if (auto unpacked = unpack(archive, staging->path(), budget); !unpacked) return unpacked;
    std::error_code error;
    if (!fs::is_regular_file(staging->path() / kReleaseMarker, error))
        return fail("the update archive has no " + std::string(kReleaseMarker) +
                    " at its top level");
    // mkdtemp made the folder private; the tree keeps the old tree's permissions.
    if (::chmod(staging->path().c_str(), root_status.st_mode & 07777) != 0)
        return fail("prepare " + files::display(staging->path()) + ": " + files::error_text(errno));
    if (auto swapped = swap_in(staging->path(), root); !swapped) return swapped;
    staging->remove();
    return {};
}

}  // namespace lorvanel::app::updater

namespace lorvanel::app {

std::filesystem::path install_location_of(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (folder.filename() == "bin") return folder.parent_path();
    return folder;
}

}  // namespace lorvanel::app
