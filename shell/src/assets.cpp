/*
 * Holds the front end's files as path and byte views, kept sorted by path so that lookups are
 * binary searches. read_folder reads every file into strings it owns, builds views into them, and
 * gives the strings to the table through a shared pointer, so copies of the table keep them alive.
 * serve answers paths it does not hold with the index page.
 */
#include "lorvanel/shell/assets.hpp"

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace lorvanel::shell {

namespace {

constexpr std::string_view kIndexPath = "/index.html";

// The size check comes first; without it the subtraction would wrap and substr would be asked for
// a position past the end.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           core::text::equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets)
    : assets_(assets.begin(), assets.end()) {
    // find relies on this order. When two assets share a path, find returns whichever one the sort
    // put first.
    std::ranges::sort(assets_, {}, &EmbeddedAsset::path);
}

Result<AssetTable> AssetTable::read_folder(const std::filesystem::path& folder) {
    std::error_code error;
    const auto folder_error = [&] {
        return fail("front end folder " + core::files::display(folder) + ": " + error.message());
    };
    // The error_code overloads report failures through error instead of throwing, and each failure
    // ends the read with the folder named in the message.
    std::filesystem::recursive_directory_iterator entries(folder, error);
    if (error) return folder_error();
    auto files = std::make_shared<std::vector<OwnedFile>>();
    for (auto end = std::filesystem::recursive_directory_iterator(); entries != end;
         entries.increment(error)) {
        if (error) return folder_error();
        // Directories and other entries that are not regular files are skipped; a link to a file
        // counts as the file.
        if (!entries->is_regular_file(error)) continue;
        auto bytes = core::files::read_regular_file(entries->path());
        if (!bytes) return fail(core::files::display(entries->path()) + ": " + bytes.error());
        // generic_string uses forward slashes, so public/fonts/a.woff2 is stored as
        // "/public/fonts/a.woff2".
        auto relative = entries->path().lexically_relative(folder).generic_string();
        files->push_back({"/" + relative, std::move(*bytes)});
    }
    // An error set by the last increment ends the loop before the check at its top can see it.
    if (error) return folder_error();
    // The views are taken once every file is in place: the vector no longer moves them.
    std::vector<EmbeddedAsset> views;
    views.reserve(files->size());
    for (const auto& file : *files) views.push_back({file.path, file.bytes});
    AssetTable table(views);
    table.owned_ = std::move(files);
    return table;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    auto found = std::ranges::lower_bound(assets_, path, {}, &EmbeddedAsset::path);
    return found != assets_.end() && found->path == path ? &*found : nullptr;
}

const EmbeddedAsset* AssetTable::serve(std::string_view path) const {
    // A page route such as "/settings" has no file, so it gets "/index.html".
    if (const auto* asset = find(path)) return asset;
    return find(kIndexPath);
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
    }};
    // The file name, so that a dot in a folder name is not taken for an extension.
    auto slash = path.find_last_of('/');
    // For "/v1.2/README" the name is "README", which matches no extension and is served as
    // application/octet-stream. "/LOGO.PNG" gets image/png because case is ignored.
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [extension, type] : kTypes) {
        if (ends_with_ignoring_case(name, extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace lorvanel::shell
