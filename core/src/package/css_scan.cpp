// Finding style-sheet references that could make a page fetch from outside.
//
// The sheet is tokenized the way the browser tokenizes it (CSS Syntax Level 3: comments
// only between tokens, escapes decoded, url and string tokens), in one pass. Every url
// token and every string token is then read as a URL parser would read it: anything with a
// scheme other than data: or starting like a network-path reference counts as remote.
// Strings count wherever they stand, because a custom property can carry one into
// image-set() or src(). An @import of a data: URL is followed into the imported sheet,
// whose bytes are taken from the URL and decoded as the browser takes and decodes them.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/json.hpp"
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

bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

/// What becomes of tabs and line breaks inside an address: the URL standard removes them;
/// Chromium keeps them in a data: URL, where they act as their percent-encoded forms.
enum class Breaks { Removed, Kept };

/// The address as a URL parser reads it: C0 controls and spaces trimmed, ASCII tab, LF and
/// CR removed (or kept percent-encoded).
std::string url_input(std::string_view value, Breaks breaks = Breaks::Removed) {
    const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!value.empty() && is_trimmed(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_trimmed(value.back())) value.remove_suffix(1);
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (!is_tab_or_newline(c)) {
            out += c;
        } else if (breaks == Breaks::Kept) {
            out += c == '\t' ? "%09" : c == '\n' ? "%0A" : "%0D";
        }
    }
    return out;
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

bool is_ascii_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_http_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view strip_end(std::string_view text, bool (*is_space)(char)) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip(std::string_view text, bool (*is_space)(char)) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return strip_end(text, is_space);
}

bool is_base64_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '/';
}

/// The browser's forgiving base64: white space skipped, padding optional, unused trailing
/// bits ignored; nothing when it is not base64.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!is_ascii_white_space(c)) compact += c;
    }
    if (compact.size() % 4 == 0) {
        if (compact.ends_with('=')) compact.pop_back();
        if (compact.ends_with('=')) compact.pop_back();
    }
    if (compact.size() % 4 == 1 || !std::all_of(compact.begin(), compact.end(), is_base64_char)) {
        return std::nullopt;
    }
    // Unused trailing bits may be set, which libsodium refuses: clear them first.
    if (const std::size_t rest = compact.size() % 4; rest != 0) {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t last = kAlphabet.find(compact.back());
        compact.back() = kAlphabet[last & (rest == 2 ? 0x30 : 0x3C)];
    }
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

/// The decodings a data: sheet is read in. `Bytes` stands for UTF-8 and windows-1252
/// alike: in both, an ASCII byte is that character and no other byte decodes to ASCII,
/// and ASCII is all the scan looks at, so the bytes are scanned as they are.
enum class Encoding { Bytes, Utf16Le, Utf16Be };

/// The Encoding Standard's labels of those encodings, looked up as Chromium looks them up:
/// ASCII case-insensitively and untrimmed. Nothing for any other label, also one the
/// browser knows: in Shift_JIS, say, a backslash can be the second byte of a character,
/// and the sheet's tokens are no longer those of its bytes.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    static constexpr std::array<std::pair<std::string_view, Encoding>, 31> kLabels = {{
        {"unicode-1-1-utf-8", Encoding::Bytes},
        {"unicode11utf8", Encoding::Bytes},
        {"unicode20utf8", Encoding::Bytes},
        {"utf-8", Encoding::Bytes},
        {"utf8", Encoding::Bytes},
        {"x-unicode20utf8", Encoding::Bytes},
        {"ansi_x3.4-1968", Encoding::Bytes},
        {"ascii", Encoding::Bytes},
        {"cp1252", Encoding::Bytes},
        {"cp819", Encoding::Bytes},
        {"csisolatin1", Encoding::Bytes},
        {"ibm819", Encoding::Bytes},
        {"iso-8859-1", Encoding::Bytes},
        {"iso-ir-100", Encoding::Bytes},
        {"iso8859-1", Encoding::Bytes},
        {"iso88591", Encoding::Bytes},
        {"iso_8859-1", Encoding::Bytes},
        {"l1", Encoding::Bytes},
        {"latin1", Encoding::Bytes},
        {"us-ascii", Encoding::Bytes},
        {"windows-1252", Encoding::Bytes},
        {"x-cp1252", Encoding::Bytes},
        {"unicodefffe", Encoding::Utf16Be},
        {"utf-16be", Encoding::Utf16Be},
        {"csunicode", Encoding::Utf16Le},
        {"iso-10646-ucs-2", Encoding::Utf16Le},
        {"ucs-2", Encoding::Utf16Le},
        {"unicode", Encoding::Utf16Le},
        {"unicodefeff", Encoding::Utf16Le},
        {"utf-16", Encoding::Utf16Le},
        {"utf-16le", Encoding::Utf16Le},
    }};
    for (const auto& [name, encoding] : kLabels) {
        if (text::equals_ascii_ci(label, name)) return encoding;
    }
    return std::nullopt;
}

