// The host configuration file: where it is, and the apply and restore of its appearance.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "files.hpp"
#include "host_config/config_file.hpp"
#include "host_config/names.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/host_config.hpp"
#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

/// A home directory taken from the variable `name`: set, and an absolute path (a relative
/// one would make the configuration's place depend on the working directory).
std::optional<fs::path> absolute_env_dir(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path dir(value);
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

/// Metadata can be read, links followed: something stands at the path.
bool has_metadata(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

/// Puts `rewritten`, the rewrite of `old_text`, into the configuration when it differs;
/// gives whether the file was written. `shown` is the path as error texts show it.
Result<bool> store_rewrite(const fs::path& config_path, const std::string& shown,
                           std::string_view old_text, std::string_view rewritten) {
    if (rewritten == old_text) return false;
    if (auto written = config_file::replace_content(config_path, rewritten); !written) {
        return fail("failed to write config " + shown + ": " + written.error());
    }
    return true;
}

std::string refused_rewrite(const std::string& shown, std::string_view reason) {
    return "failed to write config " + shown + ": " + std::string(reason);
}

}  // namespace

fs::path host_config_path() {
    std::optional<fs::path> home = absolute_env_dir("HOME");
    if (!home) home = absolute_env_dir("USERPROFILE");
    if (!home) {
        auto recorded = user_database_home_dir();
        if (!recorded || !recorded->is_absolute()) return {};
        home = std::move(*recorded);
    }
    return *home / ".codex" / "config.toml";
}

Result<HostConfigOutcome> apply_host_appearance(const core::BuiltTheme& theme,
                                                const fs::path& config_path,
                                                const fs::path& backup_path) {
    HostConfigOutcome outcome{
        .theme = theme.id,
        .config = files::display(config_path),
        .backup = files::display(backup_path),
    };
    const auto& base = theme.codex.options.baseTheme;
    if (!base) return outcome;

    if (!is_file(config_path)) return fail("Codex config not found: " + outcome.config);

    if (backup_path.has_parent_path()) {
        const fs::path dir = backup_path.parent_path();
        if (auto created = files::create_dir_all(dir); !created) {
            return fail("failed to create state dir " + files::display(dir) + ": " +
                        created.error());
        }
    }
    // Whatever already stands at the backup path is the backup; it is never replaced.
    if (!has_metadata(backup_path)) {
        // Another apply may place it first; what it placed is then the backup.
        if (auto copied = config_file::copy_unless_present(config_path, backup_path); !copied) {
            return fail("failed to backup config to " + outcome.backup + ": " + copied.error());
        }
    }
    // The backup is the user's only way back: without one that restore can read (a link
    // that names nothing, a directory, a FIFO), the configuration stays as it is.
    if (!config_file::is_readable_regular_file(backup_path)) {
        return fail("config backup " + outcome.backup +
                    " is not a regular file; nothing was changed");
    }

    const auto old_text = config_file::read_utf8(config_path);
    if (!old_text) return fail("failed to read config " + outcome.config + ": " + old_text.error());
    const auto new_text = apply_appearance_text(*old_text, *base);
    if (!new_text) return fail(refused_rewrite(outcome.config, new_text.error()));
    const auto changed = store_rewrite(config_path, outcome.config, *old_text, *new_text);
    if (!changed) return fail(changed.error());
    outcome.config_changed = *changed;
    outcome.appearance_theme_changed =
        read_desktop_value(*old_text, kThemeKey) != read_desktop_value(*new_text, kThemeKey);
    outcome.applied = true;
    return outcome;
}

Result<RestoreOutcome> restore_host_config(const AppHandle& app) {
    const fs::path config_path = host_config_path();
    auto dir = state_dir(app);
    if (!dir) return fail(std::move(dir.error()));
    return restore_host_config_at(config_path, *dir / "config.before.toml");
}

Result<RestoreOutcome> restore_host_config_at(const fs::path& config_path,
                                              const fs::path& backup_path) {
    RestoreOutcome outcome{
        .config = files::display(config_path),
        .backup = files::display(backup_path),
    };
    if (!is_file(config_path)) return fail("Codex config not found: " + outcome.config);
    if (!is_file(backup_path)) {
        return fail("No pre-install config backup is available: " + outcome.backup);
    }
    const auto current = config_file::read_utf8(config_path);
    if (!current) return fail("failed to read config " + outcome.config + ": " + current.error());
    const auto saved = config_file::read_utf8(backup_path);
    if (!saved) return fail("failed to read backup " + outcome.backup + ": " + saved.error());

    const auto new_text = restore_appearance_text(*current, *saved);
    if (!new_text && new_text.error().backup_to_blame) {
        return fail("config backup " + outcome.backup + " is not valid TOML; restore it by hand");
    }
    if (!new_text) return fail(refused_rewrite(outcome.config, new_text.error().reason));
    const auto changed = store_rewrite(config_path, outcome.config, *current, *new_text);
    if (!changed) return fail(changed.error());
    outcome.appearance_changed = *changed;
    return outcome;
}

}  // namespace lorvanel::app
