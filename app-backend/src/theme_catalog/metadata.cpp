// The list record, its JSON form and the library's sort order.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/text.hpp"
#include "theme_catalog/catalog.hpp"

namespace lorvanel::app {
namespace {

namespace bj = boost::json;

// Only views the bytes of `text`; the JSON value built from it keeps its own copy, so `text` need
// only outlive the call.
bj::string_view as_json(std::string_view text) {
    return {text.data(), text.size()};
}

// An absent value is written as JSON null, so the key is present in every record.
bj::value optional_text(const std::optional<std::string>& text) {
    return text ? bj::value(as_json(*text)) : bj::value(nullptr);
}

// Widened to 64 bits so Boost.JSON stores it as an unsigned number; an absent value is null.
bj::value optional_number(const std::optional<std::uint32_t>& number) {
    return number ? bj::value(static_cast<std::uint64_t>(*number)) : bj::value(nullptr);
}

bj::object to_object(const ThemeMetadata& theme) {
    bj::array colours;
    colours.reserve(theme.previewColors.size());
    for (const std::string& colour : theme.previewColors) colours.emplace_back(as_json(colour));

    // Insertion order is the written order.
    bj::object object;
    // One slot for each of the eleven keys emplaced below; a new key means raising this number.
    object.reserve(11);
    object.emplace("id", as_json(theme.id));
    object.emplace("name", as_json(theme.name));
    object.emplace("location", as_json(theme.location));
    object.emplace("previewImg", optional_text(theme.previewImg));
    object.emplace("previewColors", std::move(colours));
    object.emplace("isApplied", theme.isApplied);
    object.emplace("source", as_json(theme_source_wire_name(theme.source)));
    object.emplace("version", optional_number(theme.version));
    object.emplace("remoteVersion", optional_number(theme.remoteVersion));
    object.emplace("updateAvailable", theme.updateAvailable);
    object.emplace("themeUrl", optional_text(theme.themeUrl));
    return object;
}

}  // namespace

std::string_view theme_source_wire_name(ThemeSource source) {
    switch (source) {
        case ThemeSource::Builtin:
            return "builtin";
        case ThemeSource::Installed:
            return "installed";
        case ThemeSource::Remote:
            return "remote";
    }
    // Reached only for a value outside the three enumerators, which is then reported as installed.
    return "installed";
}

std::string write_theme_metadata_json(const ThemeMetadata& theme) {
    return core::json::write_compact(to_object(theme));
}

// Records keep the vector's order, and the whole list is written as one compact JSON array.
std::string write_theme_list_json(const std::vector<ThemeMetadata>& themes) {
    bj::array array;
    array.reserve(themes.size());
    for (const ThemeMetadata& theme : themes) array.emplace_back(to_object(theme));
    return core::json::write_compact(array);
}

// Installed entries sort before built-in ones whatever their names; otherwise the lower-cased
// names decide, e.g. installed "Zen" comes before built-in "aurora", and "apple" before "Banana".
bool local_theme_before(const ThemeMetadata& a, const ThemeMetadata& b) {
    if (a.source == ThemeSource::Installed && b.source == ThemeSource::Builtin) return true;
    if (a.source == ThemeSource::Builtin && b.source == ThemeSource::Installed) return false;
    // std::string compares as unsigned bytes, the shorter of two prefixes first.
    return core::text::to_lower(a.name) < core::text::to_lower(b.name);
}

namespace catalog {

// Fills only what a preview knows. isApplied, remoteVersion, updateAvailable and themeUrl stay
// default-constructed, and location is the display form of the path.
ThemeMetadata local_entry(const core::ThemePreview& preview, const std::filesystem::path& path,
                          ThemeSource source) {
    ThemeMetadata entry;
    entry.id = preview.id;
    entry.name = preview.displayName;
    entry.location = display_path(path);
    entry.previewImg = preview.previewImg;
    entry.previewColors = preview.previewColors;
    entry.source = source;
    entry.version = preview.version;
    return entry;
}

}  // namespace catalog
}  // namespace lorvanel::app
