#pragma once
// The host's own appearance settings: the three keys of the `[desktop]` table in
// `~/.codex/config.toml`, written from a theme's base appearance and put back from the
// one-time backup `config.before.toml`.
//
// A file that parses as TOML is edited in place: the statements and tables that set the
// three keys (however they are spelt: quoted, escaped, dotted, spread over lines, as
// sub-tables) are taken out and the new lines put after the last statement of
// `[desktop]`; every other byte stays, and the result is checked to parse again before it
// is written. Other text is rewritten line by line, and passes through except that line
// endings become "\n", header lines lose the white space around them and the `[desktop]`
// tables are merged into the first one. A leading byte-order mark is kept in front and is
// no part of the first line.
// Nothing here logs; the callers log the outcomes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/package.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

// ---- results ----

struct HostConfigOutcome {
    /// The built theme's id.
    std::string theme;
    /// The configuration and backup paths as text (bytes that are not UTF-8 replaced).
    std::string config;
    std::string backup;
    /// The theme has a base appearance and the keys were processed.
    bool applied = false;
    /// `appearanceTheme` of `[desktop]` differs between the text before and after.
    bool appearance_theme_changed = false;
    /// The configuration file was rewritten.
    bool config_changed = false;
    bool operator==(const HostConfigOutcome&) const = default;
};

struct RestoreOutcome {
    std::string config;
    std::string backup;
    /// The configuration file was rewritten; the host must then be restarted.
    bool appearance_changed = false;
    bool operator==(const RestoreOutcome&) const = default;
};

// ---- files ----

/// `HOME` (else `USERPROFILE`) joined with ".codex/config.toml"; a variable that is unset,
/// empty or a relative path is passed over. When neither gives an absolute directory, the
/// home directory that the user database records is used instead, so the path never
/// depends on the working directory; an empty path (which names no file) when even that is
/// unknown.
std::filesystem::path host_config_path();

/// Writes the three appearance keys of `theme`'s base appearance into `[desktop]` of the
/// configuration, after copying the file once to `backup_path` (an existing backup is never
/// touched). Unless a readable regular file (links followed) then stands at `backup_path`,
/// the configuration is not touched. A theme without a base appearance returns at once
/// with `applied` false and no file looked at. The file is replaced atomically and only
/// when its text changes.
/// Errors: "Codex config not found: {}", "failed to create state dir {}: {}",
/// "failed to backup config to {}: {}",
/// "config backup {} is not a regular file; nothing was changed",
/// "failed to read config {}: {}", "failed to write config {}: {}".
Result<HostConfigOutcome> apply_host_appearance(const core::BuiltTheme& theme,
                                                const std::filesystem::path& config_path,
                                                const std::filesystem::path& backup_path);

/// `restore_host_config_at` with `host_config_path()` and "config.before.toml" in the user
/// data directory (`state_dir`, which creates it); an error of `state_dir` is returned as is.
Result<RestoreOutcome> restore_host_config(const AppHandle& app);

/// Puts the three keys back as the backup's `[desktop]` has them (a key the backup lacks is
/// removed) and appends the backup's sub-tables of them. Rewrites the file atomically, only
/// when its text changes. A backup that is not TOML is read by the line rules; it is
/// refused only when its own lines would make a valid configuration invalid.
/// Errors: "Codex config not found: {}",
/// "No pre-install config backup is available: {}", "failed to read config {}: {}",
/// "failed to read backup {}: {}", "config backup {} is not valid TOML; restore it by hand",
/// "failed to write config {}: {}".
Result<RestoreOutcome> restore_host_config_at(const std::filesystem::path& config_path,
                                              const std::filesystem::path& backup_path);

// ---- the text rewrite ----

/// The three lines written into `[desktop]`, defaults filled in.
struct AppearanceLines {
    std::string chrome_theme;  ///< appearanceLightChromeTheme = { … }
    std::string code_theme;    ///< appearanceLightCodeThemeId = "…"
    std::string theme;         ///< appearanceTheme = "…"
};
AppearanceLines appearance_lines(const core::BaseTheme& base);

/// The configuration text after writing `base`'s three keys (what apply writes). Text that
/// parses as TOML is rewritten statement by statement, so that a value spread over lines,
/// a dotted key or a sub-table of one of the keys goes as a whole and the result parses
/// again; other text by the line rules alone. Fails, rather than give a file the host
/// cannot read, when `desktop` is not a table that a `[desktop]` header can extend (an
/// array of tables, a value, an inline table, dotted keys at the top level).
Result<std::string> apply_appearance_text(std::string_view text, const core::BaseTheme& base);

/// Why `restore_appearance_text` gives no text.
struct RestoreRefusal {
    /// What is wrong with the configuration or with the rewrite's result.
    std::string reason;
    /// The configuration is TOML and takes the keys' removal, but the lines that a backup
    /// that is not TOML brings along would make it invalid: the backup has to be restored
    /// by hand.
    bool backup_to_blame = false;
    bool operator==(const RestoreRefusal&) const = default;
};

/// The configuration text after putting the keys back from `saved`, the backup's text
/// (what restore writes). A TOML configuration is handled as by `apply_appearance_text`,
/// with a TOML backup read as TOML and one that is not by the line rules; a `desktop` that
/// no header can extend is refused, unless the backup is not TOML either (only the line
/// rules write such a file): then, like any other text, by the line rules alone.
std::expected<std::string, RestoreRefusal> restore_appearance_text(std::string_view current,
                                                                   std::string_view saved);

/// The value text of the last `key` line in the first `[desktop]` table: after the first
/// "=", trimmed, one pair of enclosing `"` or `'` removed (escapes are not decoded).
/// Nothing when there is no such table or line, or the value is empty.
std::optional<std::string> read_desktop_value(std::string_view text, std::string_view key);

/// A JSON string literal, which TOML reads as the same basic string: `"` and `\` escaped,
/// \b \f \n \r \t, other controls and DEL as \u00XX; everything else unchanged.
std::string toml_string(std::string_view text);

}  // namespace lorvanel::app
