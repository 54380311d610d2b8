// Turning an accepted package into the built theme and the library preview.

#include "lorvanel/core/log.hpp"
#include "lorvanel/core/text.hpp"
#include "package/describe.hpp"

namespace lorvanel::core {
namespace {

constexpr std::string_view kLogTarget = "lorvanel_core::package";
// Counts base64 characters after the "base64," marker, not decoded bytes: 3,500,000 characters
// decode to about 2,625,000 bytes.
constexpr std::size_t kMaxPreviewBase64 = 3'500'000;

/// Only an object gives brand texts; any other value leaves all seven at their defaults.
ThemeCopy brand_texts(const std::optional<boost::json::value>& copy) {
    if (!copy || !copy->is_object()) return {};
    auto texts = json::decode_value<ThemeCopy>(*copy);
    // A copy object that does not decode is not an error; every text falls back to its default, as
    // for a non-object.
    return texts ? std::move(*texts) : ThemeCopy{};
}

template <class Verification>
Result<std::optional<TargetVerification>> read_verification(const ThemeTargetIn& target,
                                                            std::string_view key) {
    // A missing verification is accepted as empty. Only a present one that fails to decode is an
    // error, and its message names the key, as in "targets.codex.verification: …".
    if (!target.verification) return std::optional<TargetVerification>();
    auto read = json::decode_value<Verification>(*target.verification);
    if (!read) return fail("targets." + std::string(key) + ".verification: " + read.error());
    return std::optional<TargetVerification>(std::move(*read));
}

/// The brand texts that the apply script sets as custom properties on the page's root,
/// where a sheet can read them into image-set(); the others only ever become text nodes.
Result<void> check_custom_property_texts(const ThemeCopy& copy) {
    // Holding pointers lets the loop name the failing field in the error without copying the
    // texts.
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"tagline", &copy.tagline},
        {"projectPrefix", &copy.projectPrefix},
        {"projectLabel", &copy.projectLabel},
    };
    for (const auto& [key, text] : texts) {
        if (css_string_has_external_resource(*text)) {
            return fail("copy." + std::string(key) +
                        " contains an external resource; only embedded data URLs are supported");
        }
    }
    return {};
}

Result<BuiltTarget> build_codex_target(const ThemeTargetIn& target) {
    BuiltTarget built;
    built.css = target.css;
    if (target.options) built.options.baseTheme = target.options->baseTheme;
    // When options or their profile are absent, `kDefaultRendererProfile` is used; `baseTheme` is
    // copied only when options exist.
    built.options.rendererProfile = target.options && target.options->rendererProfile
                                        ? *target.options->rendererProfile
                                        : std::string(kDefaultRendererProfile);
    auto verification = read_verification<CodexVerification>(target, "codex");
    if (!verification) return fail(std::move(verification.error()));
    built.verification = std::move(*verification);
    return built;
}

// Only the css and the verification are taken for this target; any options it has are not read.
Result<BuiltTarget> build_workbuddy_target(const ThemeTargetIn& target) {
    BuiltTarget built;
    built.css = target.css;
    auto verification = read_verification<WorkBuddyVerification>(target, "workbuddy");
    if (!verification) return fail(std::move(verification.error()));
    built.verification = std::move(*verification);
    return built;
}

// The returned view points either into `image` or into `fallback`, so the caller's `fallback` must
// outlive it.
std::string_view mime_of(const ImageAssetIn& image, std::string& fallback) {
    if (image.mimeType && !image.mimeType->empty()) return *image.mimeType;
    fallback = mime_from_file_name(image.filename);
    return fallback;
}

}  // namespace

const BuiltTarget* BuiltTheme::target(std::string_view app_id) const {
    if (app_id == "codex") return &codex;
    // This is null when the package had no workbuddy target, and null for any other id.
    if (app_id == "workbuddy" && workbuddy) return &*workbuddy;
    return nullptr;
}

