#pragma once
// Semantic versions (2.0.0) and their precedence: build metadata is ignored, a pre-release
// sorts below its release.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
};

/// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; anything else fails.
Result<Version> parse_version(std::string_view text);

/// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_versions(const Version& a, const Version& b);

}  // namespace lorvanel::app::updater
