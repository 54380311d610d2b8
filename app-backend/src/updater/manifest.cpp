/*
 * Describes the JSON shape of release manifests and their per-platform entries for the core json
 * decoder, then parses manifest text. parse_manifest first decodes the whole object, then parses
 * its version string, so a manifest passes only when both steps succeed.
 */
#include "manifest.hpp"

#include "lorvanel/core/json.hpp"

namespace json = lorvanel::core::json;

// Unlike url, signature is declared with defaulted.
template <>
struct json::Describe<lorvanel::app::updater::PlatformRelease> {
    using PlatformRelease = lorvanel::app::updater::PlatformRelease;
    static constexpr std::string_view name = "PlatformRelease";
    static constexpr auto members = std::tuple{
        json::field("url", &PlatformRelease::url),
        json::defaulted("signature", &PlatformRelease::signature),
    };
};

template <>
struct json::Describe<lorvanel::app::updater::ReleaseManifest> {
    using ReleaseManifest = lorvanel::app::updater::ReleaseManifest;
    static constexpr std::string_view name = "ReleaseManifest";
    static constexpr auto members = std::tuple{
        json::field("version", &ReleaseManifest::version),
        json::field("notes", &ReleaseManifest::notes),
        json::field("pub_date", &ReleaseManifest::pub_date),
        json::field("platforms", &ReleaseManifest::platforms),
    };
};

namespace lorvanel::app::updater {

Result<ParsedManifest> parse_manifest(std::string_view text) {
    auto manifest = json::decode<ReleaseManifest>(text);
    if (!manifest) return fail(manifest.error());
    auto version = parse_version(manifest->version);
    // A malformed version fails with the message prefixed by "version: ". On success, the decoded
    // manifest and the parsed version are returned together.
    if (!version) return fail("version: " + version.error());
    return ParsedManifest{std::move(*manifest), std::move(*version)};
}

}  // namespace lorvanel::app::updater