Result<const ThemeTargetIn*> target_for_app(const ThemePackageFile& package,
                                            const std::filesystem::path& path,
                                            std::string_view app_id) {
    const auto found = package.targets.find(std::string(app_id));
    if (found != package.targets.end()) return &found->second;
    // The error lists the keys the package does offer, so the user can see which apps it supports.
    return fail("theme '" + path.string() + "' does not support app '" + std::string(app_id) +
                "' (targets: " + package_detail::join_target_keys(package.targets) + ")");
}

std::string mime_from_file_name(std::string_view name) {
    const std::string lower = text::to_ascii_lower(name);
    // A name shorter than four characters cannot hold an extension. Anything unrecognised becomes
    // PNG, for example "Hero.JPEG" lowers to "hero.jpeg" and gives image/jpeg, while "logo.svg"
    // gives image/png.
    if (lower.size() < 4) return "image/png";
    if (lower.ends_with(".jpg")) return "image/jpeg";
    if (lower.size() >= 5 && lower.ends_with(".jpeg")) return "image/jpeg";
    if (lower.size() >= 5 && lower.ends_with(".webp")) return "image/webp";
    if (lower.ends_with(".gif")) return "image/gif";
    return "image/png";
}

std::optional<ImageData> image_asset_data(const ImageAssetIn& image) {
    std::string_view data = text::trim(image.base64);
    if (data.empty()) return std::nullopt;
    // For "data:image/png;base64,AAAA" only "AAAA" is kept. A data URL without the marker is kept
    // whole, and the MIME type always comes from `mimeType` or the file name, never from the URL.
    if (data.starts_with("data:")) {
        const std::size_t marker = data.find("base64,", 5);
        if (marker != std::string_view::npos) {
            data.remove_prefix(marker + std::string_view("base64,").size());
            if (data.empty()) return std::nullopt;
        }
    }
    std::string fallback;
    return ImageData{std::string(mime_of(image, fallback)), std::string(data)};
}

Result<BuiltTheme> build_theme(const std::filesystem::path& path) {
    auto package = read_theme_package(path);
    if (!package) return fail(std::move(package.error()));
    // Checked up front so that a package without codex fails with the list of its targets rather
    // than the later generic message.
    if (auto codex = target_for_app(*package, path, "codex"); !codex) {
        return fail(std::move(codex.error()));
    }

    BuiltTheme theme;
    bool have_codex = false;
    for (const auto& [key, target] : package->targets) {
        // Every target's css is scanned before its key is looked at, so a remote reference in an
        // unsupported target still fails the whole build.
        if (css_has_external_resource(target.css)) {
            return fail("targets." + key +
                        ".css contains an external resource; only embedded data URLs are "
                        "supported");
        }
        if (key == "codex") {
            auto built = build_codex_target(target);
            if (!built) return fail(std::move(built.error()));
            theme.codex = std::move(*built);
            have_codex = true;
        } else if (key == "workbuddy") {
            auto built = build_workbuddy_target(target);
            if (!built) return fail(std::move(built.error()));
            theme.workbuddy = std::move(*built);
        } else {
            log::warn(kLogTarget,
                      "skipping unsupported package target `" + key + "` in " + path.string());
        }
    }
    if (!have_codex) return fail(std::string("theme package has no codex target"));

    if (package->assets && package->assets->images) {
        for (const auto& [id, image] : *package->assets->images) {
            // Images with invalid ids are skipped with a warning; images whose data is empty are
            // dropped silently by `image_asset_data`.
            if (!is_valid_theme_id(id)) {
                log::warn(kLogTarget, "skipping invalid package image id `" + id + "`");
                continue;
            }
            if (auto data = image_asset_data(image)) theme.images.emplace(id, std::move(*data));
        }
    }
    // The art stands in for the hero only when no usable "hero" image was kept, including when one
    // was listed but had empty data.
    if (!theme.images.contains("hero") && package->assets && package->assets->art) {
        if (auto art = image_asset_data(*package->assets->art)) {
            theme.images.emplace("hero", std::move(*art));
        }
    }
    if (auto hero = theme.images.find("hero"); hero != theme.images.end()) {
        theme.hero = hero->second;
    }

    // Only the three texts that become custom properties are scanned for remote resources.
    theme.copy = brand_texts(package->theme.copy);
    if (auto checked = check_custom_property_texts(theme.copy); !checked) {
        return fail(std::move(checked.error()));
    }
    theme.id = std::move(package->theme.id);
    theme.displayName = std::move(package->theme.displayName);
    theme.version = package->theme.version;
    theme.packagePath = path;
    return theme;
}

