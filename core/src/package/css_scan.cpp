// Finding style-sheet references that could make a page fetch from outside.
//
// The sheet is tokenized the way the browser tokenizes it (CSS Syntax Level 3: comments
// only between tokens, escapes decoded, url and string tokens), in one pass. Every url
// token and every string token is then read as a URL parser would read it: anything with a
// scheme other than data: or starting like a network-path reference counts as remote.
// Strings count wherever they stand, because a custom property can carry one into
// image-set() or src(). An @import of a data: URL is followed into the imported sheet.

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core {
namespace {

// Nested @import of data: sheets deeper than this is taken as remote.
constexpr int kMaxImportDepth = 8;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
bool is_css_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_name_start(char c) {
    return is_ascii_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) {
    return is_name_start(c) || is_ascii_digit(c) || c == '-';
}
bool is_non_printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

void append_utf8(std::string& out, char32_t cp) {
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

/// The input stream of the tokenizer: CR LF, CR and FF become LF, NUL becomes U+FFFD.
/// After this, '\0' never occurs inside the text, so it marks the end.
std::string preprocess(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < css.size() && css[i + 1] == '\n') ++i;
        } else if (c == '\f') {
            out += '\n';
        } else if (c == '\0') {
            append_utf8(out, 0xFFFD);
        } else {
            out += c;
        }
    }
    return out;
}

enum class Kind {
    End,
    Whitespace,
    String,     // also a bad string: its text so far
    Url,        // also a bad url: its text so far
    Function,   // name without the "("
    AtKeyword,  // name without the "@"
    Other,
};

