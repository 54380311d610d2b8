#include "lorvanel/app/app_handle.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lorvanel::app {

Result<std::filesystem::path> resolve_home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    return user_database_home_dir();
}

Result<std::filesystem::path> user_database_home_dir() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
    return fail("unknown path");
}

}  // namespace lorvanel::app
