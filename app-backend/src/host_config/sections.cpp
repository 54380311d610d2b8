// Sections, table names, the two line matchers and the text operations built on them.

#include <algorithm>
#include <string>
#include <string_view>

#include "host_config/names.hpp"
#include "host_config/sections.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace text = core::text;

// TOML bare keys allow only ASCII letters, digits, `_` and `-`. An empty text is not a bare key.
bool is_bare_key(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

/// Follows TOML's basic ("…", backslash escapes) and literal ('…') strings one character
/// at a time.
struct QuoteScanner {
    // `quote` holds the opening quote character, or 0 outside a string. `escaped` is set only
    // inside basic strings.
    char quote = 0;
    bool escaped = false;

    bool inside() const { return quote != 0; }
    /// Feeds one character; true when it closed the quoted piece.
    bool feed(char c) {
        // An opening quote is consumed and never reported as a close.
        if (quote == 0) {
            if (c == '"' || c == '\'') quote = c;
            return false;
        }
        // The character after a backslash is skipped, so in "a\"b" the inner quote does not close
        // the string. In literal strings a backslash is an ordinary character, so 'a\' closes at
        // its second quote.
        if (escaped) {
            escaped = false;
        } else if (quote == '"' && c == '\\') {
            escaped = true;
        } else if (c == quote) {
            quote = 0;
            return true;
        }
        return false;
    }
};

/// Where a "#" comment begins after the closing bracket of a header, or npos. Quoted
/// pieces may hold "#" and "]" of their own.
std::size_t header_comment_start(std::string_view t) {
    // For example, "[desktop] # x" returns 10, the index of "#". In "[a # b]" the "#" follows "a",
    // so there is no comment.
    QuoteScanner quotes;
    char last = 0;  // last unquoted character that is not a blank or tab
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (quotes.inside()) {
            // A closing quote sets `last` to the quote character, so a "]" inside quotes never
            // makes a following "#" a comment.
            if (quotes.feed(c)) last = c;
        } else if (c == '"' || c == '\'') {
            quotes.feed(c);
        } else if (c == '#' && last == ']') {
            return i;
        } else if (c != ' ' && c != '\t') {
            last = c;
        }
    }
    return std::string_view::npos;
}

/// The header without a trailing comment, trimmed.
std::string_view header_without_comment(std::string_view header) {
    std::string_view t = text::trim(header);
    const std::size_t hash = header_comment_start(t);
    if (hash != std::string_view::npos) t = text::trim_end(t.substr(0, hash));
    return t;
}

bool is_header_line(std::string_view line) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.front() != '[') return false;
    // "[desktop]" and "[desktop] # note" are headers. "[desktop" and "[x] y" are not.
    return t.back() == ']' || header_comment_start(t) != std::string_view::npos;
}

/// Splits at the dots that stand outside quotes.
std::vector<std::string_view> split_name_pieces(std::string_view inner) {
    // For example, `a."b.c".d` splits into `a`, `"b.c"` and `d`. Even an empty text yields one
    // (empty) piece.
    std::vector<std::string_view> pieces;
    QuoteScanner quotes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quotes.inside() || c == '"' || c == '\'') {
            quotes.feed(c);
        } else if (c == '.') {
            pieces.push_back(inner.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(inner.substr(start));
    return pieces;
}

/// A piece quoted without escapes names the same table as the bare piece; any other
/// quoted piece keeps its quotes, so that it never matches a bare name.
std::string_view unquote_piece(std::string_view piece) {
    // `"desktop"` and `'desktop'` give `desktop`, while `"de.sk"` and `""` keep their quotes
    // because their insides are not bare keys.
    if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') &&
        piece.back() == piece.front()) {
        const std::string_view inner = piece.substr(1, piece.size() - 2);
        if (is_bare_key(inner)) return inner;
    }
    return piece;
}

}  // namespace

bool is_desktop_section(const ConfigSection& section) {
    if (!section.header) return false;
    const auto name = parse_table_header(*section.header);
    return name && *name == kDesktopTable;
}

