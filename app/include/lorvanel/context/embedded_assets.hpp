#pragma once
// The front end's build output, embedded in the executable by the build.

#include <span>

#include "lorvanel/shell/assets.hpp"

namespace lorvanel::context {

/// Every file of the front end's build, sorted by path; "/index.html" among them.
std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace lorvanel::context
