/*
 * Builds theme package JSON text from a few fields, and gives two small file helpers for the
 * library tests.
 */
#include "support/theme_packages.hpp"

#include <algorithm>

#include "lorvanel/core/json.hpp"

namespace lorvanel::app::testing {

std::string theme_package(const PackageFields& fields) {
    namespace json = lorvanel::core::json;
    std::string options;
    if (!fields.accent.empty()) {
        // Only a non-empty accent adds options, with a fixed mode, surface and ink around it; id,
        // name and accent go through write_string, so quotes in them stay valid JSON.
        options = R"(,"options":{"baseTheme":{"mode":"dark","accent":)" +
                  json::write_string(fields.accent) + R"(,"surface":"#101010","ink":"#F0F0F0"}})";
    }
    std::string assets;
    if (fields.hero) {
        assets = R"(,"assets":{"images":{"hero":{"filename":"hero.png","base64":")" +
                 std::string(kPixelPngBase64) + R"("}}})";
    }
    return R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":)" +
           json::write_string(fields.id) + R"(,"displayName":)" + json::write_string(fields.name) +
           R"(,"version":)" + std::to_string(fields.version) +
           R"(},"targets":{"codex":{"css":":root{--x:1}")" + options + "}}" + assets + "}";
}

std::string theme_package(std::string_view id, std::string_view name, std::uint32_t version) {
    PackageFields fields;
    fields.id = id;
    fields.name = name;
    fields.version = version;
    return theme_package(fields);
}

std::string padded_to(std::string text, std::size_t size) {
    // padded_to("ab", 5) gives "ab" plus three spaces; longer text comes back unchanged.
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    // Lists one level only and keeps directory and dot names, so a leftover hidden entry shows up
    // in comparisons.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

}  // namespace lorvanel::app::testing
