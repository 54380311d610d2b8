/*
 * Tests the application log writer: how a record becomes one line, how the file under the home
 * directory is appended to and begun anew at a size limit, and how the same lines go to standard
 * output and, as JSON events, to an attached page. It also covers filtering by target and level,
 * concurrent writers, and falling back to output without a file when the file cannot be had. The
 * fixture opens writers with the fixed_time clock, so every line starts with kStamp and expected
 * bytes can be built with line(). A writer is used either by calling write directly or by
 * installing it with ScopedSink as the sink that core log::info and log::warn calls reach.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "lorvanel/app/logging.hpp"
#include "lorvanel/core/files.hpp"
#include "lorvanel/core/process.hpp"
#include "support/environment.hpp"
#include "support/test_app_handle.hpp"

namespace app = lorvanel::app;
namespace log = lorvanel::core::log;
namespace fs = std::filesystem;
using app::testing::read_file;
using app::testing::write_file;
using log::Level;

namespace {

// A constant broken-down time given to writers as their local_time clock so each stamp is
// predictable and equals kStamp; tm_year counts years since 1900 and tm_mon counts from zero,
// hence the subtraction and the 0.
std::tm fixed_time() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    return t;
}

// The stamp that format_log_line writes for fixed_time(): date and time each in brackets, followed
// directly by the level bracket with no space.
constexpr std::string_view kStamp = "[2024-01-05][09:03:07]";

// Parses a filter spec and drops any warnings the parse reports, so a spec that only warns still
// yields a filter here.
app::LogFilter filter_of(std::string_view value) {
    std::vector<std::string> warnings;
    return app::LogFilter::parse(value, warnings);
}

// A line is the stamp, the upper-case level and the target in brackets, one space, then the text.
// The year is padded to four digits (999 gives 0999), empty text still leaves the trailing space,
// and a newline in the text is written as a backslash and an n, so one record stays on one line.
TEST(LogLine, TimeLevelTargetAndText) {
    EXPECT_EQ(app::format_log_line(fixed_time(), Level::Info, "lorvanel_app_lib",
                                   "Lorvanel starting log_filter=info (default)"),
              "[2024-01-05][09:03:07][INFO][lorvanel_app_lib] Lorvanel starting "
              "log_filter=info (default)");
    std::tm late = fixed_time();
    late.tm_year = 999 - 1900;
    late.tm_mon = 11;
    late.tm_mday = 31;
    late.tm_hour = 23;
    late.tm_min = 59;
    late.tm_sec = 0;
    EXPECT_EQ(app::format_log_line(late, Level::Trace, "t", ""),
              "[0999-12-31][23:59:00][TRACE][t] ");
    EXPECT_EQ(app::format_log_line(fixed_time(), Level::Warn, "lorvanel_core::inject", "a\nb"),
              R"([2024-01-05][09:03:07][WARN][lorvanel_core::inject] a\nb)");
}

// Without local_time the writer takes the system clock, so only the shape of the line is matched;
// open must also create the missing logs folder under the temporary home.
TEST(LogLine, DefaultClockIsTheLocalTimeNow) {
    app::testing::TempHome home;
    const fs::path file = home.path() / "logs" / "lorvanel.log";
    auto writer =
        app::LogWriter::open({.filter = filter_of("info"), .file = file, .to_stdout = false});
    ASSERT_TRUE(writer) << writer.error();
    (*writer)->write({Level::Info, "t", "now"});
    EXPECT_TRUE(std::regex_match(
        read_file(file),
        std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[t\] now\n)")))
        << read_file(file);
}

// Each test gets its own temporary home; file() is the default log path under it, the same path
// log_file_path reports for the test handle.
class LogWriterTest : public testing::Test {
  protected:
    fs::path file() const {
        return home_.path() / ".local" / "state" / "com.lorvanel.lrv" / "lorvanel.log";
    }

    // Opens a writer on file() with the fixed clock and no copy to standard output. The defaults
    // are the trace filter, which lets every level through, and the 40,000-byte limit that the
    // rotation cases are built around. On failure it records a test failure and returns null.
    std::shared_ptr<app::LogWriter> open(std::string_view value = "trace",
                                         std::uint64_t limit = 40'000) {
        auto writer = app::LogWriter::open({.filter = filter_of(value),
                                            .file = file(),
                                            .file_size_limit = limit,
                                            .to_stdout = false,
                                            .local_time = fixed_time});
        EXPECT_TRUE(writer) << writer.error();
        return writer ? *writer : nullptr;
    }

    /// The bytes a record of `text` (level INFO, target "t") adds to the file.
    static std::string line(std::string_view text) {
        // For the text "next" this is kStamp + "[INFO][t] next\n"; with empty text it is the fixed
        // per-record overhead that the Rotation test subtracts.
        return std::string(kStamp) + "[INFO][t] " + std::string(text) + "\n";
    }

    app::testing::TempHome home_;
};

// log_file_path only computes the path; the directory appears once open runs, and an unknown home
// makes the lookup fail with the same text the fallback test expects.
TEST_F(LogWriterTest, FileLivesInTheLogDirectoryUnderHome) {
    app::testing::TestAppHandle handle;
    EXPECT_EQ(app::log_file_path(handle), file());
    EXPECT_FALSE(fs::exists(file().parent_path()));  // the path alone creates nothing
    auto writer = open();
    EXPECT_TRUE(fs::is_regular_file(file()));
    handle.set_home_unknown(true);
    EXPECT_EQ(app::log_file_path(handle).error(), "app log dir: unknown path");
}

// The default level is info and lorvanel_core is limited to warn, so the info record under
// lorvanel_core::inject is dropped while its warn passes, and the debug record falls below info.
// Fields follow the text as key=value, with strings quoted and numbers and booleans bare.
TEST_F(LogWriterTest, CoreEventsReachTheFileAsFilteredLines) {
    auto writer = open("info,lorvanel_core=warn");
    // From here on, core log calls in this test reach the writer through the installed sink.
    log::ScopedSink installed(writer);
    log::info(
        "lorvanel_app_lib", "Lorvanel starting",
        {{"log_filter", "info (default)"}, {"max_level", "INFO"}, {"debug_assertions", false}});
    log::info("lorvanel_core::inject", "dropped");
    log::warn("lorvanel_core::inject", "page skipped", {{"target_id", "A1"}, {"attempt", 3}});
    log::debug("lorvanel_app_lib", "dropped too");
    EXPECT_EQ(read_file(file()),
              std::string(kStamp) +
                  R"x([INFO][lorvanel_app_lib] Lorvanel starting log_filter="info (default)" )x"
                  R"(max_level="INFO" debug_assertions=false)"
                  "\n" +
                  std::string(kStamp) +
                  R"([WARN][lorvanel_core::inject] page skipped target_id="A1" attempt=3)"
                  "\n");
}

// Open appends instead of truncating, so the earlier content stays in front of the new line.
TEST_F(LogWriterTest, AppendsToTheExistingFile) {
    write_file(file(), "earlier\n");
    auto writer = open();
    writer->write({Level::Info, "t", "next"});
    EXPECT_EQ(read_file(file()), "earlier\n" + line("next"));
}

// to_stdout is left at its default here, and with that default the same bytes go to standard
// output and to the file.
TEST_F(LogWriterTest, StandardOutputGetsTheSameLines) {
    auto writer = app::LogWriter::open(
        {.filter = filter_of("info"), .file = file(), .local_time = fixed_time});
    ASSERT_TRUE(writer);
    // The capture starts after open, so this expectation holds only if each write goes to file
    // descriptor 1 as it is at the moment of writing.
    app::testing::RedirectedFd out(STDOUT_FILENO);
    (*writer)->write({Level::Info, "t", "one"});
    (*writer)->write({Level::Info, "t", "two"});
    EXPECT_EQ(out.text(), line("one") + line("two"));
    EXPECT_EQ(read_file(file()), line("one") + line("two"));
}

// With SIGPIPE ignored, a write to a pipe whose reader has gone fails with an error instead of
// ending the process; the writer must carry on and still put both records in the file.
TEST_F(LogWriterTest, AStandardOutputPipeWithoutReaderIsIgnored) {
    lorvanel::core::ignore_sigpipe();  // as start-up does
    auto writer = app::LogWriter::open(
        {.filter = filter_of("info"), .file = file(), .local_time = fixed_time});
    ASSERT_TRUE(writer);
    {
        // Standard output is a pipe with no reader only inside this block.
        app::testing::RedirectedFd dead(STDOUT_FILENO, app::testing::RedirectedFd::BrokenPipe{});
        (*writer)->write({Level::Info, "t", "one"});
        (*writer)->write({Level::Info, "t", "two"});
    }
    EXPECT_EQ(read_file(file()), line("one") + line("two"));
}

// One rotation scenario in bytes, measured against the fixture's 40,000-byte limit.
struct RotationCase {
    const char* name;
    std::size_t existing;  // bytes in the file before the writer opens it
    std::size_t record;    // bytes of the first line written
    // File size right after open; 0 means open began the file anew.
    std::size_t after_open;
    // File size after the first record has been written.
    std::size_t after_write;
};

// Lets gtest name the case in failure messages instead of printing its bytes.
void PrintTo(const RotationCase& c, std::ostream* out) {
    *out << c.name;
}

class Rotation : public LogWriterTest, public testing::WithParamInterface<RotationCase> {};

// Fills an existing file with 'o' bytes, opens it, then writes one record padded with 'n' so that
// the whole line is exactly record bytes. The folder must still hold one file, so rotation empties
// the file instead of keeping an older copy beside it.
TEST_P(Rotation, KeepsOneFileWithinTheLimit) {
    if (GetParam().existing) write_file(file(), std::string(GetParam().existing, 'o'));
    auto writer = open();
    EXPECT_EQ(fs::file_size(file()), GetParam().after_open);
    // The line length with empty text; for a 100-byte record the padding is 100 minus this
    // overhead.
    const std::size_t overhead = line("").size();
    writer->write({Level::Info, "t", std::string(GetParam().record - overhead, 'n')});
    EXPECT_EQ(fs::file_size(file()), GetParam().after_write);
    const std::string text = read_file(file());
    EXPECT_TRUE(text.ends_with("n\n"));
    // Exactly one entry: no renamed older copy next to lorvanel.log.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

// At open, a file already at or over the limit is emptied (40,000 and 50,000 both give 0) and one
// below it is kept. On a write the record is appended if the file ends at most at the limit
// (39,900 + 100 = 40,000), and otherwise the file is begun anew (39,901 + 100 would be 40,001, so
// 100 remain). A record longer than the limit is still written whole: an empty file gets it as is,
// and a used one (10 bytes) is emptied first, so 45,000 remain.
INSTANTIATE_TEST_SUITE_P(
    Limit, Rotation,
    testing::Values(RotationCase{"full_file_begun_anew_at_start", 40'000, 100, 0, 100},
                    RotationCase{"larger_file_begun_anew_at_start", 50'000, 100, 0, 100},
                    RotationCase{"just_below_kept_then_rotated", 39'999, 100, 39'999, 100},
                    RotationCase{"reaching_the_limit_exactly_appends", 39'900, 100, 39'900, 40'000},
                    RotationCase{"one_byte_past_rotates", 39'901, 100, 39'901, 100},
                    RotationCase{"long_record_into_empty_file_whole", 0, 45'000, 0, 45'000},
                    RotationCase{"long_record_into_used_file_whole", 10, 45'000, 10, 45'000}),
    [](const auto& info) { return std::string(info.param.name); });

// After the oversized record the file is over the limit, so the next record empties it again and
// only "after" remains.
TEST_F(LogWriterTest, RotatesAgainAfterALongRecord) {
    auto writer = open();
    writer->write({Level::Info, "t", std::string(45'000, 'x')});
    writer->write({Level::Info, "t", "after"});
    EXPECT_EQ(read_file(file()), line("after"));
}

TEST_F(LogWriterTest, PageGetsEachRecordOnceAttached) {
    auto writer = open();
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    writer->write({Level::Info, "t", "before any page"});
    writer->attach_page(handle);
    writer->write({Level::Info, "t", "say \"hi\""});
    writer->write({Level::Trace, "t", "fine"});
    writer->write({Level::Error, "t", "bad"});
    EXPECT_EQ(handle->payloads("log://log"),
              (std::vector<std::string>{
                  R"({"message":"[2024-01-05][09:03:07][INFO][t] say \"hi\"","level":3})",
                  R"({"message":"[2024-01-05][09:03:07][TRACE][t] fine","level":1})",
                  R"({"message":"[2024-01-05][09:03:07][ERROR][t] bad","level":5})"}));
    EXPECT_EQ(handle->events().size(), 3u);

    handle.reset();  // the application has gone: records still reach the file
    writer->write({Level::Info, "t", "late"});
    EXPECT_TRUE(read_file(file()).ends_with(line("late")));
}

// A record logged from inside the page emit reaches the file but is not emitted again, so emitting
// cannot recurse: one event, and the outer line lands in the file before the emit runs.
TEST_F(LogWriterTest, LoggingFromInsideThePageOutputDoesNotReachThePageAgain) {
    auto writer = open();
    log::ScopedSink installed(writer);
    auto handle = std::make_shared<app::testing::TestAppHandle>();
    handle->on_emit([](const app::testing::EmittedEvent&) { log::info("t", "from emit"); });
    writer->attach_page(handle);
    log::info("t", "outer");
    EXPECT_EQ(handle->events().size(), 1u);
    EXPECT_EQ(read_file(file()), line("outer") + line("from emit"));
}

// Six threads each log 200 records, padded by a length that grows with i, under a limit high
// enough that no rotation happens. Every line must match in full and every thread's count must
// reach 200, so records neither interleave nor go missing.
TEST_F(LogWriterTest, ConcurrentWritersProduceWholeLines) {
    auto writer = open("trace", 1'000'000);
    log::ScopedSink installed(writer);
    constexpr int kThreads = 6;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                log::info("t", "record", {{"thread", t}, {"i", i}, {"pad", std::string(i, 'p')}});
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const std::string text = read_file(file());
    std::vector<int> per_thread(kThreads, 0);
    const std::regex whole(
        R"(\[2024-01-05\]\[09:03:07\]\[INFO\]\[t\] record thread=(\d) i=(\d+) pad="p*")");
    // Splits the text at newlines; a last record without its newline fails the assertion, so every
    // record must end with one.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::smatch match;
        const std::string one = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(one, match, whole)) << one;
        // match[1] is the single thread digit; with six threads one digit is enough.
        ++per_thread[std::stoi(match[1])];
        start = end + 1;
    }
    EXPECT_EQ(per_thread, std::vector<int>(kThreads, kRecords));
}

// A target directive also covers targets below it (lorvanel_app_lib::commands passes at debug),
// other targets fall back to the default warn, and "off" turns off even errors.
TEST_F(LogWriterTest, EnabledFollowsTheFilter) {
    auto writer = open("warn,lorvanel_app_lib=debug");
    EXPECT_TRUE(writer->enabled(Level::Debug, "lorvanel_app_lib::commands"));
    EXPECT_FALSE(writer->enabled(Level::Trace, "lorvanel_app_lib"));
    EXPECT_TRUE(writer->enabled(Level::Warn, "lorvanel_core::cdp"));
    EXPECT_FALSE(writer->enabled(Level::Info, "lorvanel_core::cdp"));
    EXPECT_FALSE(open("off")->enabled(Level::Error, "lorvanel_app_lib"));
}

// When the file cannot be had, install_log_writer still returns a writer and installs it as the
// current sink. That writer sends records to standard output and to the page, and prints one
// warning naming the problem to standard error. The two causes tried are a file standing where the
// state folder must be, and an unknown home.
TEST_F(LogWriterTest, WithoutItsFileTheAppStillLogsToStandardOutputAndThePage) {
    struct Case {
        const char* name;
        std::function<void(app::testing::TestAppHandle&)> arrange;
        std::string problem;
    };
    // The first case fails because a plain file at .local/state stops the folders below it from
    // being made.
    const Case cases[] = {
        {"the log folder cannot be made",
         [&](auto&) { write_file(home_.path() / ".local" / "state", "a file, not a folder"); },
         "create log dir " + file().parent_path().string() + ": Not a directory"},
        {"no home", [](auto& handle) { handle.set_home_unknown(true); },
         "app log dir: unknown path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = std::make_shared<app::testing::TestAppHandle>();
        c.arrange(*handle);
        // Holds the sink that was current before the install for the rest of this iteration.
        log::ScopedSink put_back(log::current_sink());
        app::testing::RedirectedFd out(STDOUT_FILENO);
        app::testing::RedirectedFd err(STDERR_FILENO);
        auto writer = app::install_log_writer(handle, filter_of("info"));
        EXPECT_EQ(log::current_sink(), writer);
        log::info("lorvanel_app_lib", "one");
        log::info("lorvanel_app_lib", "two");

        // The real clock is used here, so the stamp is matched only by its shape: ten characters
        // of digits and hyphens, then eight of digits and colons.
        const std::regex two_lines(
            R"(\[[-0-9]{10}\]\[[0-9:]{8}\]\[INFO\]\[lorvanel_app_lib\] one\n)"
            R"(\[[-0-9]{10}\]\[[0-9:]{8}\]\[INFO\]\[lorvanel_app_lib\] two\n)");
        EXPECT_TRUE(std::regex_match(out.text(), two_lines)) << out.text();
        EXPECT_EQ(handle->payloads("log://log").size(), 2u);
        EXPECT_EQ(err.text(), "warning: log writer: " + c.problem + ", logging without a file\n");
        // Neither case left anything at the log path.
        EXPECT_FALSE(fs::exists(file()));
    }
}

// An ordinary open of a FIFO waits for its other end, for ever when none comes; with a
// reader there, records would go into the pipe. Either way the start must go on at once,
// with standard output and the page, and without the file.
TEST_F(LogWriterTest, AFifoAtTheLogFileIsSkippedAndNeverWaitedFor) {
    using lorvanel::core::UniqueFd;
    lorvanel::core::ignore_sigpipe();  // as start-up does
    // Runs twice. With no reader, a blocking write-only open would hang; with a reader, the open
    // would succeed and records would flow into the pipe.
    for (const bool with_reader : {false, true}) {
        SCOPED_TRACE(with_reader ? "a reader at the other end" : "nobody at the other end");
        fs::create_directories(file().parent_path());
        ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
        UniqueFd other_end;
        // A non-blocking read-only open of a FIFO returns at once even with no writer, and holds
        // the pipe's read end.
        if (with_reader) other_end = UniqueFd(::open(file().c_str(), O_RDONLY | O_NONBLOCK));
        auto handle = std::make_shared<app::testing::TestAppHandle>();
        bool in_time = false;
        bool installed = false;
        std::string out_text;
        std::string err_text;
        {
            log::ScopedSink put_back(log::current_sink());
            app::testing::RedirectedFd out(STDOUT_FILENO);
            app::testing::RedirectedFd err(STDERR_FILENO);
            // The install runs on its own thread so the test can stop waiting after 30 seconds
            // instead of hanging with it.
            std::promise<std::shared_ptr<app::LogWriter>> made;
            auto writer = made.get_future();
            std::thread installing(
                [&] { made.set_value(app::install_log_writer(handle, filter_of("info"))); });
            in_time = writer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            // A writer still waiting in its open is let go by a reader, so the thread ends.
            if (!in_time) other_end = UniqueFd(::open(file().c_str(), O_RDONLY | O_NONBLOCK));
            installing.join();
            // The future's value is the writer install_log_writer returned, and it must be the
            // sink now in place.
            installed = log::current_sink() == writer.get();
            log::info("lorvanel_app_lib", "one");
            out_text = out.text();
            err_text = err.text();
        }
        EXPECT_TRUE(in_time) << "the writer waited for the FIFO's other end";
        EXPECT_TRUE(installed);
        EXPECT_TRUE(std::regex_match(
            out_text,
            std::regex(R"(\[[-0-9]{10}\]\[[0-9:]{8}\]\[INFO\]\[lorvanel_app_lib\] one\n)")))
            << out_text;
        EXPECT_EQ(handle->payloads("log://log").size(), 1u);
        // The writer refuses any path that is not a regular file, giving this text.
        EXPECT_EQ(err_text, "warning: log writer: open log file " + file().string() +
                                ": not a regular file, logging without a file\n");
        char byte = 0;
        // No byte may come out of the read end; in the no-reader round other_end holds no
        // descriptor, so the read fails, which also satisfies the check.
        EXPECT_LE(::read(other_end.get(), &byte, 1), 0) << "a record went into the FIFO";
        // Removes the FIFO so the next round's mkfifo can create it again.
        fs::remove(file());
    }
}

// LogWriter::open itself returns the error; continuing without a file is done by
// install_log_writer. A file at .local means no folder below it can be made.
TEST_F(LogWriterTest, OpenFailsWhenTheDirectoryCannotBeMade) {
    write_file(home_.path() / ".local", "");
    auto writer = app::LogWriter::open({.filter = filter_of("info"), .file = file()});
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(),
              "create log dir " + file().parent_path().string() + ": Not a directory");
}

}  // namespace
