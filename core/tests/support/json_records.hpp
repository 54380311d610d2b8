/*
 * Declares plain record structs and, for each, a Describe specialisation that pairs JSON key
 * strings with member pointers and gives a name of its own, which for most records differs from
 * the C++ struct's name. The strict reader in core/json walks these member tuples to fill a record
 * from a document. Nested records such as Meta, Target, Image and Assets are reached through the
 * members of File.
 */
#pragma once
// A small record tree shaped like the package format, described for the strict reader: the
// JSON tests decode it, and the decode benchmark reads a 28 MB document into it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "lorvanel/core/json.hpp"

namespace lorvanel::testing::records {

// Filled from the JSON keys `name` and `any`; `any` is a list of strings.
struct Check {
    std::string name;
    std::vector<std::string> any;
};
struct Meta {
    std::string id;
    std::string displayName;
    std::uint64_t version = 0;
    // Held as an undecoded boost::json::value, so whatever JSON appears under `copy` is kept in
    // its raw form.
    std::optional<boost::json::value> copy;
};
struct Target {
    std::string css;
    // An optional double, so a document may leave `contrast` out.
    std::optional<double> contrast;
    std::vector<Check> required;
};
struct Image {
    std::string filename;
    std::optional<std::string> mimeType;
    std::string base64;
};
struct Assets {
    // Images are keyed by string; the whole map is optional, so a missing `images` differs from an
    // empty object.
    std::optional<std::map<std::string, Image>> images;
};
struct File {
    std::string format;
    std::uint64_t schemaVersion = 0;
    Meta theme;
    // Targets are keyed by string in a std::map, so they come out sorted by key.
    std::map<std::string, Target> targets;
    // An optional bool, so a missing `opaque` stays distinct from false.
    std::optional<bool> opaque;
    std::optional<Assets> assets;
};
// A record with one unsigned 16-bit `port` member.
struct Port {
    std::uint16_t port = 0;
};

}  // namespace lorvanel::testing::records

namespace lorvanel::core::json {

template <>
struct Describe<::lorvanel::testing::records::Check> {
    using T = ::lorvanel::testing::records::Check;
    static constexpr std::string_view name = "SelectorCheck";
    static constexpr auto members = std::tuple{field("name", &T::name), field("any", &T::any)};
};
template <>
struct Describe<::lorvanel::testing::records::Meta> {
    using T = ::lorvanel::testing::records::Meta;
    static constexpr std::string_view name = "ThemeMetaIn";
    static constexpr auto members =
        std::tuple{field("id", &T::id), field("displayName", &T::displayName),
                   field("version", &T::version), field("copy", &T::copy)};
};
template <>
struct Describe<::lorvanel::testing::records::Target> {
    using T = ::lorvanel::testing::records::Target;
    static constexpr std::string_view name = "ThemeTargetIn";
    // `required` is the only member in these descriptions declared with `defaulted` instead of
    // `field`.
    static constexpr auto members =
        std::tuple{field("css", &T::css), field("contrast", &T::contrast),
                   defaulted("required", &T::required)};
};
template <>
struct Describe<::lorvanel::testing::records::Image> {
    using T = ::lorvanel::testing::records::Image;
    static constexpr std::string_view name = "ImageAssetIn";
    static constexpr auto members =
        std::tuple{field("filename", &T::filename), field("mimeType", &T::mimeType),
                   field("base64", &T::base64)};
};
template <>
struct Describe<::lorvanel::testing::records::Assets> {
    using T = ::lorvanel::testing::records::Assets;
    static constexpr std::string_view name = "PackageAssetsIn";
    static constexpr auto members = std::tuple{field("images", &T::images)};
};
template <>
struct Describe<::lorvanel::testing::records::File> {
    using T = ::lorvanel::testing::records::File;
    static constexpr std::string_view name = "ThemePackageFile";
    // Each key string matches the C++ member name it fills, so renaming a member means changing
    // its key here as well.
    static constexpr auto members =
        std::tuple{field("format", &T::format), field("schemaVersion", &T::schemaVersion),
                   field("theme", &T::theme),   field("targets", &T::targets),
                   field("opaque", &T::opaque), field("assets", &T::assets)};
};
template <>
struct Describe<::lorvanel::testing::records::Port> {
    using T = ::lorvanel::testing::records::Port;
    static constexpr std::string_view name = "Port";
    static constexpr auto members = std::tuple{field("port", &T::port)};
};

}  // namespace lorvanel::core::json
