// The apply and restore rewrites for text that parses as TOML. The parser says which lines
// continue a value begun on an earlier line (multi-line strings, arrays and inline
// tables); each statement is then folded into one line, with its inner line breaks kept
// as control characters that a TOML document cannot hold, so that the rewrite sees whole
// statements: a "[" inside an array or a string is never a header, and a key's value
// spread over lines goes with its first line. Each header and statement is then named as
// TOML reads it (quotes, escapes and blanks around dots resolved), by parsing that line
// alone: keys are matched by the first piece of their dotted name, and tables by their
// name, whether header or array header.

#include <toml++/toml.h>

#include <algorithm>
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

/// An array made by `[[name]]` headers, as opposed to an array value (which may hold
/// inline tables).
bool is_array_of_header_tables(const toml::array& array) {
    return !array.empty() && std::ranges::all_of(array, [](const toml::node& element) {
        const toml::table* table = element.as_table();
        return table != nullptr && !table->is_inline();
    });
}

/// Marks, by 1-based line number, every line that continues a value begun on an earlier
/// line. Tables made by headers or dotted keys, and arrays made by `[[…]]` headers, are
/// no values: their regions only name where they begin (an array of tables reaches from
/// its first header to its last), so only what they hold is looked at.
void mark_continuations(const toml::node& node, std::vector<bool>& continues) {
    if (const toml::table* table = node.as_table(); table && !table->is_inline()) {
        for (auto&& [key, child] : *table) mark_continuations(child, continues);
        return;
    }
    if (const toml::array* array = node.as_array(); array && is_array_of_header_tables(*array)) {
        for (const toml::node& element : *array) mark_continuations(element, continues);
        return;
    }
    const auto& region = node.source();
    for (auto line = region.begin.line + 1; line <= region.end.line && line < continues.size();
         ++line) {
        continues[line] = true;
    }
}

