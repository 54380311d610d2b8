// Filling the apply script for one theme.

#include <algorithm>
#include <vector>

#include <boost/json/object.hpp>

#include "inject/fallback_hero.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/page_scripts.hpp"
#include "memory/huge_pages.hpp"

namespace lorvanel::core {
namespace {

constexpr std::string_view kSlotPrefix = "__OSSEL_";
constexpr std::string_view kThemeSlot = "__OSSEL_THEME_JSON__";
constexpr std::string_view kCssSlot = "__OSSEL_CSS_JSON__";
constexpr std::string_view kImagesSlot = "__OSSEL_IMAGES_JSON__";

/// One member of the images object: the image id → "data:{mime};base64,{base64}".
struct ImageMember {
    std::string_view id;
    std::string_view mime;
    std::string_view base64;
};

/// The images object's members in their order: the theme's images by id, the hero when
/// they hold none of that name, the stand-in picture when there is nothing else.
std::vector<ImageMember> image_members(const BuiltTheme& theme) {
    std::vector<ImageMember> members;
    for (const auto& [id, image] : theme.images) {
        if (!image.base64.empty()) members.push_back({id, image.mimeType, image.base64});
    }
    const bool has_hero = std::ranges::find(members, "hero", &ImageMember::id) != members.end();
    if (!has_hero && theme.hero && !theme.hero->base64.empty()) {
        members.push_back({"hero", theme.hero->mimeType, theme.hero->base64});
    }
    if (members.empty()) members.push_back({"hero", "image/png", kFallbackHeroPng});
    return members;
}

/// What goes in at the three slots.
struct SlotValues {
    std::string css;
    std::vector<ImageMember> images;
    std::string theme;
};

/// Counts the bytes of the filled script, and notes which escaped parts need no escape at
/// all (the images' base64, nearly always): those are copied as they are, not read again.
struct Measure {
    std::size_t size = 0;
    std::vector<bool> plain;
    void text(std::string_view part) { size += part.size(); }
    void escaped(std::string_view part) {
        const std::size_t escaped = json::escaped_size(part);
        plain.push_back(escaped == part.size());
        size += escaped;
    }
};

/// Writes the filled script; its escaped parts come in the order in which they were measured.
struct Write {
    std::string& out;
    const std::vector<bool>& plain;
    std::size_t next = 0;
    void text(std::string_view part) { out.append(part); }
    void escaped(std::string_view part) {
        if (plain[next++]) {
            out.append(part);
        } else {
            json::append_escaped(out, part);
        }
    }
};

/// The images object as compact JSON, each data URL escaped from its parts as it goes in:
/// the images are never put together anywhere but in the script itself.
template <class Sink>
void put_images(Sink& sink, const std::vector<ImageMember>& images) {
    sink.text("{");
    for (const ImageMember& image : images) {
        if (&image != &images.front()) sink.text(",");
        sink.text("\"");
        sink.escaped(image.id);
        sink.text("\":\"data:");
        sink.escaped(image.mime);
        sink.text(";base64,");
        sink.escaped(image.base64);
        sink.text("\"");
    }
    sink.text("}");
}

/// The template with each slot's value in its place, in one pass over the template: a
/// value is never read again, so a sheet or brand text that holds a slot's name goes in
/// as it is. A name beginning with "__OSSEL_" that is no slot fails.
template <class Sink>
Result<void> fill_slots(Sink& sink, std::string_view script, const SlotValues& values) {
    std::size_t from = 0;
    for (auto at = script.find(kSlotPrefix); at != std::string_view::npos;
         at = script.find(kSlotPrefix, from)) {
        sink.text(script.substr(from, at - from));
        const std::string_view rest = script.substr(at);
        if (rest.starts_with(kThemeSlot)) {
            sink.text(values.theme);
            from = at + kThemeSlot.size();
        } else if (rest.starts_with(kCssSlot)) {
            sink.text(values.css);
            from = at + kCssSlot.size();
        } else if (rest.starts_with(kImagesSlot)) {
            put_images(sink, values.images);
            from = at + kImagesSlot.size();
        } else {
            return fail(std::string("inject template placeholders were not fully substituted"));
        }
    }
    sink.text(script.substr(from));
    return {};
}

}  // namespace

ResolvedThemeMeta resolve_theme_meta(const BuiltTheme& theme) {
    return ResolvedThemeMeta{
        .id = theme.id,
        .displayName = theme.displayName,
        .brandTitle = theme.copy.brandTitle,
        .brandSubtitle = theme.copy.brandSubtitle,
        .signature = theme.copy.signature,
        .tagline = theme.copy.tagline,
        .projectPrefix = theme.copy.projectPrefix,
        .projectLabel = theme.copy.projectLabel,
        .ribbon = theme.copy.ribbon,
        .version = theme.version,
    };
}

Result<std::string> theme_meta_json(const ResolvedThemeMeta& meta) {
    boost::json::object copy;
    copy.emplace("brandTitle", meta.brandTitle);
    copy.emplace("brandSubtitle", meta.brandSubtitle);
    copy.emplace("signature", meta.signature);
    copy.emplace("tagline", meta.tagline);
    copy.emplace("projectPrefix", meta.projectPrefix);
    copy.emplace("projectLabel", meta.projectLabel);
    copy.emplace("ribbon", meta.ribbon);
    boost::json::object object;
    object.emplace("id", meta.id);
    object.emplace("displayName", meta.displayName);
    object.emplace("version", meta.version);
    object.emplace("copy", std::move(copy));
    return json::write_compact(object);
}

Result<std::string> build_apply_payload(const BuiltTheme& theme) {
    if (css_has_external_resource(theme.codex.css)) {
        return fail("theme " + theme.id +
                    " target `codex` contains remote CSS resources; use local assets only");
    }
    auto meta = theme_meta_json(resolve_theme_meta(theme));
    if (!meta) return fail("encode theme: " + meta.error());
    const SlotValues values{
        .css = json::write_string(theme.codex.css),
        .images = image_members(theme),
        .theme = std::move(*meta),
    };

    // Measured first, so that the script is written into one buffer of its final size.
    Measure measure;
    if (auto measured = fill_slots(measure, APPLY_TEMPLATE, values); !measured) {
        return fail(std::move(measured.error()));
    }
    std::string payload;
    payload.reserve(measure.size);
    memory::prefer_huge_pages(payload.data(), measure.size);
    Write write{payload, measure.plain};
    if (auto written = fill_slots(write, APPLY_TEMPLATE, values); !written) {
        return fail(std::move(written.error()));
    }
    return payload;
}

}  // namespace lorvanel::core