// Reads the package again and fills only what the library list shows: name, version, three colours
// and an optional image. No css is scanned here.
Result<ThemePreview> theme_preview(const std::filesystem::path& path) {
    auto package = read_theme_package(path);
    if (!package) return fail(std::move(package.error()));
    auto codex = target_for_app(*package, path, "codex");
    if (!codex) return fail(std::move(codex.error()));

    ThemePreview preview;
    const BaseTheme* base = (*codex)->options && (*codex)->options->baseTheme
                                ? &*(*codex)->options->baseTheme
                                : nullptr;
    // The pointer-to-member picks one optional colour of the base theme; the fallback applies when
    // there is no base theme or that colour is unset.
    auto colour = [&](const std::optional<std::string> BaseTheme::*member,
                      std::string_view fallback) {
        return base && base->*member ? *(base->*member) : std::string(fallback);
    };
    preview.previewColors = {colour(&BaseTheme::accent, "#84CC16"),
                             colour(&BaseTheme::surface, "#F7FEE7"),
                             colour(&BaseTheme::ink, "#1A2E05")};

    // A "hero" entry in images is preferred over the art, whatever its data holds.
    const ImageAssetIn* source = nullptr;
    if (const auto& assets = package->assets) {
        if (assets->images && assets->images->contains("hero")) {
            source = &assets->images->at("hero");
        } else if (assets->art) {
            source = &*assets->art;
        }
    }
    if (source) {
        const std::string_view data = text::trim(source->base64);
        if (!data.empty()) {
            std::string fallback;
            const std::string_view mime = mime_of(*source, fallback);
            // The data URL is prefix + data; its size is known before it is put together,
            // so a picture over the cap is never copied.
            const std::string prefix = data.starts_with("data:image/")
                                           ? std::string()
                                           : "data:" + std::string(mime) + ";base64,";
            // For example, 1,000 base64 characters get the prefix "data:image/png;base64," (22
            // characters), so size is 1,022. The marker is at 15, and the count is 1,022 − 15 − 7
            // = 1,000.
            const std::size_t size = prefix.size() + data.size();
            std::size_t marker = prefix.find("base64,");
            if (marker == std::string::npos) {
                // When the data already begins with "data:image/" the prefix is empty and the
                // marker is looked for in the data, shifted by the prefix length (zero).
                marker = data.find("base64,");
                if (marker != std::string_view::npos) marker += prefix.size();
            }
            // Without any marker the whole URL length is counted against the cap.
            const std::size_t count = marker == std::string::npos ? size : size - marker - 7;
            // Over the cap, `previewImg` stays unset and the library shows the preview colours
            // instead.
            if (count <= kMaxPreviewBase64) {
                std::string url;
                url.reserve(size);
                url.append(prefix).append(data);
                preview.previewImg = std::move(url);
            } else {
                log::warn(kLogTarget, "preview art too large (" + std::to_string(count) +
                                          " base64 chars) in " + path.string() +
                                          ", using color fallback");
            }
        }
    }

    // Moving is fine here because the package is local and is not used after this.
    preview.id = std::move(package->theme.id);
    preview.displayName = std::move(package->theme.displayName);
    preview.version = package->theme.version;
    return preview;
}

}  // namespace lorvanel::core
