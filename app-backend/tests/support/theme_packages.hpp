#pragma once
// Small theme packages for library tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanel::app::testing {

/// The user themes directory, relative to HOME.
inline const std::filesystem::path kUserThemes =
    std::filesystem::path(".local") / "share" / "com.lorvanel.lrv" / "themes";
/// The log target of the library's events.
inline constexpr std::string_view kCatalogLogTarget = "lorvanel_app_lib::theme_catalog";

/// The names in `dir`, sorted; none when it does not exist.
std::vector<std::string> file_names(const std::filesystem::path& dir);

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
