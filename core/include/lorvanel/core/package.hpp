#pragma once
// Theme packages: single `.lorvanel` JSON files of at most 30 MiB. This header holds the
// package model as read from the file, its validation, and the two views built from an
// accepted package: the `BuiltTheme` the hosts need and the `ThemePreview` the library shows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// Largest accepted package file, in bytes.
inline constexpr std::uintmax_t kMaxPackageBytes = 31'457'280;

/// Text that is held either by itself or as a view into memory it keeps alive: the image
/// texts of a package read from a file stay in the file's mapping instead of being copied
/// out of it. Copies share the text; converts to std::string_view.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text);
    SharedText(const char* text) : SharedText(std::string(text)) {}
    /// A view into memory that `owner` keeps alive.
    SharedText(std::string_view view, std::shared_ptr<const void> owner)
        : owner_(std::move(owner)), view_(view) {}

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }
    const char* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    bool starts_with(std::string_view prefix) const { return view_.starts_with(prefix); }
    std::string str() const { return std::string(view_); }

    friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }

  private:
    std::shared_ptr<const void> owner_;
    std::string_view view_;
};

// ---- the package as read ----

struct BaseThemeFonts {
    std::optional<std::string> macCode;
    std::optional<std::string> macUi;
    std::optional<std::string> windowsCode;
    std::optional<std::string> windowsUi;
};

struct SemanticColors {
    std::optional<std::string> diffAdded;
    std::optional<std::string> diffRemoved;
    std::optional<std::string> skill;
};

/// The host's native appearance values; none is validated here.
struct BaseTheme {
    std::optional<std::string> mode;
    std::optional<std::string> codeTheme;
    std::optional<std::string> accent;
    std::optional<double> contrast;
    std::optional<std::string> ink;
    std::optional<std::string> surface;
    std::optional<bool> opaqueWindows;
    std::optional<BaseThemeFonts> fonts;
    std::optional<SemanticColors> semanticColors;
};

struct CodexTargetOptions {
    std::optional<BaseTheme> baseTheme;
    std::optional<std::string> rendererProfile;
};

struct ThemeTargetIn {
    std::string css;
    std::optional<CodexTargetOptions> options;
    /// Kept as read; read as a verification record only when the theme is built.
    std::optional<boost::json::value> verification;
};

struct ImageAssetIn {
    std::string filename;
    std::optional<std::string> mimeType;
    /// Base64 text; a leading data-URL prefix is allowed. Read from a file, it is a view into
    /// the file's mapping (see read_theme_package).
    SharedText base64;
};

struct PackageAssetsIn {
    std::optional<std::map<std::string, ImageAssetIn>> images;
    /// Stands in for the "hero" image when the theme has no usable one.
    std::optional<ImageAssetIn> art;
};

struct ThemeMetaIn {
    std::string id;
    std::string displayName;
    std::uint32_t version = 0;
    /// Kept as read; the brand texts come from it when it is an object.
    std::optional<boost::json::value> copy;
};

/// An accepted package. Copies share the image texts.
struct ThemePackageFile {
    std::string format;
    std::uint64_t schemaVersion = 0;
    ThemeMetaIn theme;
    /// App id → target, in key byte order; always holds "codex" once accepted.
    std::map<std::string, ThemeTargetIn> targets;
    std::optional<PackageAssetsIn> assets;
};

struct SelectorCheck {
    std::string name;
    std::vector<std::string> any;
};

struct VerificationWhen {
    std::vector<std::string> any;
};

struct VerificationContext {
    std::string name;
    VerificationWhen when;
    std::vector<SelectorCheck> required;
    std::vector<SelectorCheck> recommended;
};

struct CodexVerification {
    std::vector<VerificationContext> contexts;
    std::vector<SelectorCheck> required;
    std::vector<SelectorCheck> recommended;
};

/// Same members as CodexVerification in another order (it matters for the array form).
struct WorkBuddyVerification {
    std::vector<SelectorCheck> required;
    std::vector<SelectorCheck> recommended;
    std::vector<VerificationContext> contexts;
};

// ---- reading and validation ----

