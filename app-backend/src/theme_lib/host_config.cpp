// The host configuration file: where it is, and the apply and restore of its appearance.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lorvanel/app/theme_lib.hpp"
#include "lorvanel/core/text.hpp"
#include "theme_lib/config_file.hpp"
#include "theme_lib/names.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

// Native path bytes are decoded lossily, so error messages and outcome fields stay valid UTF-8
// even for paths that are not UTF-8.
std::string path_text(const fs::path& path) {
    return core::text::decode_utf8_lossy(path.native());
}

// A variable set to an empty string counts as unset, so HOME="" falls through to USERPROFILE and
// then to the user database.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

/// The current user's home directory from the user database; empty when unknown.
fs::path user_database_home() {
    // sysconf returns -1 when it gives no size, and then the buffer starts at 16384 bytes. The
    // loop doubles the buffer for as long as getpwuid_r reports ERANGE.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown user, or an entry without a home directory, gives an empty path, which
    // host_config_path turns into an empty result.
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return {};
    return fs::path(found->pw_dir);
}

// The error_code overload turns a missing file or a permission error into false instead of an
// exception.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

/// Metadata can be read, links followed: something stands at the path.
bool has_metadata(const fs::path& path) {
    // stat follows symbolic links, so a dangling link counts as nothing being there, and a new
    // backup is copied to the link's path.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// HOME=/home/u gives /home/u/.codex/config.toml. When no home directory can be found, the function
// returns an empty path rather than a relative one.
fs::path host_config_path() {
    fs::path home;
    if (const char* value = non_empty_env("HOME")) {
        home = value;
    } else if (const char* profile = non_empty_env("USERPROFILE")) {
        home = profile;
    } else {
        home = user_database_home();
        if (home.empty()) return {};
    }
    return home / ".codex" / "config.toml";
}

// Without a base theme, the outcome is returned before any file is touched, and applied is not
// set. Otherwise the steps run in order: check the config, make the backup's folder, copy the
// backup once, then read, transform and write the config. The backup is taken before the first
// write, so it holds the config as it was before any apply.
Result<HostConfigOutcome> apply_host_appearance(const core::BuiltTheme& theme,
                                                const fs::path& config_path,
                                                const fs::path& backup_path) {
    HostConfigOutcome outcome{
        .theme = theme.id,
        .config = path_text(config_path),
        .backup = path_text(backup_path),
    };
    const auto& base = theme.codex.options.baseTheme;
    if (!base) return outcome;

    if (!is_file(config_path)) return fail("Codex config not found: " + outcome.config);

    if (backup_path.has_parent_path()) {
        const fs::path dir = backup_path.parent_path();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail("failed to create state dir " + path_text(dir) + ": " + ec.message());
    }
    // Whatever already stands at the backup path is the backup; it is never replaced.
    if (!has_metadata(backup_path)) {
        if (auto copied = config_file::copy_complete(config_path, backup_path); !copied) {
            return fail("failed to backup config to " + outcome.backup + ": " + copied.error());
        }
    }

    const auto old_text = config_file::read_utf8(config_path);
    if (!old_text) return fail("failed to read config " + outcome.config + ": " + old_text.error());
    const std::string new_text = apply_appearance_text(*old_text, *base);

    // When the transformed text is identical, nothing is written and config_changed keeps its
    // initial value.
    if (new_text != *old_text) {
        if (auto written = config_file::replace_content(config_path, new_text); !written) {
            return fail("failed to write config " + outcome.config + ": " + written.error());
        }
        outcome.config_changed = true;
    }
    // This compares only the theme key before and after. It can be false even when other
    // appearance text changed and config_changed is true.
    outcome.appearance_theme_changed =
        read_desktop_value(*old_text, kThemeKey) != read_desktop_value(new_text, kThemeKey);
    outcome.applied = true;
    return outcome;
}

// Both files must be regular files. restore_appearance_text merges the saved appearance into the
// current text instead of copying the backup over it, so other edits made since the apply are
// kept. The backup is left in place.
Result<RestoreOutcome> restore_host_config_at(const fs::path& config_path,
                                              const fs::path& backup_path) {
    RestoreOutcome outcome{
        .config = path_text(config_path),
        .backup = path_text(backup_path),
    };
    if (!is_file(config_path)) return fail("Codex config not found: " + outcome.config);
    if (!is_file(backup_path)) {
        return fail("No pre-install config backup is available: " + outcome.backup);
    }
    const auto current = config_file::read_utf8(config_path);
    if (!current) return fail("failed to read config " + outcome.config + ": " + current.error());
    const auto saved = config_file::read_utf8(backup_path);
    if (!saved) return fail("failed to read backup " + outcome.backup + ": " + saved.error());

    const std::string new_text = restore_appearance_text(*current, *saved);
    if (new_text != *current) {
        if (auto written = config_file::replace_content(config_path, new_text); !written) {
            return fail("failed to write config " + outcome.config + ": " + written.error());
        }
        outcome.appearance_changed = true;
    }
    return outcome;
}

}  // namespace lorvanel::app
