#pragma once
// Environment variables that let tests point the application's downloads at a loopback site.
// Only a build configured with the CMake option LORVANEL_TEST_HOOKS (the tree's own build,
// see the Makefile) reads them; any other build ignores them, so a released application
// fetches only from the build's catalog and trusts only the system store.

#include <optional>
#include <string>

namespace lorvanel::app {

/// Names a catalog URL that replaces the build's (a loopback catalog in tests).
inline constexpr const char* kCatalogUrlVariable = "LORVANEL_CATALOG_URL";

/// Names a PEM file of CA certificates that the catalog, preview and package downloads
/// trust besides the system store (a catalog served with a private CA, as in tests).
inline constexpr const char* kExtraCaFileVariable = "LORVANEL_EXTRA_CA_FILE";

/// The value of the test hook variable `name` when this build reads test hooks and the
/// variable is set and not empty; otherwise none.
std::optional<std::string> test_hook_value(const char* name);

}  // namespace lorvanel::app
