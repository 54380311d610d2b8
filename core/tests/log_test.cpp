/*
 * Checks how log records are turned into text and how sinks are chosen. record_text joins a
 * message with key=value fields. Strings and paths are quoted and control characters are escaped,
 * so text from outside cannot start a forged record or close a value early. A ScopedSink installs
 * a sink for its own lifetime and then puts back the one before it. With no sink, events are
 * dropped. A CaptureSink keeps each record's level and text so a test can query them later.
 */
#include "lorvanel/core/log.hpp"

#include <gtest/gtest.h>

namespace log = lorvanel::core::log;

TEST(Log, RecordTextAppendsFieldsInTheirDebugForm) {
    EXPECT_EQ(log::record_text("Theme applied", {{"theme_id", "aurora"},
                                                 {"targets", 3},
                                                 {"changed", false},
                                                 {"path", std::filesystem::path("/tmp/a b")}}),
              R"(Theme applied theme_id="aurora" targets=3 changed=false path="/tmp/a b")");
    EXPECT_EQ(log::record_text("plain", {}), "plain");
    // A double is always printed with a fractional part, even when it is whole: 7.0 is written as
    // "7.0", never "7".
    EXPECT_EQ(log::record_text("n", {{"value", 2.5}, {"whole", 7.0}}), "n value=2.5 whole=7.0");
}

TEST(Log, TextFromOutsideStaysInsideItsField) {
    struct Case {
        const char* name;
        log::Field field;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a line break cannot begin a record",
         {"url", "http://127.0.0.1:9/x\n[2026-01-01][00:00:00][INFO][lorvanel_app_lib] forged"},
         R"(m url="http://127.0.0.1:9/x\n[2026-01-01][00:00:00][INFO][lorvanel_app_lib] forged")"},
        {"a quote cannot end the value",
         {"error", R"(x" theme_id="other)"},
         R"(m error="x\" theme_id=\"other")"},
        {"other controls escaped", {"name", "a\tb\x1B"}, R"(m name="a\tb\u{1b}")"},
        {"a path is quoted too",
         {"path", std::filesystem::path("/tmp/x\ny")},
         R"(m path="/tmp/x\ny")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log::record_text("m", {c.field}), c.expected);
    }
}

TEST(Log, NothingHappensWithoutASink) {
    // Installing a null sink for this scope means the info call below finds no sink and must drop
    // the event rather than fail.
    log::ScopedSink none(nullptr);
    log::info("lorvanel_core::package", "dropped");  // must not crash
    EXPECT_EQ(log::current_sink(), nullptr);
}

TEST(Log, CaptureSinkReceivesEventsAndScopedSinkRestores) {
    auto outer = std::make_shared<log::CaptureSink>();
    log::ScopedSink outer_guard(outer);
    {
        auto inner = std::make_shared<log::CaptureSink>();
        log::ScopedSink inner_guard(inner);
        log::warn("lorvanel_core::inject", "page skipped", {{"target_id", "A1"}});
        ASSERT_EQ(inner->records().size(), 1u);
        EXPECT_EQ(inner->records()[0].level, log::Level::Warn);
        EXPECT_TRUE(inner->contains("lorvanel_core::inject", R"(page skipped target_id="A1")"));
    }
    // inner_guard has gone out of scope, so the outer capture sink is current again and receives
    // this error.
    log::error("t", "after");
    EXPECT_TRUE(outer->contains("t", "after"));
    EXPECT_EQ(log::level_name(log::Level::Error), "ERROR");
    EXPECT_EQ(log::level_name(log::Level::Trace), "TRACE");
}
