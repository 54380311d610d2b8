#pragma once
// Pieces shared by the library's source files.

#include <filesystem>
#include <string_view>

#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/package.hpp"

namespace lorvanel::app::catalog {

inline constexpr std::string_view kLogTarget = "lorvanel_app_lib::theme_catalog";
/// The command bodies log as the command module does.
inline constexpr std::string_view kCommandsLogTarget = "lorvanel_app_lib::commands";

/// The form paths are compared in: canonical when it resolves, verbatim prefix removed.
std::filesystem::path comparison_form(const std::filesystem::path& path);

/// True when both have the same components; empty and "." components do not count.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

/// A regular file once links are followed.
bool is_regular_file(const std::filesystem::path& path);

/// A local theme's record from its preview; `isApplied` is left false.
ThemeMetadata local_entry(const core::ThemePreview& preview, const std::filesystem::path& path,
                          ThemeSource source);

}  // namespace lorvanel::app::catalog
