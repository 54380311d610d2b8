/*
 * Wraps the core file helpers for the host configuration: reads checked as UTF-8, atomic
 * replacement, and a backup copy created exclusively with the source's mode.
 */
#include "host_config/config_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "lorvanel/core/text.hpp"

namespace lorvanel::app::config_file {

namespace fs = std::filesystem;
namespace files = core::files;

Result<std::string> read_utf8(const fs::path& path) {
    auto content = files::read_regular_file(path);
    // The UTF-8 check runs only after a successful read; a read error passes through unchanged.
    if (content && !core::text::is_valid_utf8(*content)) {
        return fail("stream did not contain valid UTF-8");
    }
    return content;
}

bool is_readable_regular_file(const fs::path& path) {
    return files::read_regular_file(path).has_value();
}

Result<void> replace_content(const fs::path& path, std::string_view content) {
    return files::replace_file_atomically(path, content);
}

Result<files::Placed> copy_unless_present(const fs::path& from, const fs::path& to) {
    // Called before stat and the read, so a test can hold a copy at this point.
    if (before_backup_copy) before_backup_copy();
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return fail(files::error_text(errno));
    auto content = files::read_regular_file(from);
    if (!content) return fail(std::move(content.error()));
    // st_mode & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    return files::create_file_exclusively(to, *content, info.st_mode & 07777);
}

}  // namespace lorvanel::app::config_file
