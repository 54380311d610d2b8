// Writers: compact (keys as held or sorted) and pretty (two-space indent).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lorvanel/core/json.hpp"
#include "memory/huge_pages.hpp"

namespace lorvanel::core::json {
namespace {

// Multiplying a byte by kOnes copies it into all eight lanes of a word (0x20 becomes
// 0x2020202020202020), and kHighs keeps only the top bit of each lane.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of the word is below limit. For byte 0x0A and limit 0x20, 0x0A - 0x20
// sets the lane's top bit and ~0x0A keeps it, so the lane is flagged. Byte 0x41 gives 0x21 with
// the top bit clear, so it is not flagged. Bytes of 0x80 or more are masked out by ~word, so they
// pass as plain.
constexpr std::uint64_t has_byte_below(std::uint64_t word, std::uint8_t limit) {
    return (word - kOnes * limit) & ~word & kHighs;
}
// XOR turns each lane equal to byte into zero, and a zero lane is the only byte below 1.
constexpr std::uint64_t has_byte(std::uint64_t word, std::uint8_t byte) {
    return has_byte_below(word ^ (kOnes * byte), 1);
}

/// Length of the leading run of bytes that need no escape, eight at a time.
std::size_t plain_run(std::string_view text, std::size_t from) {
    std::size_t i = from;
    // memcpy loads eight bytes from any alignment. A word with a hit stops this loop without
    // finding where the hit is.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (has_byte_below(word, 0x20) | has_byte(word, '"') | has_byte(word, '\\')) break;
    }
    // Finds the exact stopping byte inside the flagged word and handles any tail shorter than
    // eight bytes.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') break;
    }
    return i - from;
}

}  // namespace

// Alternates between copying a plain run unchanged and escaping the single byte that ended it.
// Bytes of 0x80 or more, such as UTF-8 sequences, are copied as they are.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t run = plain_run(text, i);
        out.append(text, i, run);
        i += run;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i++]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
}

std::size_t escaped_size(std::string_view text) {
    std::size_t size = text.size();
    // i always sits on a byte that needs escaping; each step skips that byte and the plain run
    // after it.
    for (std::size_t i = plain_run(text, 0); i < text.size(); i += 1 + plain_run(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool short_form =
            c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        size += short_form ? 1 : 5;
    }
    return size;
}

namespace {

void append_string(std::string& out, std::string_view text) {
    // The reservation counts only the raw text and two quotes, so escapes can still grow the
    // string.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    append_escaped(out, text);
    out += '"';
}

void append_scalar(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out += "null";
            break;
        case boost::json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            break;
        case boost::json::kind::int64:
            out += std::to_string(value.get_int64());
            break;
        case boost::json::kind::uint64:
            out += std::to_string(value.get_uint64());
            break;
        case boost::json::kind::double_: {
            const double number = value.get_double();
            // JSON has no infinities or NaN.
            out += std::isfinite(number) ? format_double(number) : "null";
            break;
        }
        case boost::json::kind::string: {
            const auto& string = value.get_string();
            append_string(out, std::string_view(string.data(), string.size()));
            break;
        }
        // Arrays and objects never get here because append_value handles them, so nothing is
        // written.
        default:
            break;
    }
}

struct Style {
    bool sorted = false;
    bool pretty = false;
};

// At depth 2 this writes a newline and four spaces.
void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Each nesting level recurses once. Empty containers stay on one line even in pretty mode.
// Otherwise a comma goes before every element except the first, followed by the indent, so pretty
// [1,2] reads "[\n  1,\n  2\n]".
void append_value(std::string& out, const boost::json::value& value, Style style, int depth) {
    if (value.is_array()) {
        const auto& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out += ',';
            first = false;
            if (style.pretty) newline(out, depth + 1);
            append_value(out, element, style, depth + 1);
        }
        if (style.pretty) newline(out, depth);
        out += ']';
        return;
    }
    if (value.is_object()) {
        const auto& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        // Sorting pointers orders the output without copying or changing the object itself.
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        if (style.sorted) {
            // Keys are compared byte by byte as string views, so "B" sorts before "a".
            std::ranges::sort(members, [](auto* a, auto* b) {
                return std::string_view(a->key().data(), a->key().size()) <
                       std::string_view(b->key().data(), b->key().size());
            });
        }
        out += '{';
        bool first = true;
        for (const auto* member : members) {
            if (!first) out += ',';
            first = false;
            if (style.pretty) newline(out, depth + 1);
            append_string(out, std::string_view(member->key().data(), member->key().size()));
            out += style.pretty ? ": " : ":";
            append_value(out, member->value(), style, depth + 1);
        }
        if (style.pretty) newline(out, depth);
        out += '}';
        return;
    }
    append_scalar(out, value);
}

}  // namespace

// Compact output with sorted keys, so two objects that differ only in member order give the same
// text.
std::string write_sorted(const boost::json::value& value) {
    std::string out;
    append_value(out, value, Style{.sorted = true}, 0);
    return out;
}

std::string write_compact(const boost::json::value& value) {
    std::string out;
    append_value(out, value, Style{}, 0);
    return out;
}

std::string write_pretty(const boost::json::value& value) {
    std::string out;
    append_value(out, value, Style{.pretty = true}, 0);
    return out;
}

// Wraps the single view in a one-element span.
std::string write_string(std::string_view text) {
    return write_string(std::span(&text, 1));
}

// Writes the parts back to back as one quoted JSON string.
std::string write_string(std::span<const std::string_view> parts) {
    // Sized exactly up front: growing a string of many megabytes would hold it twice over.
    std::size_t size = 2;
    for (auto part : parts) size += escaped_size(part);
    std::string out;
    out.reserve(size);
    // Because the size is exact, appending never reallocates, and the buffer given here is the one
    // that gets filled.
    memory::prefer_huge_pages(out.data(), size);
    out += '"';
    for (auto part : parts) append_escaped(out, part);
    out += '"';
    return out;
}

}  // namespace lorvanel::core::json