bool is_chrome_sub_table(const ConfigSection& section) {
    if (!section.header) return false;
    const auto name = parse_table_header(*section.header);
    if (!name || !name->starts_with(kChromeTable)) return false;
    // The boundary check accepts `desktop.appearanceLightChromeTheme.fonts` but rejects
    // `desktop.appearanceLightChromeThemeX`.
    return name->size() == kChromeTable.size() || (*name)[kChromeTable.size()] == '.';
}

// ---- sections ----

std::vector<ConfigSection> split_config_sections(std::string_view text) {
    // `has_lines` records whether the headerless leading section received any line, even a blank
    // one. An empty text yields no sections at all.
    std::vector<ConfigSection> sections;
    ConfigSection current;
    bool has_lines = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line;
        if (lf == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, lf - pos);
            // Only a "\r" directly before "\n" is dropped. Bodies are rebuilt with "\n", so CRLF
            // files come back with LF endings.
            if (line.ends_with('\r')) line.remove_suffix(1);
            pos = lf + 1;
        }
        if (is_header_line(line)) {
            // The section being built is pushed only when it has a header or lines. A text that
            // starts with a header therefore gets no empty headerless section in front.
            if (current.header || has_lines) sections.push_back(std::move(current));
            current = ConfigSection{std::string(text::trim(line)), {}};
            has_lines = false;
        } else {
            // A last line without a line feed still gets one, so the text "a=1" yields the body
            // "a=1\n".
            current.body.append(line);
            current.body.push_back('\n');
            has_lines = true;
        }
    }
    if (current.header || has_lines) sections.push_back(std::move(current));
    return sections;
}

std::string join_config_sections(std::span<const ConfigSection> sections) {
    std::string out;
    for (const ConfigSection& section : sections) {
        if (section.header) {
            out.append(*section.header);
            out.push_back('\n');
        }
        out.append(section.body);
        // Bodies produced by the split always end in "\n", but bodies that callers set themselves
        // may not, and this adds the missing one.
        if (!section.body.empty() && !out.ends_with('\n')) out.push_back('\n');
    }
    return out;
}

std::optional<std::string> parse_table_header(std::string_view header) {
    const std::string_view t = header_without_comment(header);
    // An array-of-tables header "[[desktop]]" passes this test with the inner text "[desktop]".
    // That name never equals "desktop".
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    std::string name;
    for (std::string_view piece : split_name_pieces(t.substr(1, t.size() - 2))) {
        piece = text::trim(piece);
        // Empty pieces are skipped, so "[desktop.]" and "[ desktop ]" both name `desktop`.
        if (piece.empty()) continue;
        if (!name.empty()) name.push_back('.');
        name.append(unquote_piece(piece));
    }
    if (name.empty()) return std::nullopt;
    return name;
}

// ---- text operations ----

std::vector<std::string> chrome_sub_tables(std::span<const ConfigSection> sections) {
    std::vector<std::string> tables;
    for (const ConfigSection& section : sections) {
        if (!is_chrome_sub_table(section)) continue;
        // The header and body are joined with "\n" before trimming, so a table with an empty body
        // becomes just its header.
        std::string table(text::trim_end(*section.header + "\n" + section.body));
        if (!table.empty()) tables.push_back(std::move(table));
    }
    return tables;
}

std::string drop_chrome_theme_tables(std::string_view text) {
    auto sections = split_config_sections(text);
    std::erase_if(sections, is_chrome_sub_table);
    return join_config_sections(sections);
}

std::string remove_top_level_keys(std::string_view text, std::span<const std::string_view> keys) {
    // The root part reaches up to the first "[" in column 0. Only there are the key lines removed,
    // and the tables after it are appended untouched.
    const std::size_t split = first_table_regex().find(text).value_or(text.size());
    std::string root(text.substr(0, split));
    for (std::string_view key : keys) root = setting_line_regex(key).remove_all(root);
    root.append(text.substr(split));
    return root;
}

