// The apply and restore rewrites for text that parses as TOML. The parser says which lines
// continue a value begun on an earlier line (multi-line strings, arrays and inline
// tables); each statement is then folded into one line, with its inner line breaks kept
// as control characters that a TOML document cannot hold, so that the section and line
// rules see whole statements: a "[" inside an array or a string is never a header, and a
// key's value spread over lines goes with its first line. Keys are matched by the first
// piece of their dotted name, and tables by their name, whether header or array header.

#include <toml++/toml.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_config/names.hpp"
#include "host_config/sections.hpp"
#include "lorvanel/app/host_config.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace text = core::text;

// A line break inside a statement, kept while the statement is one line.
constexpr char kFoldedLf = '\x01';
constexpr char kFoldedCrLf = '\x02';

constexpr std::array<std::string_view, 3> kApplyOrder = {kChromeThemeKey, kCodeThemeKey, kThemeKey};
constexpr std::array<std::string_view, 3> kRestoreOrder = {kThemeKey, kCodeThemeKey,
                                                           kChromeThemeKey};

/// The parsed document, or nothing when the text is not TOML.
std::optional<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

/// Marks, by 1-based line number, every line that continues a value begun on an earlier
/// line.
void mark_continuations(const toml::node& node, std::vector<bool>& continues) {
    const auto& region = node.source();
    for (auto line = region.begin.line + 1; line <= region.end.line && line < continues.size();
         ++line) {
        continues[line] = true;
    }
    if (const toml::table* table = node.as_table(); table && !table->is_inline()) {
        for (auto&& [key, child] : *table) mark_continuations(child, continues);
    } else if (const toml::array* array = node.as_array(); array && array->is_array_of_tables()) {
        for (const toml::node& element : *array) mark_continuations(element, continues);
    }
}

/// `text` with the line breaks inside statements folded.
std::string fold_statements(std::string_view source, const toml::table& document) {
    std::vector<bool> continues(
        static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 3, false);
    for (auto&& [key, child] : document) mark_continuations(child, continues);
    std::string out;
    out.reserve(source.size());
    std::size_t line = 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c != '\n') {
            out.push_back(c);
            continue;
        }
        ++line;
        if (line < continues.size() && continues[line]) {
            const bool cr = !out.empty() && out.back() == '\r';
            if (cr) out.pop_back();
            out.push_back(cr ? kFoldedCrLf : kFoldedLf);
        } else {
            out.push_back('\n');
        }
    }
    return out;
}

