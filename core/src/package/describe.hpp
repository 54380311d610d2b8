/*
 * Binds each package record type to its JSON keys through Describe specializations, each pairing a
 * key with a member pointer in a tuple. Most entries use the generic field or defaulted builders.
 * Three kinds of value get their own readers: version goes through VersionReader, image base64
 * through SharedTextReader, and the copy texts through BrandTextReader. The copy texts reach their
 * reader by tag: brand_text builds a member tagged BrandText, and the make_reader specialization
 * for std::string with that tag returns a BrandTextReader made through the context.
 */
#pragma once
// How each package record is read from JSON: member names in member order.

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/package.hpp"

namespace lorvanel::core::package_detail {

/// `theme.version`: an integer or a version string holding digits.
struct VersionReader {
    static constexpr std::string_view expecting = "a non-negative integer or version string";
    static Result<std::uint32_t> read(const json::Scalar& value);
};

/// A string member that stays a view into the decoded text when the text is kept alive
/// (a mapped package file) and the string needed no unescaping; a copy otherwise.
struct SharedTextReader {
    static constexpr std::string_view expecting = "a string";
    static Result<SharedText> read(const json::detail::Context& ctx, const json::Scalar& value);
};

/// Marks a brand text of `theme.copy` (see `Describe<ThemeCopy>`).
struct BrandText {};

/// A brand text: a string is taken as it is; any other value, an array or object with all
/// it holds included, leaves the text at its default. Nothing in `copy` fails a package.
class BrandTextReader final : public json::detail::Reader {
  public:
    // explicit keeps a bare string pointer from converting into a reader by accident.
    explicit BrandTextReader(std::string* target) : target_(target) {}
    std::string_view expecting() const override { return "any value"; }
    // Only a String scalar assigns. A number, boolean or null returns a default Status and leaves
    // the target as it was, so a wrongly typed brand text is ignored rather than reported.
    json::detail::Status scalar(json::detail::Context&, const json::Scalar& value) override {
        if (value.kind == json::Scalar::Kind::String) target_->assign(value.string);
        return {};
    }
    // Objects and arrays are handed to the shared skip reader, so their nested contents are
    // consumed without touching target_, and the text keeps its default.
    Result<Reader*> begin_object(json::detail::Context&) override {
        return &json::detail::skip_reader();
    }
    Result<Reader*> begin_array(json::detail::Context&) override {
        return &json::detail::skip_reader();
    }

  private:
    // Points at the ThemeCopy member being read; it is set once at construction and must point at
    // a live string for as long as the reader is used.
    std::string* target_;
};

// Wraps defaulted with the BrandText tag. The tag is what routes the member's value to
// BrandTextReader through the make_reader specialization below, rather than to the reader an
// untagged string would get.
constexpr json::Member<ThemeCopy, std::string, BrandText> brand_text(
    std::string_view key, std::string ThemeCopy::*member) {
    return json::defaulted<BrandText>(key, member);
}

/// The target keys in key order, joined by ", " (for messages).
inline std::string join_target_keys(const std::map<std::string, ThemeTargetIn>& targets) {
    std::string joined;
    // std::map iterates in ascending key order, so the result comes out sorted. Keys beta and
    // alpha give "alpha, beta"; an empty map gives an empty string.
    for (const auto& [key, target] : targets) {
        // The separator is written before every key after the first, so the result never ends with
        // a trailing ", ".
        if (!joined.empty()) joined += ", ";
        joined += key;
    }
    return joined;
}

}  // namespace lorvanel::core::package_detail