struct Token {
    Kind kind = Kind::End;
    std::string_view value;  // decoded; valid until the next token
};

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view css) : text_(preprocess(css)) {}

    Token next() {
        skip_comments();
        const char c = at(pos_);
        if (pos_ >= text_.size()) return {Kind::End, {}};
        if (is_css_space(c)) {
            while (is_css_space(at(pos_))) ++pos_;
            return {Kind::Whitespace, {}};
        }
        if (c == '"' || c == '\'') {
            ++pos_;
            return consume_string(c);
        }
        if (is_ascii_digit(c)) return consume_numeric();
        switch (c) {
            case '#':
                ++pos_;
                if (is_name_char(at(pos_)) || valid_escape(pos_)) consume_name(scratch_);
                return other();
            case '+':
            case '.':
                if (starts_number(pos_)) return consume_numeric();
                ++pos_;
                return other();
            case '-':
                if (starts_number(pos_)) return consume_numeric();
                if (at(pos_ + 1) == '-' && at(pos_ + 2) == '>') {
                    pos_ += 3;
                    return other();
                }
                if (starts_ident(pos_)) return consume_ident_like();
                ++pos_;
                return other();
            case '<':
                pos_ += text_.compare(pos_, 4, "<!--") == 0 ? 4 : 1;
                return other();
            case '@':
                ++pos_;
                if (!starts_ident(pos_)) return other();
                scratch_.clear();
                consume_name(scratch_);
                return {Kind::AtKeyword, scratch_};
            case '\\':
                if (valid_escape(pos_)) return consume_ident_like();
                ++pos_;
                return other();
            case 'u':
            case 'U':
                // The older unicode-range token: recognising it can only turn more of a
                // sheet into url tokens, never fewer.
                if (at(pos_ + 1) == '+' && (is_hex_digit(at(pos_ + 2)) || at(pos_ + 2) == '?')) {
                    consume_unicode_range();
                    return other();
                }
                return consume_ident_like();
            default:
                break;
        }
        if (is_name_start(c)) return consume_ident_like();
        ++pos_;
        return other();
    }

  private:
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    Token other() { return {Kind::Other, {}}; }

    void skip_comments() {
        while (at(pos_) == '/' && at(pos_ + 1) == '*') {
            const std::size_t end = text_.find("*/", pos_ + 2);
            pos_ = end == std::string::npos ? text_.size() : end + 2;
        }
    }

    /// A backslash not followed by a line feed (the end of the text counts as valid).
    bool valid_escape(std::size_t i) const { return at(i) == '\\' && at(i + 1) != '\n'; }

    bool starts_ident(std::size_t i) const {
        const char c = at(i);
        if (c == '-') return is_name_start(at(i + 1)) || at(i + 1) == '-' || valid_escape(i + 1);
        if (c == '\\') return valid_escape(i);
        return i < text_.size() && is_name_start(c);
    }

    bool starts_number(std::size_t i) const {
        const char c = at(i);
        if (c == '+' || c == '-') {
            return is_ascii_digit(at(i + 1)) || (at(i + 1) == '.' && is_ascii_digit(at(i + 2)));
        }
        if (c == '.') return is_ascii_digit(at(i + 1));
        return is_ascii_digit(c);
    }

    /// After the backslash.
    void consume_escape(std::string& out) {
        if (pos_ >= text_.size()) {
            append_utf8(out, 0xFFFD);
            return;
        }
        if (!is_hex_digit(at(pos_))) {
            out += text_[pos_++];
            return;
        }
        char32_t cp = 0;
        for (int digits = 0; digits < 6 && is_hex_digit(at(pos_)); ++digits) {
            cp = cp * 16 + static_cast<char32_t>(hex_value(text_[pos_++]));
        }
        if (is_css_space(at(pos_))) ++pos_;
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        append_utf8(out, cp);
    }

    void consume_name(std::string& out) {
        for (;;) {
            if (pos_ < text_.size() && is_name_char(text_[pos_])) {
                out += text_[pos_++];
            } else if (valid_escape(pos_)) {
                ++pos_;
                consume_escape(out);
            } else {
                return;
            }
        }
    }

    Token consume_numeric() {
        if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
        while (is_ascii_digit(at(pos_))) ++pos_;
        if (at(pos_) == '.' && is_ascii_digit(at(pos_ + 1))) {
            pos_ += 2;
            while (is_ascii_digit(at(pos_))) ++pos_;
        }
        if (at(pos_) == 'e' || at(pos_) == 'E') {
            const char after = at(pos_ + 1);
            if (is_ascii_digit(after)) {
                pos_ += 2;
            } else if ((after == '+' || after == '-') && is_ascii_digit(at(pos_ + 2))) {
                pos_ += 3;
            }
            while (is_ascii_digit(at(pos_))) ++pos_;
        }
        if (starts_ident(pos_)) {
            scratch_.clear();
            consume_name(scratch_);
        } else if (at(pos_) == '%') {
            ++pos_;
        }
        return other();
    }

    void consume_unicode_range() {
        pos_ += 2;
        int digits = 0;
        while (digits < 6 && is_hex_digit(at(pos_))) ++pos_, ++digits;
        bool wildcard = false;
        while (digits < 6 && at(pos_) == '?') ++pos_, ++digits, wildcard = true;
        if (wildcard) return;
        if (at(pos_) == '-' && is_hex_digit(at(pos_ + 1))) {
            ++pos_;
            for (digits = 0; digits < 6 && is_hex_digit(at(pos_)); ++digits) ++pos_;
        }
    }

    Token consume_ident_like() {
        scratch_.clear();
        consume_name(scratch_);
        if (at(pos_) != '(') return other();
        ++pos_;
        if (!text::equals_ascii_ci(scratch_, "url")) return {Kind::Function, scratch_};
        while (is_css_space(at(pos_)) && is_css_space(at(pos_ + 1))) ++pos_;
        const char next = is_css_space(at(pos_)) ? at(pos_ + 1) : at(pos_);
        if (next == '"' || next == '\'') return {Kind::Function, scratch_};
        return consume_url();
    }

    Token consume_string(char quote) {
        scratch_.clear();
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            if (c == '\n') break;  // a bad string; the line feed is the next token
            if (c == '\\') {
                ++pos_;
                if (pos_ >= text_.size()) break;
                if (text_[pos_] == '\n') {
                    ++pos_;  // an escaped line feed continues the string
                } else {
                    consume_escape(scratch_);
                }
                continue;
            }
            scratch_ += c;
            ++pos_;
        }
        return {Kind::String, scratch_};
    }

    Token consume_url() {
        scratch_.clear();
        while (is_css_space(at(pos_))) ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ')') {
                ++pos_;
                break;
            }
            if (is_css_space(c)) {
                while (is_css_space(at(pos_))) ++pos_;
                if (pos_ >= text_.size()) break;
                if (at(pos_) == ')') {
                    ++pos_;
                    break;
                }
                consume_bad_url_rest();
                break;
            }
            if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
                consume_bad_url_rest();
                break;
            }
            if (c == '\\') {
                if (!valid_escape(pos_)) {
                    consume_bad_url_rest();
                    break;
                }
                ++pos_;
                consume_escape(scratch_);
                continue;
            }
            scratch_ += c;
            ++pos_;
        }
        return {Kind::Url, scratch_};
    }

    void consume_bad_url_rest() {
        std::string discarded;
        while (pos_ < text_.size()) {
            if (text_[pos_] == ')') {
                ++pos_;
                return;
            }
            if (valid_escape(pos_)) {
                ++pos_;
                discarded.clear();
                consume_escape(discarded);
            } else {
                ++pos_;
            }
        }
    }

    std::string text_;
    std::size_t pos_ = 0;
    std::string scratch_;
};

