/*
 * Tests parsing of the log filter variable: a comma-separated list of items, each a level, a
 * target, or target=level, with an optional "/regex" pattern at the end. Parse never fails; it
 * collects warnings in order, skips bad items and keeps the rest. Records pass by the longest
 * target prefix among the directives. log_filter_from_env reads kLogFilterVariable and writes
 * those warnings to standard error, and the filter it returns does not depend on whether that
 * write works. Level names and the text shown for the variable are checked too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "lorvanel/app/logging.hpp"
#include "lorvanel/core/process.hpp"
#include "support/environment.hpp"

namespace app = lorvanel::app;
using Level = lorvanel::core::log::Level;
using app::LevelFilter;

namespace {

// One log call and whether the filter is expected to let it through.
struct Record {
    Level level;
    const char* target;
    bool passes;
};

struct FilterCase {
    const char* name;
    // Warnings are compared exactly and in order, and max_level is the highest level any directive
    // allows.
    std::optional<std::string> value;  // none: the variable is unset
    std::vector<std::string> warnings;
    LevelFilter max_level;
    std::vector<Record> records;
};

// googletest prints the parameter through this, so failures show the case name rather than raw
// bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(ParseFilter, WarnsAndPassesOrDropsRecordsByTarget) {
    std::vector<std::string> warnings;
    const app::LogFilter filter = app::LogFilter::parse(GetParam().value, warnings);
    EXPECT_EQ(warnings, GetParam().warnings);
    EXPECT_EQ(filter.max_level(), GetParam().max_level);
    for (const Record& record : GetParam().records) {
        EXPECT_EQ(filter.enabled(record.level, record.target), record.passes)
            << lorvanel::core::log::level_name(record.level) << " " << record.target;
    }
}

// kCommands starts with kApp, and kInject starts with "lorvanel_core", so the cases can test
// prefix matching.
constexpr const char* kApp = "lorvanel_app_lib";
// In longest_prefix_wins, kCommands matches both the lorvanel_app_lib and the
// lorvanel_app_lib::commands directives, and the longer one gives trace. kApp matches only warn,
// so Info is dropped, and kInject falls to the bare error, so Warn is dropped.
constexpr const char* kCommands = "lorvanel_app_lib::commands";
// In target_with_level_beside_default, kInject matches no target and falls to the bare info, so
// Debug is dropped but Info passes.
constexpr const char* kInject = "lorvanel_core::inject";

// The default when the value is unset, empty, blank or not UTF-8: info and above for any target.
const std::vector<Record> kInfoEverywhere = {{Level::Info, kApp, true},
                                             {Level::Warn, kInject, true},
                                             {Level::Info, "anything", true},
                                             {Level::Debug, kApp, false},
                                             {Level::Trace, kInject, false}};
// Cases where a set value leaves no usable directive end here: only errors pass, for any target.
const std::vector<Record> kErrorOnly = {{Level::Error, kApp, true},
                                        {Level::Error, "anything", true},
                                        {Level::Warn, kApp, false},
                                        {Level::Info, kInject, false}};

// In target_before_equals_is_untrimmed, the item " x = warn " yields the target "x " with its
// trailing space. So "x y" matches and passes at Warn, while "x" falls to the bare error and Warn
// is dropped. In prefix_is_bytes_not_modules, "lorvanel_app" matches kApp as a plain string
// prefix, and "lorvanel" matches nothing. The lambda uses each case name as the test name.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseFilter,
    testing::Values(
        FilterCase{"unset", std::nullopt, {}, LevelFilter::Info, kInfoEverywhere},
        FilterCase{"empty", "", {}, LevelFilter::Info, kInfoEverywhere},
        FilterCase{"blank", " \t\u3000 ", {}, LevelFilter::Info, kInfoEverywhere},
        FilterCase{"not_utf8", "debug\xff", {}, LevelFilter::Info, kInfoEverywhere},
        FilterCase{"level_alone",
                   "debug",
                   {},
                   LevelFilter::Debug,
                   {{Level::Debug, kInject, true}, {Level::Trace, kApp, false}}},
        FilterCase{
            "level_in_any_case", "TrAcE", {}, LevelFilter::Trace, {{Level::Trace, "x", true}}},
        FilterCase{"off", "off", {}, LevelFilter::Off, {{Level::Error, kApp, false}}},
        FilterCase{"target_alone_is_trace_and_nothing_else",
                   "lorvanel_core",
                   {},
                   LevelFilter::Trace,
                   {{Level::Trace, kInject, true},
                    {Level::Trace, "lorvanel_core", true},
                    {Level::Error, kApp, false}}},
        FilterCase{"target_with_level_beside_default",
                   "info,lorvanel_app_lib=debug",
                   {},
                   LevelFilter::Debug,
                   {{Level::Debug, kApp, true},
                    {Level::Debug, kCommands, true},
                    {Level::Trace, kApp, false},
                    {Level::Debug, kInject, false},
                    {Level::Info, kInject, true}}},
        FilterCase{"longest_prefix_wins",
                   "lorvanel_app_lib=warn,lorvanel_app_lib::commands=trace,error",
                   {},
                   LevelFilter::Trace,
                   {{Level::Trace, kCommands, true},
                    {Level::Info, kApp, false},
                    {Level::Warn, kApp, true},
                    {Level::Warn, kInject, false}}},
        FilterCase{"prefix_is_bytes_not_modules",
                   "lorvanel_app=debug",
                   {},
                   LevelFilter::Debug,
                   {{Level::Debug, kApp, true}, {Level::Error, "lorvanel", false}}},
        FilterCase{"later_item_replaces_earlier",
                   "lorvanel_app_lib=debug,info,lorvanel_app_lib=warn,trace",
                   {},
                   LevelFilter::Trace,
                   {{Level::Info, kApp, false}, {Level::Trace, kInject, true}}},
        FilterCase{"empty_level_is_trace",
                   "lorvanel_app_lib= ",
                   {},
                   LevelFilter::Trace,
                   {{Level::Trace, kApp, true}, {Level::Error, kInject, false}}},
        FilterCase{"target_before_equals_is_untrimmed",
                   " x = warn ,error",
                   {},
                   LevelFilter::Warn,
                   {{Level::Warn, "x y", true}, {Level::Warn, "x", false}}},
        FilterCase{"empty_items_skipped",
                   ",, ,debug,,",
                   {},
                   LevelFilter::Debug,
                   {{Level::Debug, kApp, true}}},
        FilterCase{"two_equals_signs",
                   "a=b=c , debug",
                   {"invalid logging spec 'a=b=c'"},
                   LevelFilter::Debug,
                   {{Level::Debug, kApp, true}}},
        FilterCase{"bad_level_alone",
                   "lorvanel_app_lib= loud ",
                   {"invalid logging spec 'loud'"},
                   LevelFilter::Error,
                   kErrorOnly},
        FilterCase{"bad_level_beside_good",
                   "lorvanel_app_lib=loud,lorvanel_core=info",
                   {"invalid logging spec 'loud'"},
                   LevelFilter::Info,
                   {{Level::Info, kInject, true}, {Level::Error, kApp, false}}},
        FilterCase{"too_many_slashes",
                   "debug/a/b",
                   {"invalid logging spec 'debug/a/b' (too many '/'s)"},
                   LevelFilter::Error,
                   kErrorOnly},
        FilterCase{"bad_regex_keeps_directives",
                   "debug,x=y=z/(",
                   {"invalid logging spec 'x=y=z'",
                    "invalid regex filter - U_REGEX_MISMATCHED_PAREN at offset 1"},
                   LevelFilter::Debug,
                   {{Level::Debug, kApp, true}}},
        FilterCase{"valid_regex_filters_nothing",
                   "info/^never$",
                   {},
                   LevelFilter::Info,
                   {{Level::Info, kApp, true}, {Level::Info, "never", true}}},
        FilterCase{"regex_alone", "/x", {}, LevelFilter::Error, kErrorOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// Directives come out ordered by target length, with the untargeted default first, and the text
// after '/' is kept as the pattern.
TEST(LogFilter, DirectivesAreSortedByTargetLengthAndPatternKept) {
    std::vector<std::string> warnings;
    const auto filter = app::LogFilter::parse(
        "lorvanel_core::inject=trace,lorvanel_app_lib=debug,warn,a=info/x+", warnings);
    ASSERT_TRUE(warnings.empty());
    EXPECT_EQ(filter.directives(),
              (std::vector<app::LogDirective>{{std::nullopt, LevelFilter::Warn},
                                              {"a", LevelFilter::Info},
                                              {"lorvanel_app_lib", LevelFilter::Debug},
                                              {"lorvanel_core::inject", LevelFilter::Trace}}));
    EXPECT_EQ(filter.pattern(), "x+");
}

TEST(LogFilter, LevelNames) {
    EXPECT_EQ(app::level_filter_name(LevelFilter::Off), "OFF");
    EXPECT_EQ(app::level_filter_name(LevelFilter::Error), "ERROR");
    EXPECT_EQ(app::level_filter_name(LevelFilter::Warn), "WARN");
    EXPECT_EQ(app::level_filter_name(LevelFilter::Info), "INFO");
    EXPECT_EQ(app::level_filter_name(LevelFilter::Debug), "DEBUG");
    EXPECT_EQ(app::level_filter_name(LevelFilter::Trace), "TRACE");
}

// Each warning gets "warning: " before it and ", ignoring it" after, in the order parse found
// them, so the regex warning comes last.
TEST(LogFilterFromEnv, WritesEachWarningToStandardErrorInOrder) {
    app::testing::ScopedEnv variable(app::kLogFilterVariable, "a=b=c,x=loud,debug/(");
    app::testing::RedirectedFd err(STDERR_FILENO);
    const app::LogFilter filter = app::log_filter_from_env();
    EXPECT_EQ(
        err.text(),
        "warning: invalid logging spec 'a=b=c', ignoring it\n"
        "warning: invalid logging spec 'loud', ignoring it\n"
        "warning: invalid regex filter - U_REGEX_MISMATCHED_PAREN at offset 1, ignoring it\n");
    // The bad items are dropped, but debug survives.
    EXPECT_EQ(filter.max_level(), LevelFilter::Debug);
}

// Writes to /dev/full and to a closed descriptor both fail, and the filter must come out the same
// as when stderr works.
TEST(LogFilterFromEnv, AFailingStandardErrorIsIgnored) {
    app::testing::ScopedEnv variable(app::kLogFilterVariable, "x=loud,debug/a/b");
    {
        app::testing::RedirectedFd full(STDERR_FILENO, "/dev/full");
        EXPECT_EQ(app::log_filter_from_env().max_level(), LevelFilter::Error);
    }
    {
        app::testing::RedirectedFd closed(STDERR_FILENO, app::testing::RedirectedFd::Closed{});
        EXPECT_EQ(app::log_filter_from_env().max_level(), LevelFilter::Error);
    }
}

TEST(LogFilterFromEnv, AStandardErrorPipeWithoutReaderIsIgnored) {
    // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE instead of killing
    // the process, and that failure must be ignored.
    lorvanel::core::ignore_sigpipe();  // as start-up does
    app::testing::ScopedEnv variable(app::kLogFilterVariable, "x=loud,debug/a/b");
    app::testing::RedirectedFd dead(STDERR_FILENO, app::testing::RedirectedFd::BrokenPipe{});
    EXPECT_EQ(app::log_filter_from_env().max_level(), LevelFilter::Error);
}

TEST(LogFilter, InlineFlagsAreAccepted) {
    // Inline flags must not be taken for anything else, and each pattern is kept exactly as
    // written.
    for (const std::string pattern : {"(?i)x", "(?m)^a$", "(?x) a b # c"}) {
        std::vector<std::string> warnings;
        const auto filter = app::LogFilter::parse("info/" + pattern, warnings);
        EXPECT_TRUE(warnings.empty()) << pattern;
        EXPECT_EQ(filter.pattern(), pattern);
    }
}

TEST(LogFilter, DeepNestingIsRefusedWithAWarningNotACrash) {
    // Nests 20000 groups, which the regex engine refuses. The pattern is dropped with one warning,
    // and the info directive before it is kept.
    const std::string deep = std::string(20000, '(') + std::string(20000, ')');
    std::vector<std::string> warnings;
    const auto filter = app::LogFilter::parse("info/" + deep, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("invalid regex filter - ")) << warnings[0];
    EXPECT_EQ(filter.pattern(), std::nullopt);
    EXPECT_EQ(filter.max_level(), LevelFilter::Info);
}

// log_filter_text shows the raw value even when it is blank or empty, and "info (default)" only
// when it is unset or not valid UTF-8.
TEST(LogFilterText, ShowsTheValueAsSetOrTheDefault) {
    struct Case {
        std::optional<std::string> value;
        std::string text;
    };
    for (const Case& c : {Case{std::nullopt, "info (default)"}, Case{"  ", "  "}, Case{"", ""},
                          Case{" debug ", " debug "}, Case{"debug\xff", "info (default)"}}) {
        app::testing::ScopedEnv variable(app::kLogFilterVariable, c.value);
        EXPECT_EQ(app::log_filter_text(), c.text);
    }
}

}  // namespace