namespace lorvanel::core::json {

namespace detail {
// Chosen when a member's value type is std::string and its tag is BrandText, which is every
// brand_text entry. The reader is created through ctx.make and given the member's address as its
// target.
template <>
inline Reader* make_reader<std::string, package_detail::BrandText>(Context& ctx,
                                                                   std::string* target) {
    return ctx.make<package_detail::BrandTextReader>(target);
}
}  // namespace detail

/// `theme.copy` when it is an object: the seven brand texts, each kept at its default
/// unless the object gives it as a string.
template <>
struct Describe<ThemeCopy> {
    static constexpr std::string_view name = "ThemeCopy";
    // Every entry here goes through brand_text, so no value under any of these seven keys can make
    // reading fail. A missing key also leaves its text at the default.
    static constexpr auto members =
        std::tuple{package_detail::brand_text("brandTitle", &ThemeCopy::brandTitle),
                   package_detail::brand_text("brandSubtitle", &ThemeCopy::brandSubtitle),
                   package_detail::brand_text("signature", &ThemeCopy::signature),
                   package_detail::brand_text("tagline", &ThemeCopy::tagline),
                   package_detail::brand_text("projectPrefix", &ThemeCopy::projectPrefix),
                   package_detail::brand_text("projectLabel", &ThemeCopy::projectLabel),
                   package_detail::brand_text("ribbon", &ThemeCopy::ribbon)};
};

template <>
struct Describe<BaseThemeFonts> {
    static constexpr std::string_view name = "BaseThemeFonts";
    static constexpr auto members = std::tuple{field("macCode", &BaseThemeFonts::macCode),
                                               field("macUi", &BaseThemeFonts::macUi),
                                               field("windowsCode", &BaseThemeFonts::windowsCode),
                                               field("windowsUi", &BaseThemeFonts::windowsUi)};
};

template <>
struct Describe<SemanticColors> {
    static constexpr std::string_view name = "SemanticColors";
    static constexpr auto members = std::tuple{field("diffAdded", &SemanticColors::diffAdded),
                                               field("diffRemoved", &SemanticColors::diffRemoved),
                                               field("skill", &SemanticColors::skill)};
};

template <>
struct Describe<BaseTheme> {
    static constexpr std::string_view name = "BaseTheme";
    static constexpr auto members = std::tuple{field("mode", &BaseTheme::mode),
                                               field("codeTheme", &BaseTheme::codeTheme),
                                               field("accent", &BaseTheme::accent),
                                               field("contrast", &BaseTheme::contrast),
                                               field("ink", &BaseTheme::ink),
                                               field("surface", &BaseTheme::surface),
                                               field("opaqueWindows", &BaseTheme::opaqueWindows),
                                               field("fonts", &BaseTheme::fonts),
                                               field("semanticColors", &BaseTheme::semanticColors)};
};

template <>
struct Describe<CodexTargetOptions> {
    static constexpr std::string_view name = "CodexTargetOptions";
    static constexpr auto members =
        std::tuple{field("baseTheme", &CodexTargetOptions::baseTheme),
                   field("rendererProfile", &CodexTargetOptions::rendererProfile)};
};

template <>
struct Describe<ThemeTargetIn> {
    static constexpr std::string_view name = "ThemeTargetIn";
    static constexpr auto members =
        std::tuple{field("css", &ThemeTargetIn::css), field("options", &ThemeTargetIn::options),
                   field("verification", &ThemeTargetIn::verification)};
};

template <>
struct Describe<ImageAssetIn> {
    static constexpr std::string_view name = "ImageAssetIn";
    static constexpr auto members = std::tuple{
        field("filename", &ImageAssetIn::filename), field("mimeType", &ImageAssetIn::mimeType),
        field<package_detail::SharedTextReader>("base64", &ImageAssetIn::base64)};
};

template <>
struct Describe<PackageAssetsIn> {
    static constexpr std::string_view name = "PackageAssetsIn";
    static constexpr auto members =
        std::tuple{field("images", &PackageAssetsIn::images), field("art", &PackageAssetsIn::art)};
};

template <>
struct Describe<ThemeMetaIn> {
    static constexpr std::string_view name = "ThemeMetaIn";
    static constexpr auto members =
        std::tuple{field("id", &ThemeMetaIn::id), field("displayName", &ThemeMetaIn::displayName),
                   field<package_detail::VersionReader>("version", &ThemeMetaIn::version),
                   field("copy", &ThemeMetaIn::copy)};
};

template <>
struct Describe<ThemePackageFile> {
    static constexpr std::string_view name = "ThemePackageFile";
    static constexpr auto members = std::tuple{
        field("format", &ThemePackageFile::format),
        field("schemaVersion", &ThemePackageFile::schemaVersion),
        field("theme", &ThemePackageFile::theme), field("targets", &ThemePackageFile::targets),
        field("assets", &ThemePackageFile::assets)};
};

template <>
struct Describe<SelectorCheck> {
    static constexpr std::string_view name = "SelectorCheck";
    static constexpr auto members =
        std::tuple{field("name", &SelectorCheck::name), field("any", &SelectorCheck::any)};
};

template <>
struct Describe<VerificationWhen> {
    static constexpr std::string_view name = "VerificationWhen";
    static constexpr auto members = std::tuple{field("any", &VerificationWhen::any)};
};

template <>
struct Describe<VerificationContext> {
    static constexpr std::string_view name = "VerificationContext";
    // name and when are built with field, while required and recommended are built with defaulted.
    static constexpr auto members = std::tuple{
        field("name", &VerificationContext::name), field("when", &VerificationContext::when),
        defaulted("required", &VerificationContext::required),
        defaulted("recommended", &VerificationContext::recommended)};
};

template <>
struct Describe<CodexVerification> {
    static constexpr std::string_view name = "CodexVerification";
    // All three members here use defaulted. WorkBuddyVerification below lists the same three keys
    // in a different order, following its own member order.
    static constexpr auto members =
        std::tuple{defaulted("contexts", &CodexVerification::contexts),
                   defaulted("required", &CodexVerification::required),
                   defaulted("recommended", &CodexVerification::recommended)};
};

template <>
struct Describe<WorkBuddyVerification> {
    static constexpr std::string_view name = "WorkBuddyVerification";
    static constexpr auto members =
        std::tuple{defaulted("required", &WorkBuddyVerification::required),
                   defaulted("recommended", &WorkBuddyVerification::recommended),
                   defaulted("contexts", &WorkBuddyVerification::contexts)};
};

}  // namespace lorvanel::core::json