/// The address as a URL parser reads it: ASCII tab, LF and CR removed, C0 controls and
/// spaces trimmed.
std::string url_input(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = out.size();
    while (begin < end && is_trimmed(out[begin])) ++begin;
    while (end > begin && is_trimmed(out[end - 1])) --end;
    return out.substr(begin, end - begin);
}

/// The scheme of a URL input, lower-cased; empty when it has none.
std::string scheme_of(std::string_view input) {
    if (input.empty() || !is_ascii_alpha(input.front())) return {};
    for (std::size_t i = 1; i < input.size(); ++i) {
        const char c = input[i];
        if (c == ':') return text::to_ascii_lower(input.substr(0, i));
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

bool is_slash(char c) {
    return c == '/' || c == '\\';
}

/// A scheme other than data:, or a network-path reference (two slashes of either kind).
bool is_remote_address(std::string_view value) {
    const std::string input = url_input(value);
    if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) return true;
    const std::string scheme = scheme_of(input);
    return !scheme.empty() && scheme != "data";
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
            is_hex_digit(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// Forgiving base64 (white space skipped, padding optional); nothing when it is not base64.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
    }
    if (compact.size() % 4 == 0 && compact.ends_with('=')) compact.pop_back();
    if (compact.size() % 4 == 0 && compact.ends_with('=')) compact.pop_back();
    std::string out(compact.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), compact.data(),
                          compact.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

bool sheet_has_remote(std::string_view css, int depth);

/// An @import target: only a data: URL whose own sheet has nothing remote passes.
bool import_is_remote(std::string_view address, int depth) {
    const std::string input = url_input(address);
    if (!text::starts_with_ascii_ci(input, "data:")) return true;
    const std::size_t comma = input.find(',');
    if (comma == std::string::npos) return true;
    std::string_view header = std::string_view(input).substr(5, comma - 5);
    while (!header.empty() && static_cast<unsigned char>(header.back()) <= 0x20) {
        header.remove_suffix(1);
    }
    std::string body = percent_decode(std::string_view(input).substr(comma + 1));
    const bool base64 =
        header.size() >= 7 && text::equals_ascii_ci(header.substr(header.size() - 7), ";base64");
    if (base64) {
        auto decoded = base64_decode(body);
        if (!decoded) return true;
        body = std::move(*decoded);
    }
    return depth >= kMaxImportDepth || sheet_has_remote(body, depth + 1);
}

bool sheet_has_remote(std::string_view css, int depth) {
    enum class Import { None, Target, UrlFunction };
    Import import = Import::None;
    Tokenizer tokenizer(css);
    for (;;) {
        const Token token = tokenizer.next();
        if (token.kind == Kind::End) return import != Import::None;
        if (token.kind == Kind::Whitespace) continue;
        const bool address = token.kind == Kind::String || token.kind == Kind::Url;
        if (address && is_remote_address(token.value)) return true;
        switch (import) {
            case Import::None:
                break;
            case Import::Target:
                if (token.kind == Kind::Function && text::equals_ascii_ci(token.value, "url")) {
                    import = Import::UrlFunction;
                    continue;
                }
                [[fallthrough]];
            case Import::UrlFunction:
                if (!address || import_is_remote(token.value, depth)) return true;
                import = Import::None;
                continue;
        }
        if (token.kind == Kind::AtKeyword && text::equals_ascii_ci(token.value, "import")) {
            import = Import::Target;
        }
    }
}

}  // namespace

bool css_has_external_resource(std::string_view css) {
    return sheet_has_remote(css, 0);
}

}  // namespace lorvanel::core
