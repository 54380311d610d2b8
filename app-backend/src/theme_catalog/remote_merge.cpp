// Turning catalog entries into the list the page shows: remote versions, the merge with
// the local library and the order by name.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/text.hpp"
#include "theme_catalog/remote.hpp"

namespace lorvanel::app {
namespace {

// Returns the optional only when it holds a non-empty string, so a hero given as an empty string
// yields no preview image, just as a missing hero does.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (text && !text->empty()) return text;
    return std::nullopt;
}

// Builds the item for a theme that has no local copy. isApplied compares the optional id with the
// entry's id, so it is false when no theme is applied.
ThemeMetadata remote_only_item(const RemoteThemeIndexEntry& entry, std::uint32_t remote_version,
                               const std::optional<std::string>& applied_theme_id) {
    ThemeMetadata item;
    item.id = entry.theme_id;
    item.name = entry.display_name;
    item.previewImg = non_empty(entry.hero);
    item.isApplied = applied_theme_id == entry.theme_id;
    item.source = ThemeSource::Remote;
    item.remoteVersion = remote_version;
    item.themeUrl = entry.theme_url;
    return item;
}

// Starts from a copy of the local item, so its local fields, including isApplied, carry over. The
// remote name replaces the local one when it is non-empty, or when the local name is blank after
// trimming. A local preview is kept over the hero. A missing local version counts as 0. For
// example, remote 3 against no local version flags an update, while a remote version of 0 never
// does.
ThemeMetadata installed_item(const RemoteThemeIndexEntry& entry, std::uint32_t remote_version,
                             const ThemeMetadata& local) {
    ThemeMetadata item = local;
    if (!entry.display_name.empty() || core::text::trim(local.name).empty()) {
        item.name = entry.display_name;
    }
    if (!local.previewImg) item.previewImg = non_empty(entry.hero);
    item.remoteVersion = remote_version;
    item.updateAvailable = remote_version > local.version.value_or(0);
    item.themeUrl = entry.theme_url;
    return item;
}

}  // namespace

// Accepts a JSON string or integer. Any other kind of value (double, bool, null) gives 0, and so
// do negative numbers, for example -1 gives 0.
std::uint32_t remote_version_number(const boost::json::value& version) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (const auto* text = version.if_string()) {
        return core::parse_u32_trimmed(std::string_view(text->data(), text->size())).value_or(0);
    }
    // Integers above the 32-bit range give 0, as their string form does.
    if (const auto* number = version.if_int64()) {
        return *number >= 0 && *number <= max ? static_cast<std::uint32_t>(*number) : 0;
    }
    if (const auto* number = version.if_uint64()) {
        return *number <= max ? static_cast<std::uint32_t>(*number) : 0;
    }
    return 0;
}

// The output follows the order of `entries`, one item per entry, duplicates included. Local themes
// absent from the remote index are left out. When local ids repeat, emplace keeps the first theme
// with that id.
std::vector<ThemeMetadata> merge_with_library(const std::vector<RemoteThemeIndexEntry>& entries,
                                              const std::vector<ThemeMetadata>& local,
                                              const std::optional<std::string>& applied_theme_id) {
    // The keys view the ids inside `local`, and the values point into it. `local` is not changed
    // while the map is in use, so both stay valid.
    std::unordered_map<std::string_view, const ThemeMetadata*> by_id;
    by_id.reserve(local.size());
    for (const ThemeMetadata& theme : local) by_id.emplace(theme.id, &theme);

    std::vector<ThemeMetadata> merged;
    merged.reserve(entries.size());
    for (const RemoteThemeIndexEntry& entry : entries) {
        const std::uint32_t remote_version = remote_version_number(entry.version);
        const auto found = by_id.find(entry.theme_id);
        merged.push_back(found == by_id.end()
                             ? remote_only_item(entry, remote_version, applied_theme_id)
                             : installed_item(entry, remote_version, *found->second));
    }
    return merged;
}

// Sorts by a lowercased copy of each name, computed once per item. The stable sort keeps the merge
// order for equal keys, for example "Dark" before "dark" if they came in that order.
void sort_by_name(std::vector<ThemeMetadata>& items) {
    std::vector<std::pair<std::string, ThemeMetadata>> keyed;
    keyed.reserve(items.size());
    for (ThemeMetadata& item : items) {
        std::string key = core::text::to_lower(item.name);
        keyed.emplace_back(std::move(key), std::move(item));
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, ThemeMetadata>::first);
    // The sorted items are moved back over the moved-from originals by index. Both vectors have
    // the same length, so each slot is filled.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].second);
}

std::string body_excerpt(std::string_view body) {
    constexpr std::size_t kScalars = 200;
    // A scalar takes at most four bytes, and each invalid byte becomes one U+FFFD, so the
    // bytes past this point cannot change the excerpt.
    const std::string text = core::text::decode_utf8_lossy(body.substr(0, kScalars * 4));
    // For a 1000-byte ASCII body, 800 bytes are decoded and the first 200 characters are returned.
    return std::string(core::text::truncate_scalars(text, kScalars));
}

}  // namespace lorvanel::app
