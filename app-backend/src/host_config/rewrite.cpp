// The three appearance lines and the apply and restore rewrites of the configuration text.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "host_config/names.hpp"
#include "host_config/sections.hpp"
#include "lorvanel/app/host_config.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace text = core::text;

/// A whole value as a decimal integer (saturated to the signed 64-bit range), any other
/// value in its shortest round-trip form without an exponent.
std::string toml_number(double value) {
    // NaN and the infinities become TOML's own `nan`, `inf` and `-inf`. They must be caught before
    // the whole-number branch, because `trunc(inf) == inf` holds and converting an infinity to
    // `int64_t` is undefined.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // A whole value prints as an integer, so 64.0 becomes "64" and -3.0 becomes "-3", rather than
    // a float form such as "64.0".
    if (std::trunc(value) == value) {
        constexpr double kTwoTo63 = 9223372036854775808.0;
        std::int64_t whole;
        // `kTwoTo63` is exactly 2^63, one above the largest `int64_t`, so 1e19 saturates to
        // "9223372036854775807". -2^63 itself fits, which is why the lower test is a strict `<`.
        if (value >= kTwoTo63) {
            whole = std::numeric_limits<std::int64_t>::max();
        } else if (value < -kTwoTo63) {
            whole = std::numeric_limits<std::int64_t>::min();
        } else {
            whole = static_cast<std::int64_t>(value);
        }
        return std::to_string(whole);
    }
    // A value with a fractional part is below 2^53 in magnitude, so its fixed form is short.
    std::array<char, 400> buffer;
    // Without a precision, fixed `to_chars` writes the shortest digits that read back to the same
    // double, for example 0.1 gives "0.1" and 64.5 gives "64.5".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

// The set value and the fallback both go through `toml_string`, so a default such as "#B65CFF" is
// quoted and escaped exactly like a configured value.
std::string string_or(const std::optional<std::string>& value, std::string_view fallback) {
    return toml_string(value ? std::string_view(*value) : fallback);
}

std::string trimmed_end(std::string_view s) {
    return std::string(text::trim_end(s));
}

/// The body without `key`'s lines, trimmed at both ends: a removed first line leaves no
/// blank line behind that the next rewrite would then take away.
std::string without_key(std::string_view body, std::string_view key) {
    // `remove_all` cuts each matched line together with its line ending. The trim then removes the
    // blank lines left at either edge.
    return std::string(text::trim(setting_line_regex(key).remove_all(body)));
}

/// Replaces every line of `key` in `body` by `line` at the end of the body.
void put_line_last(std::string& body, std::string_view key, std::string_view line) {
    // For example, the body "a = 1\nappearanceTheme = x\n" with key `appearanceTheme` becomes "a =
    // 1", then "\n", then the new line and a final "\n".
    body = without_key(body, key);
    if (!body.empty()) body.push_back('\n');
    body.append(line);
    body.push_back('\n');
}

/// The first `[desktop]` section, const when `sections` is; null when there is none.
template <class Sections>
auto* first_desktop_section(Sections& sections) {
    // This is a template so that the same search serves both the const saved sections and the
    // mutable current ones. The returned pointer stays valid only while the vector is not resized.
    const auto found = std::ranges::find_if(sections, is_desktop_section);
    return found == sections.end() ? nullptr : &*found;
}

/// Chrome sub-tables gone, root-level key lines gone, one `[desktop]` table.
std::string normalized_for_keys(std::string_view text, std::span<const std::string_view> keys) {
    // The order matters. Chrome sub-tables go first, root-level copies of the keys next, and
    // duplicate `[desktop]` tables are merged before `ensure_desktop_table` runs. A table is
    // therefore appended only when none existed, and the callers' first-`[desktop]` lookup finds
    // the merged table.
    std::string out = drop_chrome_theme_tables(text);
    out = remove_top_level_keys(out, keys);
    out = merge_desktop_tables(out);
    return ensure_desktop_table(out);
}

}  // namespace