/// `text` with the line breaks inside statements folded.
std::string fold_statements(std::string_view source, const toml::table& document) {
    std::vector<bool> continues(
        static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 3, false);
    mark_continuations(document, continues);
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

// ---- lines as TOML reads them ----

/// What one folded line of a TOML document is.
struct TomlLine {
    enum class Kind { Other, Header, Statement };

    std::string_view text;    ///< without its line ending
    std::string_view ending;  ///< "\n", "\r\n", or "" for a last line without one
    Kind kind = Kind::Other;
    /// A header's table name, or the dotted key a statement sets, piece by piece.
    std::vector<std::string> name;
    /// A header of an array of tables (`[[…]]`).
    bool array = false;

    bool is_header() const { return kind == Kind::Header; }
    bool is_statement() const { return kind == Kind::Statement; }
    /// The first piece of a statement's key (empty for any other line).
    std::string_view key() const {
        return is_statement() && !name.empty() ? std::string_view(name.front()) : "";
    }
};

/// The name that a header or statement line gives, read by the parser from the line
/// alone: the chain of tables that the line opens, down to the one it names (a header)
/// or to the value it sets (a statement).
void name_line(TomlLine& line) {
    const auto alone = parse_toml(unfold_statements(line.text));
    if (!alone) return;
    const toml::table* table = &*alone;
    while (table != nullptr && table->size() == 1) {
        const toml::table* below = nullptr;
        for (auto&& [key, child] : *table) {
            line.name.emplace_back(key.str());
            if (const toml::table* sub = child.as_table(); sub && !sub->is_inline()) {
                below = sub;
            } else if (const toml::array* array = child.as_array();
                       array && is_array_of_header_tables(*array)) {
                line.array = true;
            }
        }
        table = below;
    }
}

/// The folded document as lines, headers and statements named.
std::vector<TomlLine> toml_lines(std::string_view folded) {
    std::vector<TomlLine> lines;
    while (!folded.empty()) {
        const std::size_t lf = folded.find('\n');
        TomlLine line;
        if (lf == std::string_view::npos) {
            line.text = folded;
            folded = {};
        } else {
            const bool cr = lf > 0 && folded[lf - 1] == '\r';
            line.text = folded.substr(0, cr ? lf - 1 : lf);
            line.ending = folded.substr(cr ? lf - 1 : lf, cr ? 2 : 1);
            folded.remove_prefix(lf + 1);
        }
        // In a folded document every line that begins with "[" is a table header.
        const std::string_view t = text::trim(line.text);
        if (!t.empty() && !t.starts_with('#')) {
            line.kind = t.starts_with('[') ? TomlLine::Kind::Header : TomlLine::Kind::Statement;
            name_line(line);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool is_one_of_the_keys(std::string_view key) {
    return std::ranges::find(kApplyOrder, key) != kApplyOrder.end();
}

/// The header of the `[desktop]` table itself.
bool is_desktop_header(const TomlLine& line) {
    return line.is_header() && !line.array && line.name.size() == 1 &&
           line.name.front() == kDesktopTable;
}

/// A header of a table or array of tables below one of the keys (`desktop.{key}` or
/// deeper).
bool is_key_table_header(const TomlLine& line) {
    return line.is_header() && line.name.size() >= 2 && line.name[0] == kDesktopTable &&
           is_one_of_the_keys(line.name[1]);
}

/// The line ending the document uses first, for lines the rewrite adds.
std::string document_ending(const std::vector<TomlLine>& lines) {
    for (const TomlLine& line : lines) {
        if (!line.ending.empty()) return std::string(line.ending);
    }
    return "\n";
}

/// Why a `[desktop]` table cannot take the keys, or nothing when it can.
std::optional<std::string> desktop_shape_problem(const toml::table& document,
                                                 const std::vector<TomlLine>& lines) {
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
    for (const TomlLine& line : lines) {
        if (line.is_header()) break;
        if (line.key() == kDesktopTable) {
            return "`desktop` is made of dotted keys at the top level, which a [desktop] table "
                   "cannot extend";
        }
    }
    return std::nullopt;
}

/// The document with every place that sets one of the keys taken out, byte for byte
/// otherwise, and where the keys go: after the last statement of the `[desktop]` table
/// (after its header when it has none), or nowhere when there is no such table.
struct Edited {
    std::vector<TomlLine> lines;
    std::optional<std::size_t> insert_after;
    std::string ending;  // the document's own line ending, for lines we add
};

Edited without_the_keys(std::vector<TomlLine> lines) {
    Edited edited;
    edited.ending = document_ending(lines);
    bool at_top_level = true;
    bool dropping = false;  // inside a table below one of the keys
    bool in_desktop = false;
    for (TomlLine& line : lines) {
        if (line.is_header()) {
            at_top_level = false;
            dropping = is_key_table_header(line);
            in_desktop = is_desktop_header(line);
            if (dropping) continue;
            edited.lines.push_back(std::move(line));
            if (in_desktop) edited.insert_after = edited.lines.size() - 1;
            continue;
        }
        if (dropping) continue;
        if ((at_top_level || in_desktop) && is_one_of_the_keys(line.key())) continue;
        const bool statement = line.is_statement();
        edited.lines.push_back(std::move(line));
        if (in_desktop && statement) edited.insert_after = edited.lines.size() - 1;
    }
    return edited;
}

bool ends_with_blank_line(std::string_view out) {
    if (out.ends_with('\n')) out.remove_suffix(1);
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out.empty() || out.ends_with('\n');
}

/// Appends `block` after a blank line.
void append_after_blank_line(std::string& out, std::string_view ending, std::string_view block) {
    if (!out.empty() && !out.ends_with('\n')) out.append(ending);
    if (!ends_with_blank_line(out)) out.append(ending);
    out.append(block);
}

/// The edited document with `keys_lines` where the keys go; without a `[desktop]` table,
/// one is appended after a blank line.
std::string with_lines(const Edited& edited, const std::vector<std::string>& keys_lines) {
    std::string inserted;
    for (const std::string& line : keys_lines) inserted += line + edited.ending;
    std::string out;
    for (std::size_t i = 0; i < edited.lines.size(); ++i) {
        const TomlLine& line = edited.lines[i];
        out.append(line.text);
        if (edited.insert_after == i) {
            out.append(line.ending.empty() ? std::string_view(edited.ending) : line.ending);
            out.append(inserted);
        } else {
            out.append(line.ending);
        }
    }
    if (!edited.insert_after) {
        append_after_blank_line(out, edited.ending, "[desktop]" + edited.ending + inserted);
    }
    return out;
}

// ---- what the backup holds ----

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

/// The first piece of the key that a line of a backup that is not TOML defines (a quoted
/// piece without its quotes; one with escapes as written), or nothing for a line that
/// defines no key.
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

/// What the backup sets for the keys: the statements of its `[desktop]` table for each key
/// (in restore order) and its tables below the keys, each with its header and body.
struct SavedKeys {
    std::array<std::vector<std::string>, 3> statements;
    std::vector<std::string> tables;
};

/// A TOML backup, read as TOML reads it: every statement of a key, in order (a valid
/// document has either one plain line or dotted lines for it), and every table below the
/// keys.
SavedKeys saved_keys_of_toml(std::string_view saved, const toml::table& document) {
    SavedKeys keys;
    const std::string folded = fold_statements(saved, document);
    enum class In { Other, Desktop, KeyTable } in = In::Other;
    for (const TomlLine& line : toml_lines(folded)) {
        if (line.is_header()) {
            in = is_desktop_header(line)     ? In::Desktop
                 : is_key_table_header(line) ? In::KeyTable
                                             : In::Other;
            if (in == In::KeyTable) keys.tables.emplace_back();
        }
        if (in == In::KeyTable) {
            // The table's own bytes, its line endings included.
            keys.tables.back().append(line.text).append(line.ending);
            continue;
        }
        if (in != In::Desktop || line.is_header()) continue;
        const auto at = std::ranges::find(kRestoreOrder, line.key());
        if (at == kRestoreOrder.end()) continue;
        keys.statements[static_cast<std::size_t>(at - kRestoreOrder.begin())].emplace_back(
            text::trim_end(line.text));
    }
    for (std::string& table : keys.tables) table = std::string(text::trim_end(table));
    return keys;
}

/// What the backup sets for `key` in its `[desktop]` body, by the line rules: its last
/// plain line when it has one, otherwise all its dotted lines in order (together they set
/// the one key).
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

/// A backup that is not TOML, read by the line rules: the key lines of its first
/// `[desktop]` section and its chrome sub-tables, which stand for the chrome key's lines.
SavedKeys saved_keys_by_lines(std::string_view saved) {
    const auto sections = split_config_sections(saved);
    SavedKeys keys{.statements = {}, .tables = chrome_sub_tables(sections)};
    const auto desktop = std::ranges::find_if(sections, is_desktop_section);
    if (desktop == sections.end()) return keys;
    for (std::size_t i = 0; i < kRestoreOrder.size(); ++i) {
        if (kRestoreOrder[i] == kChromeThemeKey && !keys.tables.empty()) continue;
        keys.statements[i] = saved_statements(desktop->body, kRestoreOrder[i]);
    }
    return keys;
}

/// The current document with the keys put back as `saved` has them: its statements at the
/// end of `[desktop]`, its tables at the end of the file, one blank line before each.
std::string restored_text(const Edited& edited, const SavedKeys& saved) {
    std::vector<std::string> lines;
    for (const auto& statements : saved.statements) {
        lines.insert(lines.end(), statements.begin(), statements.end());
    }
    std::string out = with_lines(edited, lines);
    if (!saved.tables.empty()) {
        std::string tables;
        for (const std::string& table : saved.tables) {
            if (!tables.empty()) tables += edited.ending + edited.ending;
            tables += table;
        }
        append_after_blank_line(out, edited.ending, tables + edited.ending);
    }
    return unfold_statements(out);
}

constexpr std::string_view kInvalidResult = "the rewritten configuration would not be valid TOML";

/// The document folded and its lines named, or why `desktop` cannot take the keys.
Result<std::vector<TomlLine>> document_lines(const std::string& folded,
                                             const toml::table& document) {
    auto lines = toml_lines(folded);
    if (auto problem = desktop_shape_problem(document, lines)) return fail(std::move(*problem));
    return lines;
}

/// `out`, the restore of a TOML configuration, when it is TOML too. Otherwise the
/// refusal: when the same restore without the backup's lines (`without_backup()`) is
/// TOML, a backup that is not TOML is to blame; anything else stays `reason`.
template <class WithoutBackup>
std::expected<std::string, RestoreRefusal> valid_restore(std::string out, bool backup_is_toml,
                                                         std::string reason,
                                                         const WithoutBackup& without_backup) {
    if (parse_toml(out)) return out;
    return std::unexpected(RestoreRefusal{
        .reason = std::move(reason),
        .backup_to_blame = !backup_is_toml && parse_toml(without_backup()).has_value(),
    });
}

}  // namespace

Result<std::string> apply_appearance_text(std::string_view old_text, const core::BaseTheme& base) {
    const std::string_view body = without_byte_order_mark(old_text);
    const std::string_view mark = old_text.substr(0, old_text.size() - body.size());
    const auto document = parse_toml(old_text);
    if (!document) return std::string(mark) + apply_by_lines(body, base);
    const std::string folded = fold_statements(body, *document);
    auto lines = document_lines(folded, *document);
    if (!lines) return fail(std::move(lines.error()));

    // Byte order of the key names, as the line rules write them.
    const AppearanceLines keys = appearance_lines(base);
    std::string out = std::string(mark) + unfold_statements(with_lines(
                                              without_the_keys(std::move(*lines)),
                                              {keys.chrome_theme, keys.code_theme, keys.theme}));
    if (!parse_toml(out)) return fail(std::string(kInvalidResult));
    return out;
}

std::expected<std::string, RestoreRefusal> restore_appearance_text(std::string_view current,
                                                                   std::string_view saved) {
    const std::string_view body = without_byte_order_mark(current);
    const std::string mark(current.substr(0, current.size() - body.size()));
    const std::string_view saved_body = without_byte_order_mark(saved);
    const auto document = parse_toml(current);
    if (!document) return mark + restore_by_lines(body, saved_body);
    const auto saved_document = parse_toml(saved);
    const std::string folded = fold_statements(body, *document);
    auto lines = document_lines(folded, *document);
    if (!lines) {
        if (saved_document) return std::unexpected(RestoreRefusal{.reason = lines.error()});
        // Only the line rules write such a file, from a backup that is not TOML either (an
        // apply refuses to touch it): the line rules put it back.
        return valid_restore(mark + restore_by_lines(body, saved_body), false, lines.error(),
                             [&] { return mark + restore_by_lines(body, ""); });
    }

    const Edited edited = without_the_keys(std::move(*lines));
    const SavedKeys keys = saved_document ? saved_keys_of_toml(saved_body, *saved_document)
                                          : saved_keys_by_lines(saved_body);
    return valid_restore(mark + restored_text(edited, keys), saved_document.has_value(),
                         std::string(kInvalidResult),
                         [&] { return mark + restored_text(edited, {}); });
}

}  // namespace lorvanel::app
