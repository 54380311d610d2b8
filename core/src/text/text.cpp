/*
 * UTF-8 text helpers built on one decoder. The decoder follows the well-formed byte ranges and
 * returns either a scalar or a maximal invalid subpart. Trimming, quoting, control escaping,
 * validation and lossy decoding all step through text with it. Invalid bytes stop trimming, become
 * U+FFFD in quoted and lossy output, and pass through escape_controls unchanged. Counting and
 * truncation look only at lead bytes, without decoding, and lowercasing goes through ICU's root
 * locale unless the text is all ASCII.
 */
#include "lorvanel/core/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lorvanel::core::text {
namespace {

// Appended once per maximal invalid subpart, so a three-byte sequence cut short after two bytes
// yields one replacement, not two.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// One step of UTF-8 decoding: a scalar value, or (valid == false) a maximal invalid
/// subpart of `length` bytes (at least 1).
struct Decoded {
    char32_t scalar;
    // Bytes consumed: the whole sequence when valid, otherwise the lead byte plus the continuation
    // bytes that fitted, so the next step starts at the byte that broke the sequence.
    std::size_t length;
    bool valid;
};

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

/// Decodes at `pos` (< bytes.size()) with the well-formed byte ranges of Unicode Table 3-7.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    // Only the first continuation byte gets the narrowed range; the loop resets it to 80..BF after
    // that byte.
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t scalar;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        scalar = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        scalar = b0 & 0x0F;
        // E0 needs at least A0 to exclude overlong forms, and ED at most 9F to exclude the
        // surrogate range.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        scalar = b0 & 0x07;
        // F0 needs at least 90 against overlong forms, and F4 at most 8F keeps the scalar at or
        // below U+10FFFF.
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return {0, 1, false};  // continuation byte, C0, C1 or F5..FF
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the input counts as an invalid subpart of the k bytes
        // seen: F0 90 as the last two bytes gives length 2.
        if (pos + k >= bytes.size()) return {0, k, false};
        const auto b = static_cast<unsigned char>(bytes[pos + k]);
        if (b < lower || b > upper) return {0, k, false};
        scalar = (scalar << 6) | (b & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return {scalar, need + 1, true};
}

/// The scalar value that ends at `end` (> 0), or valid == false when the bytes before
/// `end` do not end with a well-formed sequence.
Decoded decode_before(std::string_view bytes, std::size_t end) {
    // Steps back over at most three continuation bytes to find a lead byte, then decodes forward
    // from it.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(bytes[start])))
        --start;
    const Decoded d = decode_at(bytes, start);
    // The forward decode must end exactly at `end`. For "a" followed by a lone 80, the walk stops
    // at 'a', which ends one byte early, so the result is invalid. Callers stop on invalid, so the
    // length 1 is not used.
    if (!d.valid || start + d.length != end) return {0, 1, false};
    return d;
}

/// C0 controls, DEL, C1 controls (NEL among them) and the line and paragraph separators:
/// what can end or rewrite a line of text.
bool is_control_or_line_break(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

/// The "non-printable" set of the quoted form: C0 controls, DEL, C1 controls, and the
/// format and separator characters other than the plain space.
bool needs_unicode_escape(char32_t c) {
    if (is_control_or_line_break(c)) return true;
    if (c < 0x7F) return false;
    // From here on only non-ASCII scalars remain, and they are judged by their ICU general
    // category.
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_FORMAT_CHAR:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
    out += '}';
}

/// \t \r \n \0 for those four, \u{hex} for every other character.
void append_escape(std::string& out, char32_t c) {
    switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            append_hex_escape(out, c);
    }
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_at(text, pos);
        // An invalid sequence ends trimming, so whitespace that follows invalid bytes is kept.
        if (!d.valid || !is_white_space(d.scalar)) break;
        pos += d.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const Decoded d = decode_before(text, end);
        if (!d.valid || !is_white_space(d.scalar)) break;
        end -= d.length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        if (!d.valid) {
            out += kReplacement;
        } else {
            if (d.scalar == '"' || d.scalar == '\\') {
                out += '\\';
                out += static_cast<char>(d.scalar);
            } else if (needs_unicode_escape(d.scalar)) {
                append_escape(out, d.scalar);
            } else {
                // Copies the original bytes of the sequence rather than re-encoding the scalar.
                out += text.substr(pos, d.length);
            }
        }
        pos += d.length;
    }
    out += '"';
    return out;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        // Invalid sequences fall to the else branch and are copied through raw.
        if (d.valid && is_control_or_line_break(d.scalar)) {
            append_escape(out, d.scalar);
        } else {
            out += text.substr(pos, d.length);
        }
        pos += d.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Eight ASCII bytes at a time: packages are mostly base64 text.
        if (pos + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            // Each byte's high bit is set in the mask, so a zero result means all eight bytes are
            // ASCII. memcpy avoids an unaligned load.
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        // Reached after a word that contains a non-ASCII byte, or within the last seven bytes;
        // ASCII bytes still skip the decoder.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded d = decode_at(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    // Valid input is returned as an unchanged copy.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.valid) {
            out += bytes.substr(pos, d.length);
        } else {
            out += kReplacement;
        }
        pos += d.length;
    }
    return out;
}

std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // Returns the prefix that ends just before the lead byte of scalar number max_scalars + 1.
        // For "héllo" with 2, the 'l' at byte 3 is that lead byte, so the result is "hé". Stray
        // continuation bytes stay with whatever precedes them.
        if (!is_continuation(static_cast<unsigned char>(text[pos])) && count++ == max_scalars)
            return text.substr(0, pos);
    }
    return text;
}

std::size_t count_scalars(std::string_view text) {
    // Counts lead and ASCII bytes. In invalid text, a lone lead byte counts as one and a stray
    // continuation byte counts as none.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !is_continuation(static_cast<unsigned char>(c));
    }));
}

char to_ascii_lower(char c) {
    // Letters A to Z differ from a to z by 32. Bytes at or above 0x80 are left as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    // Only ASCII letters fold, so "É" and "é" compare unequal.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_ascii_lower(x) == to_ascii_lower(y);
           });
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

std::string to_lower(std::string_view text) {
    // All-ASCII text skips the ICU conversion entirely.
    if (is_ascii(text)) return to_ascii_lower(text);
    // fromUTF8 puts one U+FFFD in place of each maximal invalid subpart, as
    // decode_utf8_lossy does.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace lorvanel::core::text