bool is_http_token_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_http_token_char);
}

bool is_quoted_string_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7F);
}

/// The charset parameter of a data: URL's media type, read as the MIME Sniffing standard
/// parses a MIME type. `plain` is false where Chromium's reader is known to part from
/// the standard's or could: a quoted value with an escape, a ";" or the word charset in
/// it (Chromium splits the parameters at every ";", quoted or not, so a charset inside
/// the quotes is its own), an unclosed quote or text after it, an empty value, a charset
/// that is not a token, a type that does not parse (the standard's reader then takes
/// US-ASCII).
struct CharsetParameter {
    std::optional<std::string> label;
    bool plain = true;
};

CharsetParameter charset_parameter(std::string_view mime) {
    CharsetParameter result;
    const auto fail = [] { return CharsetParameter{"US-ASCII", false}; };
    mime = strip(mime, is_http_white_space);
    const std::size_t slash = mime.find('/');
    if (slash == std::string_view::npos || !is_http_token(mime.substr(0, slash))) return fail();
    std::size_t pos = std::min(mime.find(';', slash), mime.size());
    if (!is_http_token(strip(mime.substr(slash + 1, pos - slash - 1), is_http_white_space))) {
        return fail();
    }
    bool seen_charset = false;
    while (pos < mime.size()) {
        ++pos;  // the ';'
        while (pos < mime.size() && is_http_white_space(mime[pos])) ++pos;
        const std::size_t name_end = std::min(mime.find_first_of(";=", pos), mime.size());
        const std::string name = text::to_ascii_lower(mime.substr(pos, name_end - pos));
        pos = name_end;
        if (pos >= mime.size() || mime[pos] == ';') continue;
        ++pos;  // the '='
        std::string value;
        if (pos < mime.size() && mime[pos] == '"') {
            const std::size_t open = pos + 1;
            bool closed = false;
            for (++pos; pos < mime.size(); ++pos) {
                if (mime[pos] == '"') {
                    closed = true;
                    ++pos;
                    break;
                }
                if (mime[pos] == '\\') {
                    result.plain = false;
                    if (++pos == mime.size()) {
                        value += '\\';
                        break;
                    }
                }
                value += mime[pos];
            }
            const std::string quoted = text::to_ascii_lower(mime.substr(open, pos - open));
            if (quoted.find(';') != std::string::npos ||
                quoted.find("charset") != std::string::npos) {
                result.plain = false;
            }
            const std::size_t end = std::min(mime.find(';', pos), mime.size());
            if (!closed || !strip(mime.substr(pos, end - pos), is_http_white_space).empty()) {
                result.plain = false;
            }
            pos = end;
        } else {
            const std::size_t end = std::min(mime.find(';', pos), mime.size());
            value = strip_end(mime.substr(pos, end - pos), is_http_white_space);
            pos = end;
            if (value.empty()) {
                result.plain = false;
                continue;
            }
        }
        if (!is_http_token(name) ||
            !std::all_of(value.begin(), value.end(), is_quoted_string_char)) {
            continue;
        }
        if (name == "charset" && !seen_charset) {
            seen_charset = true;
            if (!is_http_token(value)) result.plain = false;
            result.label = std::move(value);
        }
    }
    return result;
}

