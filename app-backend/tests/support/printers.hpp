/*
 * Gives gtest PrintTo overloads, found by argument-dependent lookup in the types' namespace, so
 * failed expectations show settings and DevTools status fields; an unset appliedThemeId prints as
 * none.
 */
#pragma once
// Readable values in test failure messages.

#include <ostream>

#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {

inline void PrintTo(const AppSettings& settings, std::ostream* out) {
    *out << "{cdpPort " << settings.cdpPort << ", appliedThemeId "
         << (settings.appliedThemeId ? "\"" + *settings.appliedThemeId + "\"" : "none") << "}";
}

inline void PrintTo(const CdpServerStatus& status, std::ostream* out) {
    *out << "{connected " << status.connected << ", port " << status.port << ", targetCount "
         << status.targetCount << ", " << status.targets.size() << " targets, message \""
         << status.message << "\"}";
}

}  // namespace lorvanel::app
