#pragma once
// Text helpers on UTF-8 strings: white-space trimming, the quoted form used in error
// texts, UTF-8 checks and lossy decoding, truncation and case mapping.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvanel::core::text {

/// The Unicode White_Space characters: tab to carriage return, space, U+0085, U+00A0,
/// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+FEFF.
bool is_white_space(char32_t c);

/// Removes white space from both ends. Invalid UTF-8 at an end stops the trim there.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// `"text"` with `"` and `\` escaped, \t \r \n \0, and other control, format and
/// separator characters (except the plain space) as \u{hex}. Invalid UTF-8 is read
/// lossily first.
std::string quoted(std::string_view text);

/// `text` on one line: control characters (C0, DEL, C1) and the line and paragraph
/// separators escaped as `quoted` escapes them; every other byte, quotes, backslashes and
/// invalid UTF-8 included, kept as it is.
std::string escape_controls(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

/// Valid UTF-8 with one U+FFFD for each maximal invalid subpart of `bytes`.
std::string decode_utf8_lossy(std::string_view bytes);

/// The longest prefix holding at most `max_scalars` Unicode scalar values.
/// `text` must be valid UTF-8.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

/// Number of Unicode scalar values in valid UTF-8 text (the bytes that are not
/// continuation bytes).
std::size_t count_scalars(std::string_view text);

char to_ascii_lower(char c);
std::string to_ascii_lower(std::string_view text);
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

/// Full Unicode lower-casing (root locale, context-sensitive final sigma). Invalid UTF-8
/// is read lossily first; ASCII-only text takes a fast path with the same result.
std::string to_lower(std::string_view text);

}  // namespace lorvanel::core::text