std::string merge_desktop_tables(std::string_view text) {
    // For example, two `[desktop]` sections with bodies "a=1\n\n" and "b=2\n" become one at the
    // first one's position, with the body "a=1\nb=2\n". The later header disappears.
    auto sections = split_config_sections(text);
    std::vector<ConfigSection> kept;
    kept.reserve(sections.size());
    std::optional<std::size_t> first;
    std::string merged;
    for (ConfigSection& section : sections) {
        if (!is_desktop_section(section)) {
            kept.push_back(std::move(section));
            continue;
        }
        const std::string_view body = text::trim(section.body);
        if (!body.empty()) {
            if (!merged.empty()) merged.push_back('\n');
            merged.append(body);
        }
        if (!first) {
            // The index into `kept` is recorded, not a pointer, because `kept` keeps growing while
            // the loop runs.
            first = kept.size();
            kept.push_back(std::move(section));
        }
    }
    if (first) {
        // A merged body ends in one "\n". When every contribution was blank, the body stays empty.
        if (!merged.empty()) merged.push_back('\n');
        kept[*first].body = std::move(merged);
    }
    return join_config_sections(kept);
}

std::string ensure_desktop_table(std::string_view text) {
    const auto sections = split_config_sections(text);
    if (std::ranges::any_of(sections, is_desktop_section)) return std::string(text);
    std::string out(text::trim_end(text));
    // A blank line separates the existing text from the appended header. An empty text gets the
    // header alone.
    if (!out.empty()) out.append("\n\n");
    out.append("[desktop]\n");
    return out;
}

// ---- line matchers ----

std::optional<std::size_t> SettingLineMatcher::match_at(std::string_view text,
                                                        std::size_t line_start) const {
    // Leading blanks and tabs are skipped. The key must then follow bare or inside matching
    // quotes. "appearanceThemeX = 1" and the dotted "appearanceTheme.a = 1" fail the later "="
    // test.
    std::size_t pos = line_start;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(key_)) {
        pos += key_.size();
    } else if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'') &&
               rest.substr(1).starts_with(key_) && rest.size() > key_.size() + 1 &&
               rest[key_.size() + 1] == rest[0]) {
        pos += key_.size() + 2;
    } else {
        return std::nullopt;
    }
    // White space here may span lines, as `\s*` would.
    const std::string_view after_key = text.substr(pos);
    // `trim_start` may skip line breaks, so "key\n= v" matches. The match then ends after the line
    // that holds the "=".
    pos += after_key.size() - core::text::trim_start(after_key).size();
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    const std::size_t lf = text.find('\n', pos);
    // The match ends one past its "\n", or at the end of the text for a last line without one.
    return lf == std::string_view::npos ? text.size() : lf + 1;
}

std::vector<std::pair<std::size_t, std::size_t>> SettingLineMatcher::find_all(
    std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    std::size_t pos = 0;
    // Matches are tried only at line starts. After a failed attempt the scan moves on to the next
    // line.
    while (pos < text.size()) {
        if (const auto end = match_at(text, pos)) {
            matches.emplace_back(pos, *end);
            pos = *end;  // a match ends at a line start or at the end
            continue;
        }
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return matches;
}

std::optional<std::string_view> SettingLineMatcher::find_last(std::string_view text) const {
    const auto matches = find_all(text);
    if (matches.empty()) return std::nullopt;
    const auto [first, last] = matches.back();
    return text.substr(first, last - first);
}

std::string SettingLineMatcher::remove_all(std::string_view text) const {
    std::string out;
    std::size_t kept_from = 0;
    for (const auto& [first, last] : find_all(text)) {
        // The text between matches is copied, and each match range, its line ending included, is
        // left out.
        out.append(text.substr(kept_from, first - kept_from));
        kept_from = last;
    }
    out.append(text.substr(kept_from));
    return out;
}

SettingLineMatcher setting_line_regex(std::string_view key) {
    return SettingLineMatcher(std::string(key));
}

std::optional<std::size_t> FirstTableMatcher::find(std::string_view text) const {
    // A "[" counts only in column 0. A "\r\n[" is found because "\n" directly precedes the "[",
    // while an indented " [x]" is not.
    if (text.starts_with('[')) return 0;
    const std::size_t at = text.find("\n[");
    if (at == std::string_view::npos) return std::nullopt;
    return at + 1;
}

const FirstTableMatcher& first_table_regex() {
    // The matcher is built once, on the first call, and every caller shares the same instance.
    static const FirstTableMatcher matcher;
    return matcher;
}

}  // namespace lorvanel::app