/// How the browser decodes a style sheet's bytes: a byte-order mark first (removed from
/// the bytes), then the charset parameter, then an @charset at the very start, else the
/// encoding of the sheet or document that imports it. Nothing when it cannot be told
/// with certainty.
std::optional<Encoding> sheet_encoding(std::string_view& bytes,
                                       const std::optional<std::string>& charset,
                                       Encoding environment) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        return Encoding::Bytes;
    }
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        const bool big_endian = bytes.front() == '\xFE';
        bytes.remove_prefix(2);
        return big_endian ? Encoding::Utf16Be : Encoding::Utf16Le;
    }
    if (charset) return encoding_for_label(*charset);
    // The rule counts only when it is written exactly so and ends within 1024 bytes.
    constexpr std::string_view kCharsetRule = "@charset \"";
    if (bytes.starts_with(kCharsetRule)) {
        const std::size_t quote = bytes.find('"', kCharsetRule.size());
        if (quote != std::string_view::npos &&
            quote + 1 < std::min<std::size_t>(bytes.size(), 1024) && bytes[quote + 1] == ';') {
            // Bytes that spell out "@charset" in ASCII are never UTF-16, whatever they name.
            if (!encoding_for_label(
                    bytes.substr(kCharsetRule.size(), quote - kCharsetRule.size()))) {
                return std::nullopt;
            }
            return Encoding::Bytes;
        }
    }
    return environment;
}

/// UTF-16 as the Encoding Standard decodes it: an unpaired surrogate or a last odd byte
/// becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? a << 8 | b : b << 8 | a;
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t trail = unit(i + 2);
            if (trail >= 0xDC00 && trail <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (trail - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

bool sheet_has_remote(std::string_view css, Encoding encoding, int depth);

/// A data: URL input as the Fetch standard's data: URL processor reads it, then its bytes
/// decoded as a style sheet. A fetch that fails (no comma, base64 that does not decode)
/// counts as remote, as does a sheet that cannot be decoded with certainty.
bool data_sheet_is_remote(std::string_view input, Encoding environment, int depth) {
    input = input.substr(0, input.find('#'));  // the fragment is not part of what is read
    input.remove_prefix(std::string_view("data:").size());
    const std::size_t comma = input.find(',');
    if (comma == std::string_view::npos) return true;
    std::string_view mime = strip(input.substr(0, comma), is_ascii_white_space);
    std::string body = percent_decode(input.substr(comma + 1));
    // ";base64" ends the media type, with any spaces before "base64".
    if (mime.size() >= 6 && text::equals_ascii_ci(mime.substr(mime.size() - 6), "base64")) {
        std::size_t marker = mime.size() - 6;
        while (marker > 0 && mime[marker - 1] == ' ') --marker;
        if (marker > 0 && mime[marker - 1] == ';') {
            mime = mime.substr(0, marker - 1);
            auto decoded = base64_decode(body);
            if (!decoded) return true;
            body = std::move(*decoded);
        }
    }
    const std::string type =
        mime.starts_with(';') ? "text/plain" + std::string(mime) : std::string(mime);
    const CharsetParameter charset = charset_parameter(type);
    // Where readers may part, a media type that names a charset is not read with certainty.
    if (!charset.plain) {
        std::string lower = text::to_ascii_lower(type);
        if (lower.find("charset") != std::string::npos) return true;
    }
    std::string_view bytes = body;
    const auto encoding = sheet_encoding(bytes, charset.label, environment);
    if (!encoding) return true;
    if (*encoding == Encoding::Bytes) return sheet_has_remote(bytes, *encoding, depth + 1);
    return sheet_has_remote(decode_utf16(bytes, *encoding == Encoding::Utf16Be), *encoding,
                            depth + 1);
}

/// An @import target: only a data: URL whose own sheet has nothing remote passes, read
/// both ways when tabs or line breaks are in it.
bool import_is_remote(std::string_view address, Encoding environment, int depth) {
    const std::string input = url_input(address);
    if (!text::starts_with_ascii_ci(input, "data:") || depth >= kMaxImportDepth) return true;
    if (data_sheet_is_remote(input, environment, depth)) return true;
    if (std::none_of(address.begin(), address.end(), is_tab_or_newline)) return false;
    return data_sheet_is_remote(url_input(address, Breaks::Kept), environment, depth);
}

/// `encoding` is the sheet's own: a data: sheet it imports falls back to it.
bool sheet_has_remote(std::string_view css, Encoding encoding, int depth) {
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
                if (!address || import_is_remote(token.value, encoding, depth)) return true;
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
    // The sheet goes in as text; a data: sheet it imports falls back to the host
    // document's encoding, UTF-8.
    return sheet_has_remote(css, Encoding::Bytes, 0);
}

bool css_string_has_external_resource(std::string_view text) {
    // As the apply script writes it: a JSON string literal, which the browser reads as one
    // CSS string token (its escapes are not all read the same way as in JSON).
    return sheet_has_remote(json::write_string(text), Encoding::Bytes, 0);
}

}  // namespace lorvanel::core
