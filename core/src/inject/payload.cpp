// Filling the apply script for one theme.

#include <boost/json/object.hpp>

#include "inject/fallback_hero.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/page_scripts.hpp"

namespace lorvanel::core {
namespace {

std::string data_url(const ImageData& image) {
    return "data:" + image.mimeType + ";base64," + image.base64;
}

/// Replaces every occurrence of `placeholder`, scanning the text once.
std::string replace_all(std::string_view text, std::string_view placeholder,
                        std::string_view value) {
    std::string out;
    out.reserve(text.size() + value.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
         at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + placeholder.size();
    }
    out.append(text, from);
    return out;
}

boost::json::value images_object(const BuiltTheme& theme) {
    boost::json::object images;
    for (const auto& [id, image] : theme.images) {
        if (!image.base64.empty()) images.emplace(id, data_url(image));
    }
    if (!images.contains("hero") && theme.hero && !theme.hero->base64.empty()) {
        images.emplace("hero", data_url(*theme.hero));
    }
    if (images.empty()) {
        images.emplace("hero", "data:image/png;base64," + std::string(kFallbackHeroPng));
    }
    return images;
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
    const std::string css = json::write_string(theme.codex.css);
    const std::string images = json::write_compact(images_object(theme));
    auto meta = theme_meta_json(resolve_theme_meta(theme));
    if (!meta) return fail("encode theme: " + meta.error());

    std::string payload = replace_all(APPLY_TEMPLATE, "__OSSEL_CSS_JSON__", css);
    payload = replace_all(payload, "__OSSEL_IMAGES_JSON__", images);
    payload = replace_all(payload, "__OSSEL_THEME_JSON__", *meta);
    if (payload.find("__OSSEL_") != std::string::npos) {
        return fail(std::string("inject template placeholders were not fully substituted"));
    }
    return payload;
}

}  // namespace lorvanel::core
