// Storing package text in the user themes directory, and removing the versions it
// supersedes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "files.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/log.hpp"
#include "theme_catalog/catalog.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

// Imports in the process take turns: each one's clean-up of superseded versions would
// otherwise remove the package that another one of the same id has just placed.
std::mutex& import_lock() {
    static std::mutex lock;
    return lock;
}

// Names that are taken are skipped, never written through; this many in a row end it.
constexpr int kStagingAttempts = 1000;

std::int64_t unix_millis_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis > 0 ? millis : 0;
}

std::string package_name(std::string_view stem) {
    return std::string(stem) + "." + std::string(kThemePackageExtension);
}

void remove_quietly(const fs::path& file) {
    ::unlink(file.c_str());
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(files::error_text(errno));
    return {};
}

/// Makes `file` only when nothing stands at its name, a link included, so that nothing
/// planted at a predictable name can redirect the bytes; writes them and flushes them to
/// disk. A file that could not be completed is removed again. False: the name is taken.
Result<bool> write_new_file(const fs::path& file, std::string_view bytes) {
    core::UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EEXIST) return false;
        return fail(files::error_text(errno));
    }
    int error = files::write_all(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (const int closed = fd.close(); error == 0) error = closed;
    if (error != 0) {
        remove_quietly(file);
        return fail(files::error_text(error));
    }
    return true;
}

/// The text in a new hidden file of `dir`, ".install-{ms}{suffix}.lorvanel" with the first
/// millisecond stamp from now on whose name is free.
Result<fs::path> stage(const fs::path& dir, std::string_view text, std::string_view suffix) {
    std::int64_t millis = unix_millis_now();
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt, ++millis) {
        fs::path staged =
            dir / package_name(".install-" + std::to_string(millis) + std::string(suffix));
        auto created = write_new_file(staged, text);
        if (!created) return fail(std::move(created.error()));
        if (*created) return staged;
    }
    return fail(files::error_text(EEXIST));
}

// The staged file takes the final name by a rename, which replaces an installed file of
// that name atomically, so a failure never leaves the theme without its package. When
// the rename fails, a copy under a second hidden name is renamed instead. Either way the
// staged file goes: a failed import leaves no package-sized file behind.
Result<void> move_into_place(const fs::path& staged, const fs::path& final_path,
                             std::string_view text) {
    if (rename_file(staged, final_path)) return {};

    auto copy = stage(staged.parent_path(), text, "-copy");
    if (!copy) {
        remove_quietly(staged);
        return fail("failed to save theme package: " + copy.error());
    }
    if (auto renamed = rename_file(*copy, final_path); !renamed) {
        remove_quietly(*copy);
        remove_quietly(staged);
        return fail("failed to save theme package: " + renamed.error());
    }
    if (::unlink(staged.c_str()) != 0) {
        // The package is in place; only the staged file is left behind.
        return fail("failed to save theme package: " + files::error_text(errno));
    }
    return {};
}

}  // namespace

Result<ThemeMetadata> import_theme_package(const AppHandle& app, std::string_view text) {
    if (text.size() > core::kMaxPackageBytes) {
        return fail("theme package exceeds " +
                    std::to_string(core::kMaxPackageBytes / (1024 * 1024)) + "MB limit");
    }
    if (!core::parse_theme_package(text)) {
        return fail(std::string(
            "file is not a valid theme package (expected JSON with format lorvanel, theme, and "
            "targets.codex)"));
    }

    std::lock_guard lock(import_lock());
    auto dir = user_themes_dir(app);
    if (!dir) return fail(std::move(dir.error()));

    auto staged = stage(*dir, text, "");
    if (!staged) return fail("failed to stage install: " + staged.error());
    auto built = core::build_theme(*staged);
    if (!built) {
        remove_quietly(*staged);
        return fail(std::move(built.error()));
    }
    auto preview = core::theme_preview(*staged);
    if (!preview) {
        remove_quietly(*staged);
        return fail(std::move(preview.error()));
    }

    const fs::path final_path =
        *dir / package_name(built->id + "-" + std::to_string(built->version));
    if (auto moved = move_into_place(*staged, final_path, text); !moved) {
        return fail(std::move(moved.error()));
    }
    remove_superseded_packages(*dir, built->id, final_path);

    ThemeMetadata entry = catalog::local_entry(*preview, final_path, ThemeSource::Installed);
    entry.id = built->id;
    entry.name = built->displayName;
    entry.version = built->version;
    return entry;
}

void remove_superseded_packages(const fs::path& dir, std::string_view id, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    const fs::path kept = catalog::comparison_form(keep);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!catalog::is_regular_file(path)) continue;
        if (catalog::same_components(catalog::comparison_form(path), kept)) continue;
        // Succeeds only for package files; see scan_theme_dir.
        auto preview = core::theme_preview(path);
        if (!preview || preview->id != id) continue;

        if (::unlink(path.c_str()) != 0) {
            const std::string error = files::error_text(errno);
            core::log::warn(catalog::kLogTarget, "failed to remove superseded theme package",
                            {{"path", files::display(path)}, {"error", error}});
            continue;
        }
        core::log::info(catalog::kLogTarget, "removed superseded theme package",
                        {{"path", files::display(path)}, {"theme_id", id}});
    }
}

}  // namespace lorvanel::app
