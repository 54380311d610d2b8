#pragma once
// The release manifest served by the update endpoints (docs/update-manifest.md).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"
#include "version.hpp"

namespace lorvanel::app::updater {

struct PlatformRelease {
    std::string url;
    /// The archive's `.minisig` file, base64; empty when the manifest gives none.
    std::string signature;
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformRelease> platforms;
};

struct ParsedManifest {
    ReleaseManifest manifest;
    Version version;
};

/// Reads a manifest strictly; its version must be a semantic version.
Result<ParsedManifest> parse_manifest(std::string_view text);

}  // namespace lorvanel::app::updater
