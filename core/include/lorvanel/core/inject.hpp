#pragma once
// Theme injection: the apply payload built from a theme, and (with the DevTools client) the
// runs that inject it into every host page and take it out again.

#include <cstdint>
#include <string>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// The theme as the page scripts see it.
struct ResolvedThemeMeta {
    std::string id;
    std::string displayName;
    std::string brandTitle;
    std::string brandSubtitle;
    std::string signature;
    std::string tagline;
    std::string projectPrefix;
    std::string projectLabel;
    std::string ribbon;
    std::uint32_t version = 0;
};

ResolvedThemeMeta resolve_theme_meta(const BuiltTheme& theme);

/// Compact JSON: {"id","displayName","version","copy":{the seven brand texts}} in that order.
Result<std::string> theme_meta_json(const ResolvedThemeMeta& meta);

/// The apply script filled with the codex target's CSS, the images as data URLs (a 1×1
/// PNG stands in as "hero" when the theme has none) and the theme meta.
Result<std::string> build_apply_payload(const BuiltTheme& theme);

/// Base64 of the 1×1 PNG used as hero when a theme has no image.
inline constexpr std::string_view kFallbackHeroPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M/wHwAEAQH/"
    "2eN+WQAAAABJRU5ErkJggg==";

}  // namespace lorvanel::core
