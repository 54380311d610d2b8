#include "support/theme_packages.hpp"

#include "lorvanel/core/json.hpp"

namespace lorvanel::app::testing {

std::string theme_package(const PackageSpec& spec) {
    namespace json = lorvanel::core::json;
    std::string options;
    if (!spec.accent.empty()) {
        options = R"(,"options":{"baseTheme":{"mode":"dark","accent":)" +
                  json::write_string(spec.accent) + R"(,"surface":"#101010","ink":"#F0F0F0"}})";
    }
    std::string assets;
    if (spec.hero) {
        assets = R"(,"assets":{"images":{"hero":{"filename":"hero.png","base64":")" +
                 std::string(kPixelPngBase64) + R"("}}})";
    }
    return R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":)" +
           json::write_string(spec.id) + R"(,"displayName":)" + json::write_string(spec.name) +
           R"(,"version":)" + std::to_string(spec.version) +
           R"(},"targets":{"codex":{"css":":root{--x:1}")" + options + "}}" + assets + "}";
}

std::string theme_package(std::string_view id, std::string_view name, std::uint32_t version) {
    PackageSpec spec;
    spec.id = id;
    spec.name = name;
    spec.version = version;
    return theme_package(spec);
}

std::string padded_to(std::string text, std::size_t size) {
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

}  // namespace lorvanel::app::testing