// Two extra bytes are reserved for the surrounding quotes. Escaped characters may still grow the
// string past that.
std::string toml_string(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (const char ch : value) {
        // The cast to `unsigned char` keeps UTF-8 bytes (0x80 and above) out of the control range
        // so they are copied unchanged. It also keeps the `kHex` indices non-negative.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                // TOML allows neither controls nor DEL unescaped in a basic string.
                if (c < 0x20 || c == 0x7F) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Each unset field falls back to a fixed default. The chrome theme is built as one inline-table
// line whose keys, and the keys of its nested font and colour tables, appear in byte order.
AppearanceLines appearance_lines(const core::BaseTheme& base) {
    const core::BaseThemeFonts fonts = base.fonts.value_or(core::BaseThemeFonts{});
    const core::SemanticColors colors = base.semanticColors.value_or(core::SemanticColors{});
    std::string chrome = "appearanceLightChromeTheme = { accent = ";
    chrome += string_or(base.accent, "#B65CFF");
    chrome += ", contrast = ";
    chrome += toml_number(base.contrast.value_or(64.0));
    chrome += ", fonts = { code = ";
    chrome += string_or(fonts.macCode, "SF Mono");
    chrome += ", ui = ";
    chrome += string_or(fonts.macUi, "PingFang SC");
    chrome += " }, ink = ";
    chrome += string_or(base.ink, "#4A235F");
    chrome += ", opaqueWindows = ";
    // The flag is written as a bare TOML boolean, unquoted.
    chrome += base.opaqueWindows.value_or(true) ? "true" : "false";
    chrome += ", semanticColors = { diffAdded = ";
    chrome += string_or(colors.diffAdded, "#BCE8CF");
    chrome += ", diffRemoved = ";
    chrome += string_or(colors.diffRemoved, "#F7B8CE");
    chrome += ", skill = ";
    chrome += string_or(colors.skill, "#C47BFF");
    chrome += " }, surface = ";
    chrome += string_or(base.surface, "#FFF4FA");
    chrome += " }";
    return AppearanceLines{
        .chrome_theme = std::move(chrome),
        .code_theme = "appearanceLightCodeThemeId = " + string_or(base.codeTheme, "codex"),
        .theme = "appearanceTheme = " + string_or(base.mode, "light"),
    };
}

std::string apply_by_lines(std::string_view old_text, const core::BaseTheme& base) {
    static constexpr std::array<std::string_view, 3> kKeys = {kThemeKey, kCodeThemeKey,
                                                              kChromeThemeKey};
    // The lines are built once, before normalization, so the rewritten body depends only on `base`
    // and not on the old values.
    const AppearanceLines lines = appearance_lines(base);
    auto sections = split_config_sections(normalized_for_keys(old_text, kKeys));
    // After `put_line_last` has run three times, the body ends with the chrome, code-theme and
    // theme lines in that order. Every earlier copy of those keys is removed.
    if (ConfigSection* desktop = first_desktop_section(sections)) {
        // Byte order of the key names.
        put_line_last(desktop->body, kChromeThemeKey, lines.chrome_theme);
        put_line_last(desktop->body, kCodeThemeKey, lines.code_theme);
        put_line_last(desktop->body, kThemeKey, lines.theme);
    }
    return join_config_sections(sections);
}

std::string restore_by_lines(std::string_view current, std::string_view saved) {
    static constexpr std::array<std::string_view, 3> kKeys = {kThemeKey, kCodeThemeKey,
                                                              kChromeThemeKey};
    const auto saved_sections = split_config_sections(saved);

    std::string saved_chrome;
    // Each saved chrome sub-table arrives already trimmed. They are joined with one blank line
    // between them so that they can be appended as a single block.
    for (const std::string& table : chrome_sub_tables(saved_sections)) {
        if (!saved_chrome.empty()) saved_chrome.append("\n\n");
        saved_chrome.append(table);
    }
    const ConfigSection* saved_desktop = first_desktop_section(saved_sections);
    // Without a saved `[desktop]` section the saved body is empty. Every key is then only removed
    // from the current text and none is put back.
    const std::string_view saved_body = saved_desktop ? saved_desktop->body : std::string_view();

    auto sections = split_config_sections(normalized_for_keys(current, kKeys));
    if (ConfigSection* desktop = first_desktop_section(sections)) {
        for (std::string_view key : kKeys) {
            const auto matcher = setting_line_regex(key);
            // When the saved body sets a key more than once, only its last plain line is restored.
            const auto saved_match = matcher.find_last(saved_body);
            std::string& body = desktop->body;
            // `without_key` trims the body, so a "\n" pushed by an earlier key that had no saved
            // line is taken away again by the next pass.
            body = without_key(body, key);
            // Saved chrome sub-tables stand for the key; its inline line is not used then.
            const bool use_saved =
                saved_match && !(key == kChromeThemeKey && !saved_chrome.empty());
            if (!body.empty()) body.push_back('\n');
            if (use_saved) {
                // The saved line is trimmed at the end and given a single "\n", whatever line
                // ending it had in the backup.
                body.append(text::trim_end(*saved_match));
                body.push_back('\n');
            }
        }
    }
    std::string out = join_config_sections(sections);
    // The current chrome tables were dropped by normalization, so the saved ones go at the end of
    // the file, after one blank line.
    if (!saved_chrome.empty()) {
        out = trimmed_end(out);
        out.append("\n\n");
        out.append(saved_chrome);
        out.push_back('\n');
    }
    return out;
}

std::optional<std::string> read_desktop_value(std::string_view text, std::string_view key) {
    // Removing the byte-order mark lets a header on the first line still be recognised as one.
    const auto sections = split_config_sections(without_byte_order_mark(text));
    const ConfigSection* desktop = first_desktop_section(sections);
    if (desktop == nullptr) return std::nullopt;
    const auto line = setting_line_regex(key).find_last(desktop->body);
    if (!line) return std::nullopt;
    // For example, `appearanceTheme = "light"` splits at its first "=" into `"light"`. Its
    // matching quotes are stripped, giving `light`.
    const std::string_view matched = text::trim(*line);
    const std::size_t equals = matched.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view value = text::trim(matched.substr(equals + 1));
    if (value.empty()) return std::nullopt;
    // Quotes are stripped only when the value starts and ends with the same quote character, and
    // the text inside is trimmed again.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = text::trim(value.substr(1, value.size() - 2));
    }
    return std::string(value);
}

}  // namespace lorvanel::app
