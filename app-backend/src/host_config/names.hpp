#pragma once
// Names and section tests shared by the host configuration rewrite.

#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/app/host_config.hpp"

namespace lorvanel::app {

inline constexpr std::string_view kDesktopTable = "desktop";
inline constexpr std::string_view kChromeTable = "desktop.appearanceLightChromeTheme";

inline constexpr std::string_view kThemeKey = "appearanceTheme";
inline constexpr std::string_view kCodeThemeKey = "appearanceLightCodeThemeId";
inline constexpr std::string_view kChromeThemeKey = "appearanceLightChromeTheme";

/// The rewrites by the line rules alone, for text that does not parse as TOML.
std::string apply_by_lines(std::string_view text, const core::BaseTheme& base);
std::string restore_by_lines(std::string_view current, std::string_view saved);

/// The table name of a header of a table or of an array of tables ("[[a.b]]" names a.b).
std::optional<std::string> parse_any_table_header(std::string_view header);

/// A section whose table name is exactly "desktop".
bool is_desktop_section(const ConfigSection& section);
/// `desktop.appearanceLightChromeTheme` or a table below it.
bool is_chrome_sub_table(const ConfigSection& section);

}  // namespace lorvanel::app
