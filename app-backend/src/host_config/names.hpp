#pragma once
// Names and section tests shared by the host configuration rewrite.

#include <string_view>

#include "lorvanel/app/host_config.hpp"

namespace lorvanel::app {

inline constexpr std::string_view kDesktopTable = "desktop";
inline constexpr std::string_view kChromeTable = "desktop.appearanceLightChromeTheme";

inline constexpr std::string_view kThemeKey = "appearanceTheme";
inline constexpr std::string_view kCodeThemeKey = "appearanceLightCodeThemeId";
inline constexpr std::string_view kChromeThemeKey = "appearanceLightChromeTheme";

/// A section whose table name is exactly "desktop".
bool is_desktop_section(const ConfigSection& section);
/// `desktop.appearanceLightChromeTheme` or a table below it.
bool is_chrome_sub_table(const ConfigSection& section);

}  // namespace lorvanel::app
