#pragma once
// Small theme packages for library tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lorvanel::app::testing {

/// A one-pixel PNG, base64.
inline constexpr std::string_view kPixelPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

struct PackageFields {
    std::string id;
    std::string name;
    std::uint32_t version = 1;
    /// Adds a "hero" image, so the preview has a picture.
    bool hero = false;
    /// The accent colour of the base appearance; none leaves the appearance out.
    std::string accent;
};

/// A valid package text.
std::string theme_package(const PackageFields& fields);
std::string theme_package(std::string_view id, std::string_view name, std::uint32_t version);

/// `text` followed by spaces up to exactly `size` bytes (the reader trims them).
std::string padded_to(std::string text, std::size_t size);

}  // namespace lorvanel::app::testing