std::string unfold_statements(std::string_view folded) {
    std::string out;
    out.reserve(folded.size());
    for (const char c : folded) {
        if (c == kFoldedLf) {
            out.push_back('\n');
        } else if (c == kFoldedCrLf) {
            out.append("\r\n");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

/// The first piece of the key that a statement line defines (a quoted piece without its
/// quotes; one with escapes as written), or nothing for a line that defines no key.
std::optional<std::string> first_key_piece(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return std::nullopt;
    std::string piece;
    const char open = line[pos];
    if (open == '"' || open == '\'') {
        const std::size_t close = line.find(open, pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        piece = std::string(line.substr(pos + 1, close - pos - 1));
        if (open == '"' && piece.find('\\') != std::string::npos) piece.insert(0, 1, '"');
        pos = close + 1;
    } else {
        const std::size_t start = pos;
        while (pos < line.size() && is_bare_key_char(line[pos])) ++pos;
        if (pos == start) return std::nullopt;
        piece = std::string(line.substr(start, pos - start));
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || (line[pos] != '.' && line[pos] != '=')) return std::nullopt;
    return piece;
}

/// Every line of `body` that defines `key` or a key below it, in order, each without its
/// line ending.
std::vector<std::string_view> statements_of(std::string_view body, std::string_view key) {
    std::vector<std::string_view> found;
    while (!body.empty()) {
        const std::size_t lf = body.find('\n');
        const std::string_view line = body.substr(0, lf);
        body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
        if (first_key_piece(line) == key) found.push_back(line);
    }
    return found;
}

/// A table or array of tables named `desktop.{key}` or below it, for one of the keys.
bool is_key_sub_table(const ConfigSection& section) {
    if (!section.header) return false;
    const auto name = parse_any_table_header(*section.header);
    if (!name) return false;
    for (std::string_view key : kApplyOrder) {
        const std::string table = std::string(kDesktopTable) + "." + std::string(key);
        if (*name == table || name->starts_with(table + ".")) return true;
    }
    return false;
}

/// Why a `[desktop]` table cannot take the keys, or nothing when it can.
std::optional<std::string> desktop_shape_problem(const toml::table& document,
                                                 const std::vector<ConfigSection>& sections) {
    const toml::node* desktop = document.get(kDesktopTable);
    if (desktop == nullptr) return std::nullopt;
    if (desktop->is_array()) {
        return "`desktop` is an array of tables ([[desktop]]), not one table to write the "
               "appearance keys into";
    }
    if (!desktop->is_table()) return "`desktop` is a value, not a table to write the keys into";
    if (desktop->as_table()->is_inline()) {
        return "`desktop` is an inline table, which cannot take more keys";
    }
    if (!sections.empty() && !sections.front().header &&
        !statements_of(sections.front().body, kDesktopTable).empty()) {
        return "`desktop` is made of dotted keys at the top level, which a [desktop] table "
               "cannot extend";
    }
    return std::nullopt;
}

/// One folded line of the document and the line ending after it ("" for a last line
/// without one).
struct FoldedLine {
    std::string_view text;
    std::string_view ending;
};

std::vector<FoldedLine> folded_lines(std::string_view folded) {
    std::vector<FoldedLine> lines;
    while (!folded.empty()) {
        const std::size_t lf = folded.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back({folded, {}});
            break;
        }
        const bool cr = lf > 0 && folded[lf - 1] == '\r';
        lines.push_back(
            {folded.substr(0, cr ? lf - 1 : lf), folded.substr(cr ? lf - 1 : lf, cr ? 2 : 1)});
        folded.remove_prefix(lf + 1);
    }
    return lines;
}

/// In a TOML document every line that begins with "[" is a table header.
bool is_header(const FoldedLine& line) {
    return text::trim(line.text).starts_with('[');
}

/// A line that sets a key: not blank, not a comment, not a header.
bool is_statement(const FoldedLine& line) {
    const std::string_view t = text::trim(line.text);
    return !t.empty() && !t.starts_with('#') && !t.starts_with('[');
}

bool defines_a_key(const FoldedLine& line) {
    const auto piece = first_key_piece(line.text);
    return piece && std::ranges::find(kApplyOrder, *piece) != kApplyOrder.end();
}

/// The document with every place that sets one of the keys taken out, byte for byte
/// otherwise, and where the keys go: after the last statement of the first `[desktop]`
/// table (after its header when it has none), or nowhere when there is no such table.
struct Edited {
    std::vector<FoldedLine> lines;
    std::optional<std::size_t> insert_after;
    std::string ending;  // the document's own line ending, for lines we add
};

Edited without_the_keys(std::string_view folded) {
    Edited edited;
    const auto lines = folded_lines(folded);
    edited.ending = "\n";
    for (const FoldedLine& line : lines) {
        if (!line.ending.empty()) {
            edited.ending = std::string(line.ending);
            break;
        }
    }
    bool at_top_level = true;
    bool dropping = false;  // inside a sub-table of one of the keys
    bool in_desktop = false;
    bool desktop_seen = false;
    for (const FoldedLine& line : lines) {
        if (is_header(line)) {
            at_top_level = false;
            const ConfigSection section{std::string(text::trim(line.text)), {}};
            dropping = is_key_sub_table(section);
            in_desktop = !desktop_seen && is_desktop_section(section);
            if (dropping) continue;
            edited.lines.push_back(line);
            if (in_desktop) {
                desktop_seen = true;
                edited.insert_after = edited.lines.size() - 1;
            }
            continue;
        }
        if (dropping) continue;
        if ((at_top_level || in_desktop) && defines_a_key(line)) continue;
        edited.lines.push_back(line);
        if (in_desktop && is_statement(line)) edited.insert_after = edited.lines.size() - 1;
    }
    return edited;
}

bool ends_with_blank_line(std::string_view out) {
    if (out.ends_with('\n')) out.remove_suffix(1);
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out.empty() || out.ends_with('\n');
}

/// The edited document with `keys_lines` where the keys go; without a `[desktop]` table,
/// one is appended after a blank line.
std::string with_lines(Edited edited, const std::vector<std::string>& keys_lines) {
    std::string inserted;
    for (const std::string& line : keys_lines) inserted += line + edited.ending;
    std::string out;
    for (std::size_t i = 0; i < edited.lines.size(); ++i) {
        const FoldedLine& line = edited.lines[i];
        out.append(line.text);
        if (edited.insert_after == i) {
            out.append(line.ending.empty() ? std::string_view(edited.ending) : line.ending);
            out.append(inserted);
        } else {
            out.append(line.ending);
        }
    }
    if (!edited.insert_after) {
        if (!out.empty() && !out.ends_with('\n')) out.append(edited.ending);
        if (!ends_with_blank_line(out)) out.append(edited.ending);
        out += "[desktop]" + edited.ending + inserted;
    }
    return out;
}

/// What the backup sets for `key` in its `[desktop]` body: its last plain line when it has
/// one, otherwise all its dotted lines in order (together they set the one key).
std::vector<std::string> saved_statements(std::string_view body, std::string_view key) {
    std::vector<std::string> dotted;
    std::optional<std::string> plain;
    for (std::string_view line : statements_of(body, key)) {
        std::string trimmed(text::trim_end(line));
        const bool is_plain =
            setting_line_regex(key).find_last(std::string(line) + "\n").has_value();
        if (is_plain) {
            plain = std::move(trimmed);
        } else {
            dotted.push_back(std::move(trimmed));
        }
    }
    if (plain) return {*plain};
    return dotted;
}

/// The rewrite would leave a file the host cannot read: refused.
Result<std::string> checked(std::string out) {
    if (!parse_toml(out)) return fail("the rewritten configuration would not be valid TOML");
    return out;
}

/// The document folded, or why `desktop` cannot take the keys.
Result<std::string> folded_document(std::string_view source, const toml::table& document) {
    std::string folded = fold_statements(source, document);
    if (auto problem = desktop_shape_problem(document, split_config_sections(folded))) {
        return fail(std::move(*problem));
    }
    return folded;
}

}  // namespace

Result<std::string> apply_appearance_text(std::string_view old_text, const core::BaseTheme& base) {
    const auto document = parse_toml(old_text);
    if (!document) return apply_by_lines(old_text, base);
    auto folded = folded_document(old_text, *document);
    if (!folded) return fail(std::move(folded.error()));

    // Byte order of the key names, as the line rules write them.
    const AppearanceLines lines = appearance_lines(base);
    return checked(unfold_statements(with_lines(
        without_the_keys(*folded), {lines.chrome_theme, lines.code_theme, lines.theme})));
}

Result<std::string> restore_appearance_text(std::string_view current, std::string_view saved) {
    const auto document = parse_toml(current);
    if (!document) return restore_by_lines(current, saved);
    auto folded = folded_document(current, *document);
    if (!folded) return fail(std::move(folded.error()));

    // A backup that is not TOML is read by the line rules; its lines then hold no folds.
    const auto saved_document = parse_toml(saved);
    const auto saved_sections = split_config_sections(
        saved_document ? fold_statements(saved, *saved_document) : std::string(saved));
    Edited edited = without_the_keys(*folded);
    std::string saved_chrome;
    for (const ConfigSection& section : saved_sections) {
        if (!is_chrome_sub_table(section)) continue;
        std::string table(text::trim_end(*section.header + "\n" + section.body));
        if (table.empty()) continue;
        if (!saved_chrome.empty()) saved_chrome += edited.ending + edited.ending;
        saved_chrome.append(table);
    }
    std::string_view saved_body;
    for (const ConfigSection& section : saved_sections) {
        if (is_desktop_section(section)) {
            saved_body = section.body;
            break;
        }
    }

    std::vector<std::string> lines;
    for (std::string_view key : kRestoreOrder) {
        // Saved chrome sub-tables stand for the key; its inline line is not used then.
        if (key == kChromeThemeKey && !saved_chrome.empty()) continue;
        for (std::string& line : saved_statements(saved_body, key))
            lines.push_back(std::move(line));
    }
    std::string out = with_lines(std::move(edited), lines);
    if (!saved_chrome.empty()) {
        const std::string ending = out.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        if (!out.empty() && !out.ends_with('\n')) out.append(ending);
        if (!ends_with_blank_line(out)) out.append(ending);
        out += saved_chrome + ending;
    }
    return checked(unfold_statements(out));
}

}  // namespace lorvanel::app
