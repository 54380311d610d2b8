#pragma once
// The log filter read from the environment, and the log writer that the application
// installs as the core's log sink: standard output, the log file, and the page.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/core/log.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// The environment variable that holds the log filter.
inline constexpr const char* kLogFilterVariable = "LORVANEL_LOG";

/// From least to most verbose.
enum class LevelFilter : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

/// "OFF", "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_filter_name(LevelFilter level);
/// True when a record of `level` is no more verbose than `filter`.
bool level_passes(core::log::Level level, LevelFilter filter);

struct LogDirective {
    std::optional<std::string> target;  ///< none applies to every record
    LevelFilter level = LevelFilter::Error;
    bool operator==(const LogDirective&) const = default;
};

/// Directives such as "info,lorvanel_app_lib=debug", optionally followed by "/" and a
/// regular expression that is checked but never applied.
class LogFilter {
  public:
    /// Builds a filter from the variable's value; none stands for an unset variable.
    /// Each problem found is appended to `warnings` as the text that goes between
    /// "warning: " and ", ignoring it".
    static LogFilter parse(std::optional<std::string_view> value,
                           std::vector<std::string>& warnings);

    /// The directive with the longest target that is a byte prefix of `target` decides;
    /// no matching directive drops the record.
    bool enabled(core::log::Level level, std::string_view target) const;

    /// The most verbose level among the directives.
    LevelFilter max_level() const { return max_level_; }
    /// Sorted by target length, shortest (no target) first.
    const std::vector<LogDirective>& directives() const { return directives_; }
    const std::optional<std::string>& pattern() const { return pattern_; }

  private:
    std::vector<LogDirective> directives_;
    std::optional<std::string> pattern_;
    LevelFilter max_level_ = LevelFilter::Error;
};

/// Reads `LORVANEL_LOG`, writes each warning to standard error as
/// "warning: {}, ignoring it" and a line feed (a failing write is ignored), and returns
/// the filter.
LogFilter log_filter_from_env();

/// The variable's value byte for byte when it is set and valid UTF-8, else
/// "info (default)".
std::string log_filter_text();

/// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] text", without a line feed; the text's control
/// characters and line separators escaped (`text::escape_controls`), so that the line is
/// the record's only one.
std::string format_log_line(const std::tm& local_time, core::log::Level level,
                            std::string_view target, std::string_view text);

/// `lorvanel.log` in the per-application log directory (`app_dirs(home).log`:
/// $XDG_STATE_HOME/com.lorvanel.lrv on Linux, ~/Library/Logs/com.lorvanel.lrv on macOS).
/// Creates nothing.
Result<std::filesystem::path> log_file_path(const AppHandle& app);

struct LogWriterOptions {
    LogFilter filter{};
    /// The log file; its directory is created when missing. Empty: no file.
    std::filesystem::path file{};
    /// A file at or above this size at start is begun anew, and so is a non-empty file
    /// that the next line would take past it.
    std::uint64_t file_size_limit = 40'000;
    bool to_stdout = true;
    /// The time stamped on a line; unset means the machine's local time now.
    std::function<std::tm()> local_time{};
};

/// Writes each record that passes the filter as one line to standard output and the
/// log file, and, once a page is attached, as the event "log://log" with
/// {"message": line, "level": 1 to 5}. Safe from any thread; write failures are dropped
/// because a logger has nowhere to report them.
class LogWriter final : public core::log::Sink {
  public:
    /// Fails only when the file (or its directory) cannot be opened.
    static Result<std::shared_ptr<LogWriter>> open(LogWriterOptions options);
    ~LogWriter() override;

    bool enabled(core::log::Level level, std::string_view target) const override;
    void write(const core::log::Record& record) override;

    /// From now on records also go to the application's pages.
    void attach_page(std::weak_ptr<AppHandle> app);

  private:
    explicit LogWriter(LogWriterOptions options);
    void write_file(std::string_view bytes);
    void reopen_file();

    LogWriterOptions options_;
    std::mutex mutex_;  // guards fd_, standard output and page_
    int fd_ = -1;
    std::weak_ptr<AppHandle> page_;
};

/// The application's log writer, installed as the core's sink and attached to `app`'s
/// pages: `lorvanel.log` (`log_file_path`), standard output and the page event. When the
/// file cannot be opened, standard error gets one line "warning: log writer: {}, logging
/// without a file" and the writer goes on with standard output and the page.
std::shared_ptr<LogWriter> install_log_writer(std::shared_ptr<AppHandle> app, LogFilter filter);

}  // namespace lorvanel::app
