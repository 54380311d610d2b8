#pragma once
// The configuration text as sections of lines, the table names of their headers, the two
// hand-written line matchers and the text operations built on them: what the line rules
// and the TOML rewrite share.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvanel::app {

// ---- sections ----

/// A table header (the header line's trimmed text) and its body lines, each ending in "\n".
/// The text before the first header forms a section without header.
struct ConfigSection {
    std::optional<std::string> header;
    std::string body;
    bool operator==(const ConfigSection&) const = default;
};

/// Lines end at "\n" (a "\r" right before it goes too). A header line is, once trimmed, a
/// "[" … "]" line, optionally followed by a "#" comment.
std::vector<ConfigSection> split_config_sections(std::string_view text);
/// Each header on its own line, then its body; a non-empty body always ends in "\n".
std::string join_config_sections(std::span<const ConfigSection> sections);

/// The table name of a header: the dotted pieces between the brackets, each trimmed, empty
/// ones dropped, joined with "."; a trailing comment is ignored and a piece quoted without
/// escapes ("desktop", 'desktop') is the bare piece. Nothing when no piece is left.
std::optional<std::string> parse_table_header(std::string_view header);

/// A section whose table name is exactly "desktop".
bool is_desktop_section(const ConfigSection& section);
/// `desktop.appearanceLightChromeTheme` or a table below it.
bool is_chrome_sub_table(const ConfigSection& section);

/// Each chrome sub-table in order, its header, a line feed and its body, trimmed at the
/// end; empty ones left out.
std::vector<std::string> chrome_sub_tables(std::span<const ConfigSection> sections);

/// Leaves out `[desktop.appearanceLightChromeTheme]` and every table below it.
std::string drop_chrome_theme_tables(std::string_view text);
/// Removes the lines of `keys` from the part before the first table.
std::string remove_top_level_keys(std::string_view text, std::span<const std::string_view> keys);
/// Moves the content of every later `[desktop]` table into the first one, whose body is
/// then the trimmed contributions, one line feed between each.
std::string merge_desktop_tables(std::string_view text);
/// Appends an empty `[desktop]` table when there is none; otherwise the text unchanged.
std::string ensure_desktop_table(std::string_view text);

// ---- line matchers ----

/// Finds the lines that set one key: at the start of a line, optional blanks or tabs, the
/// key (bare, or quoted with `"` or `'`), optional white space (line breaks included), "=",
/// the rest of the line and its line ending.
class SettingLineMatcher {
  public:
    explicit SettingLineMatcher(std::string key) : key_(std::move(key)) {}

    /// Byte ranges [first, second) of the non-overlapping matches, leftmost first.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;
    std::optional<std::string_view> find_last(std::string_view text) const;
    std::string remove_all(std::string_view text) const;

  private:
    std::optional<std::size_t> match_at(std::string_view text, std::size_t line_start) const;

    std::string key_;
};

/// The setting-line pattern of `key`. The name is the one the rewrite's callers know; what it
/// returns is a matcher written for the one pattern, not a regular expression.
SettingLineMatcher setting_line_regex(std::string_view key);

/// Finds a "[" at the start of a line: where the first table begins.
class FirstTableMatcher {
  public:
    std::optional<std::size_t> find(std::string_view text) const;
};

/// Shared by every caller.
const FirstTableMatcher& first_table_regex();

}  // namespace lorvanel::app
