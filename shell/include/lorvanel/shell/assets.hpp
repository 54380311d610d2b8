#pragma once
// The front end's files as the custom scheme serves them. The table holds views into
// bytes that outlive it (the executable's embedded data, or a test's own strings), or owns
// them when it was read from a folder.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/core/result.hpp"

namespace lorvanel::shell {

/// One file of the front end's build output; `path` starts with "/".
struct EmbeddedAsset {
    std::string_view path;
    std::string_view bytes;
};

class AssetTable {
  public:
    AssetTable() = default;
    explicit AssetTable(std::span<const EmbeddedAsset> assets);

    /// Every regular file below `folder` (links to files followed), each under its path
    /// relative to the folder ("/index.html", "/public/fonts/a.woff2"), for trying a front end
    /// without building it into the executable. Anything else is skipped. The error names
    /// what could not be read.
    static Result<AssetTable> read_folder(const std::filesystem::path& folder);

    /// The asset stored under exactly `path`, or nullptr.
    const EmbeddedAsset* find(std::string_view path) const;
    /// What a page request for `path` is answered with: the asset, or "/index.html" when
    /// the path is not in the table (nullptr only when the table has no index.html).
    const EmbeddedAsset* serve(std::string_view path) const;

    /// Sorted by path.
    std::span<const EmbeddedAsset> assets() const { return assets_; }

  private:
    struct OwnedFile {
        std::string path;
        std::string bytes;
    };

    std::vector<EmbeddedAsset> assets_;
    // What the views point into for a table read from a folder; shared, so that copies of
    // the table stay valid.
    std::shared_ptr<const std::vector<OwnedFile>> owned_;
};

/// The MIME type served for a path, by its extension (JavaScript as "text/javascript",
/// unknown extensions as "application/octet-stream").
std::string_view mime_type_for(std::string_view path);

}  // namespace lorvanel::shell
