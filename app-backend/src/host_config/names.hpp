#pragma once
// The table and key names of the host configuration rewrite, the byte-order mark it sets
// aside, and its rewrites by the line rules alone.

#include <string>
#include <string_view>

#include "lorvanel/core/package.hpp"

namespace lorvanel::app {

inline constexpr std::string_view kDesktopTable = "desktop";
inline constexpr std::string_view kChromeTable = "desktop.appearanceLightChromeTheme";

inline constexpr std::string_view kThemeKey = "appearanceTheme";
inline constexpr std::string_view kCodeThemeKey = "appearanceLightCodeThemeId";
inline constexpr std::string_view kChromeThemeKey = "appearanceLightChromeTheme";

/// A text without its leading UTF-8 byte-order mark, which TOML allows and which is no
/// part of the first line: the rewrites set it aside and put it back in front.
inline std::string_view without_byte_order_mark(std::string_view text) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
    return text;
}

/// The rewrites by the line rules alone, for text that does not parse as TOML.
std::string apply_by_lines(std::string_view text, const core::BaseTheme& base);
std::string restore_by_lines(std::string_view current, std::string_view saved);

}  // namespace lorvanel::app
