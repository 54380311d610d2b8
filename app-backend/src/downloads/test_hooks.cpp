/*
 * Reads a test hook from the environment only in builds with LORVANEL_TEST_HOOKS; an unset or
 * empty variable gives none.
 */
#include "downloads/test_hooks.hpp"

#include <cstdlib>

namespace lorvanel::app {

#ifdef LORVANEL_TEST_HOOKS
std::optional<std::string> test_hook_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
#else
std::optional<std::string> test_hook_value(const char*) {
    return std::nullopt;
}
#endif

}  // namespace lorvanel::app