/// Decodes and validates package text already in memory; the result owns copies of it.
Result<ThemePackageFile> parse_theme_package(std::string_view text);
/// Reads a package file (at most 30 MiB) and parses it. A regular file is mapped into
/// memory, and the image texts of the result stay views into that mapping, which the result
/// keeps alive: a package file must be replaced (renamed over), never rewritten in place,
/// while a result read from it is alive. Other files (pipes, devices) are read whole.
Result<ThemePackageFile> read_theme_package(const std::filesystem::path& path);
/// The quick check of the library lists: a regular file holding an accepted package.
bool is_theme_package_file(const std::filesystem::path& path);
/// Not empty, starts with an ASCII letter or digit, then letters, digits, '-' or '_'.
bool is_valid_theme_id(std::string_view id);
/// Trimmed; "+42" style whole text when it fits, else the first run of ASCII digits.
std::optional<std::uint32_t> parse_u32_trimmed(std::string_view text);
/// The reader of `theme.version`: a non-negative integer up to 4294967295, or a string that
/// parse_u32_trimmed reads ("invalid theme version …", "version … out of u32 range",
/// "version must be non-negative", or a type error).
Result<std::uint32_t> deserialize_theme_version(const boost::json::value& value);

// ---- the built theme and the preview ----

/// The seven brand texts of the injected skin, defaults filled in.
struct ThemeCopy {
    std::string brandTitle = "Codex 自定义皮肤";
    std::string brandSubtitle = "AI Crafted Theme ✦";
    std::string signature = "Codex ♡";
    std::string tagline = "把灵感写进每一天 ♡";
    std::string projectPrefix = "选择项目 · ";
    std::string projectLabel = "♡  选择项目";
    std::string ribbon = "\U0001F380";
};

struct ImageData {
    std::string mimeType;
    /// Bare base64 text, without a data-URL prefix.
    std::string base64;
};

/// A target's verification rules: CodexVerification for codex, WorkBuddyVerification for
/// workbuddy.
using TargetVerification = std::variant<CodexVerification, WorkBuddyVerification>;

/// The codex target carries options and a CodexVerification; the workbuddy target carries
/// no options and a WorkBuddyVerification.
struct BuiltTarget {
    std::string css;
    /// Codex only: `rendererProfile` is always filled in.
    CodexTargetOptions options;
    std::optional<TargetVerification> verification;
};

struct BuiltTheme {
    std::string id;
    std::string displayName;
    std::uint32_t version = 0;
    ThemeCopy copy;
    std::filesystem::path packagePath;
    BuiltTarget codex;
    std::optional<BuiltTarget> workbuddy;
    /// Image id → data, in id byte order.
    std::map<std::string, ImageData> images;
    std::optional<ImageData> hero;

    /// "codex" or "workbuddy"; nullptr for any other app id.
    const BuiltTarget* target(std::string_view app_id) const;
};

struct ThemePreview {
    std::string id;
    std::string displayName;
    /// Accent, surface and ink.
    std::vector<std::string> previewColors;
    /// A data URL, absent when the package has no usable picture or it is too large.
    std::optional<std::string> previewImg;
    std::uint32_t version = 0;
};

inline constexpr std::string_view kDefaultRendererProfile = "codex-theme-v1";

Result<BuiltTheme> build_theme(const std::filesystem::path& path);
Result<ThemePreview> theme_preview(const std::filesystem::path& path);

/// The package's target for `app_id`, or "theme '{path}' does not support app '{id}' …".
Result<const ThemeTargetIn*> target_for_app(const ThemePackageFile& package,
                                            const std::filesystem::path& path,
                                            std::string_view app_id);
/// Nothing when the image holds no data.
std::optional<ImageData> image_asset_data(const ImageAssetIn& image);
std::string mime_from_file_name(std::string_view name);

/// True when the style sheet could make the page fetch something from outside. The sheet
/// is tokenized as the browser does; any url token or string token that, read as a URL,
/// has a scheme other than data: or starts with two slashes or backslashes counts, and so
/// does an @import of anything but a data: sheet that itself passes. A data: sheet is read
/// as the browser reads it (percent-decoding, base64, the byte-order mark, the charset
/// parameter, @charset, UTF-16); one that cannot be read with certainty counts. Linear in
/// the size.
bool css_has_external_resource(std::string_view css);
/// True when the text, set as a custom property in the form the apply script gives it (a
/// JSON string literal, which is a CSS string), reads as a remote address by the rule of
/// css_has_external_resource.
bool css_string_has_external_resource(std::string_view text);

}  // namespace lorvanel::core
