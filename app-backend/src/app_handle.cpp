/*
 * Finds the user's home directory and the per-user directories derived from it. `resolve_home_dir`
 * prefers `HOME` and falls back to the password database; `app_dirs` turns a home into data and
 * log directories, under Library on macOS and under the XDG base directories elsewhere, with
 * `kAppIdentifier` appended to each.
 */
#include "lorvanel/app/app_handle.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lorvanel::app {

Result<std::filesystem::path> resolve_home_dir() {
    // An unset or empty `HOME` falls through to the user database, so an empty value never becomes
    // a relative path.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    return user_database_home_dir();
}

namespace {

#if !defined(__APPLE__)
/// A base directory named by an XDG variable: only an absolute path counts, so that an
/// empty or relative value falls back to the default below home.
std::filesystem::path xdg_base_dir(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return fallback;
    std::filesystem::path dir(value);
    return dir.is_absolute() ? dir : fallback;
}
#endif

}  // namespace

AppDirs app_dirs(const std::filesystem::path& home) {
#if defined(__APPLE__)
    const auto user_data = home / "Library" / "Application Support";
    const auto logs = home / "Library" / "Logs";
#else
    const auto user_data = xdg_base_dir("XDG_DATA_HOME", home / ".local" / "share");
    const auto logs = xdg_base_dir("XDG_STATE_HOME", home / ".local" / "state");
#endif
    // `app_data` and `app_local_data` are one directory; e.g. home /home/a with `XDG_DATA_HOME`
    // unset gives /home/a/.local/share/ followed by `kAppIdentifier`.
    const auto app_data = user_data / kAppIdentifier;
    return {
        .user_data = user_data,
        .app_data = app_data,
        .app_local_data = app_data,
        .log = logs / kAppIdentifier,
    };
}

Result<std::filesystem::path> user_database_home_dir() {
    // sysconf answers -1 when no size is known; 16384 bytes are tried then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small, so it doubles and the lookup repeats; any other error
    // ends the loop with `found` still null.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // A missing entry and an empty home field both end in the failure below.
    if (found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
    return fail("unknown path");
}

}  // namespace lorvanel::app
