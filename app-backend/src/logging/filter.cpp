/*
 * Turns the log filter specification from an environment variable into directives that set a level
 * for each target prefix, plus an optional regex, and answers whether a record's level and target
 * are enabled. parse splits the value at '/' into directives and pattern, then at ',' into items;
 * each item is a bare level, a bare target (Trace), or target=level. insert merges repeats, and
 * the directives are stable sorted by target length so that enabled, scanning from the back, meets
 * the longest matching prefix first. log_filter_from_env prints the collected warnings to standard
 * error.
 */
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "files.hpp"
#include "lorvanel/app/logging.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace text = core::text;

std::optional<LevelFilter> parse_level(std::string_view name) {
    // Matching ignores ASCII case, so "WARN" and "Warn" both give Warn; any other word yields
    // nothing, and parse then takes it as a target name.
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (const auto& [candidate, level] : kNames) {
        if (text::equals_ascii_ci(name, candidate)) return level;
    }
    return std::nullopt;
}

// Always yields at least one piece: "" gives {""}, "a,,b" gives {"a","","b"}, and a trailing
// separator adds an empty last piece; the views point into the caller's storage.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

/// A later directive for the same target (or the second one without a target) takes
/// over the earlier one's level in its place.
void insert(std::vector<LogDirective>& directives, LogDirective directive) {
    // Targets compare as optionals, so a missing target matches only an earlier target-less
    // directive: "info,warn" leaves one directive, at Warn.
    auto same = std::ranges::find(directives, directive.target, &LogDirective::target);
    if (same != directives.end()) {
        same->level = directive.level;
    } else {
        directives.push_back(std::move(directive));
    }
}

// Target-less directives count as length 0, so the stable sort puts them first and every targeted
// directive is checked before them.
std::size_t target_length(const LogDirective& directive) {
    return directive.target ? directive.target->size() : 0;
}

std::optional<std::string_view> variable() {
    const char* value = std::getenv(kLogFilterVariable);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

/// Why ICU refuses `pattern` as a regular expression, or nothing when it compiles. ICU's
/// compiler keeps its own stack, so deep nesting is no danger, and it takes inline flags
/// such as "(?i)".
std::optional<std::string> regex_error(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    // The compiled pattern is dropped at once; only the status and the parse position matter.
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, 0, where, status));
    if (U_SUCCESS(status)) return std::nullopt;
    std::string error = u_errorName(status);
    // The offset is added only when ICU reported a position for the failure.
    if (where.line > 0 || where.offset > 0) {
        error += " at offset " + std::to_string(where.offset);
    }
    return error;
}

}  // namespace

std::string_view level_filter_name(LevelFilter level) {
    switch (level) {
        case LevelFilter::Off:
            return "OFF";
        case LevelFilter::Error:
            return "ERROR";
        case LevelFilter::Warn:
            return "WARN";
        case LevelFilter::Info:
            return "INFO";
        case LevelFilter::Debug:
            return "DEBUG";
        case LevelFilter::Trace:
            return "TRACE";
    }
    return "OFF";
}

bool level_passes(core::log::Level level, LevelFilter filter) {
    // Level numbers run from TRACE 1 to ERROR 5; LevelFilter from OFF 0 to TRACE 5.
    const int verbosity = 6 - static_cast<int>(level);
    // Example: ERROR 5 gives verbosity 1 and passes every filter but Off; TRACE 1 gives 5 and
    // passes only a Trace filter.
    return verbosity <= static_cast<int>(filter);
}

LogFilter LogFilter::parse(std::optional<std::string_view> value,
                           std::vector<std::string>& warnings) {
    LogFilter filter;
    // A missing, non-UTF-8 or blank value gives the default of every target at Info and above.
    if (!value || !text::is_valid_utf8(*value) || text::trim(*value).empty()) {
        filter.directives_ = {LogDirective{std::nullopt, LevelFilter::Info}};
        filter.max_level_ = LevelFilter::Info;
        return filter;
    }

    std::vector<LogDirective> directives;
    const std::vector<std::string_view> parts = split(*value, '/');
    // "a/b/c" gives three parts and the whole spec is refused; with no directives it then falls to
    // the Error default below.
    if (parts.size() > 2) {
        warnings.push_back("invalid logging spec '" + std::string(*value) + "' (too many '/'s)");
    } else {
        for (std::string_view item : split(parts[0], ',')) {
            item = text::trim(item);
            if (item.empty()) continue;
            const std::vector<std::string_view> pieces = split(item, '=');
            if (pieces.size() == 1) {
                // A bare level sets the target-less default; any other bare word enables that
                // target prefix at every level.
                if (auto level = parse_level(item)) {
                    insert(directives, {std::nullopt, *level});
                } else {
                    insert(directives, {std::string(item), LevelFilter::Trace});
                }
            } else if (pieces.size() == 2) {
                const std::string_view level_text = text::trim(pieces[1]);
                // "foo=" with nothing after the '=' means Trace; an unknown level skips the item,
                // and the warning quotes only the level text.
                std::optional<LevelFilter> level =
                    level_text.empty() ? LevelFilter::Trace : parse_level(level_text);
                if (!level) {
                    warnings.push_back("invalid logging spec '" + std::string(level_text) + "'");
                    continue;
                }
                // The target is the text before '=' as written, so spaces before the '=' stay part
                // of it.
                insert(directives, {std::string(pieces[0]), *level});
            } else {
                warnings.push_back("invalid logging spec '" + std::string(item) + "'");
            }
        }
        if (parts.size() == 2) {
            // Checked so that a typo is reported; records are never matched against it.
            if (auto error = regex_error(parts[1])) {
                warnings.push_back("invalid regex filter - " + *error);
            } else {
                filter.pattern_ = std::string(parts[1]);
            }
        }
    }

    // With nothing valid left (all items refused, or "/pattern" alone), only errors pass.
    if (directives.empty()) directives.push_back({std::nullopt, LevelFilter::Error});
    std::ranges::stable_sort(directives, {}, target_length);
    // The most verbose level any directive allows, so a record above it can be refused before the
    // per-target scan.
    filter.max_level_ = std::ranges::max(directives, {}, &LogDirective::level).level;
    filter.directives_ = std::move(directives);
    return filter;
}

bool LogFilter::enabled(core::log::Level level, std::string_view target) const {
    // Sorted by target length, so the first match from the back is the longest.
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
        // Plain prefix test: a directive for "app" also matches "application::x". A target-less
        // directive matches any target, but sorted first it is reached only when no targeted
        // prefix matched.
        if (!it->target || target.starts_with(*it->target)) return level_passes(level, it->level);
    }
    // Reached only without a target-less directive: "foo=debug" alone turns every other target
    // off.
    return false;
}

LogFilter log_filter_from_env() {
    std::vector<std::string> warnings;
    LogFilter filter = LogFilter::parse(variable(), warnings);
    for (const std::string& warning : warnings) {
        // A broken standard error must not stop the start.
        files::write_best_effort(STDERR_FILENO, "warning: " + warning + ", ignoring it\n");
    }
    return filter;
}

std::string log_filter_text() {
    auto value = variable();
    // A non-UTF-8 value reports as the default, as parse treats it.
    if (value && text::is_valid_utf8(*value)) return std::string(*value);
    return "info (default)";
}

}  // namespace lorvanel::app
