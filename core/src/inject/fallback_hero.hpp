#pragma once
// The picture that stands in as "hero" when a theme brings no image at all.

#include <string_view>

namespace lorvanel::core {

/// Base64 of a 1×1 PNG.
inline constexpr std::string_view kFallbackHeroPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M/wHwAEAQH/"
    "2eN+WQAAAABJRU5ErkJggg==";

}  // namespace lorvanel::core
