// Finding style-sheet references that would make a page fetch from outside.

#include <array>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core {
namespace {

bool is_css_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// The style sheet as the browser reads its words: comments dropped, escapes resolved,
/// ASCII letters in lower case.
std::string normalise(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            continue;
        }
        if (css[i] != '\\' || i + 1 >= css.size()) {
            out += text::to_ascii_lower(css[i++]);
            continue;
        }
        std::size_t j = i + 1;
        if (hex_value(css[j]) >= 0) {
            char32_t cp = 0;
            const std::size_t start = j;
            while (j < css.size() && j - start < 6 && hex_value(css[j]) >= 0) {
                cp = cp * 16 + static_cast<char32_t>(hex_value(css[j++]));
            }
            if (css.compare(j, 2, "\r\n") == 0) {
                j += 2;
            } else if (j < css.size() && is_css_space(css[j])) {
                ++j;
            }
            const std::size_t before = out.size();
            append_utf8(out, cp);
            for (std::size_t k = before; k < out.size(); ++k) out[k] = text::to_ascii_lower(out[k]);
        } else if (css[j] == '\n' || css[j] == '\r' || css[j] == '\f') {
            ++j;  // an escaped line break continues a string
        } else {
            out += text::to_ascii_lower(css[j++]);
        }
        i = j;
    }
    return out;
}

bool starts_remote(std::string_view css, std::size_t at) {
    while (at < css.size() && (is_css_space(css[at]) || css[at] == '"' || css[at] == '\'')) ++at;
    const std::string_view rest = css.substr(at);
    return rest.starts_with("http://") || rest.starts_with("https://") || rest.starts_with("//");
}

/// Every argument of each image-set(…) may be a bare address string.
bool image_set_has_remote(std::string_view css) {
    for (std::size_t at = css.find("image-set("); at != std::string_view::npos;
         at = css.find("image-set(", at + 1)) {
        std::size_t i = at + std::string_view("image-set(").size();
        if (starts_remote(css, i)) return true;
        int depth = 1;
        char quote = 0;
        for (; i < css.size() && depth > 0; ++i) {
            const char c = css[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == ',' && depth == 1 && starts_remote(css, i + 1)) {
                return true;
            }
        }
    }
    return false;
}

bool has_remote(std::string_view lowered, bool lenient_url) {
    if (lowered.find("@import") != std::string_view::npos) return true;
    for (std::size_t at = lowered.find("url("); at != std::string_view::npos;
         at = lowered.find("url(", at + 1)) {
        const std::size_t address = at + 4;
        if (lenient_url) {
            if (starts_remote(lowered, address)) return true;
            continue;
        }
        static constexpr std::array<std::string_view, 9> prefixes = {
            "http://",   "https://", "\"http://", "\"https://", "'http://",
            "'https://", "//",       "\"//",      "'//"};
        for (std::string_view prefix : prefixes) {
            if (lowered.compare(address, prefix.size(), prefix) == 0) return true;
        }
    }
    return false;
}

}  // namespace

bool css_has_external_resource(std::string_view css) {
    if (css.empty()) return false;
    // The plain scan over the text as written, then the same questions asked of the text
    // the browser actually reads.
    if (has_remote(text::to_ascii_lower(css), false)) return true;
    const std::string normalised = normalise(css);
    return has_remote(normalised, true) || image_set_has_remote(normalised);
}

}  // namespace lorvanel::core
