#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/logging.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

struct LogPayload {
    std::string message;
    int level = 0;
};

}  // namespace
}  // namespace lorvanel::app

namespace json = lorvanel::core::json;

template <>
struct json::Describe<lorvanel::app::LogPayload> {
    using LogPayload = lorvanel::app::LogPayload;
    static constexpr std::string_view name = "LogPayload";
    static constexpr auto members = std::tuple{json::field("message", &LogPayload::message),
                                               json::field("level", &LogPayload::level)};
};

namespace lorvanel::app {
namespace {

// Set while this thread hands a record to the page, so that anything logged from inside
// the emission reaches the console and the file but never the page again.
thread_local bool in_page_output = false;

// Only a regular file is written to, and the open never waits: an ordinary open of a FIFO
// at the name would hold the start until something read it, for ever when nothing does.
Result<int> open_for_append(const std::filesystem::path& file) {
    auto fd = files::open_regular_file(file, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (!fd) return fail(std::move(fd.error()));
    return fd->release();
}

std::uint64_t size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

}  // namespace

std::string format_log_line(const std::tm& t, core::log::Level level, std::string_view target,
                            std::string_view text) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string line = stamp;
    line += '[';
    line += core::log::level_name(level);
    line += "][";
    line += target;
    line += "] ";
    // Whatever a message took in (a URL, a file name, a peer's error text), one record
    // stays one line: no line break or terminal control of it reaches the outputs.
    line += core::text::escape_controls(text);
    return line;
}

Result<std::filesystem::path> log_file_path(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app log dir: " + home.error());
    return app_dirs(*home).log / "lorvanel.log";
}

Result<std::shared_ptr<LogWriter>> LogWriter::open(LogWriterOptions options) {
    if (options.file.empty()) return std::shared_ptr<LogWriter>(new LogWriter(std::move(options)));
    const std::filesystem::path dir = options.file.parent_path();
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create log dir " + files::display(dir) + ": " + created.error());
    }
    std::shared_ptr<LogWriter> writer(new LogWriter(std::move(options)));
    auto fd = open_for_append(writer->options_.file);
    if (!fd)
        return fail("open log file " + files::display(writer->options_.file) + ": " + fd.error());
    writer->fd_ = *fd;
    if (size_of(writer->fd_) >= writer->options_.file_size_limit) writer->reopen_file();
    return writer;
}

LogWriter::LogWriter(LogWriterOptions options) : options_(std::move(options)) {}

LogWriter::~LogWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogWriter::enabled(core::log::Level level, std::string_view target) const {
    return level_passes(level, options_.filter.max_level()) &&
           options_.filter.enabled(level, target);
}

void LogWriter::write(const core::log::Record& record) {
    const std::tm time = options_.local_time ? options_.local_time() : local_now();
    std::string line = format_log_line(time, record.level, record.target, record.text);
    line += '\n';

    std::shared_ptr<AppHandle> page;
    {
        std::lock_guard lock(mutex_);
        if (options_.to_stdout) files::write_best_effort(STDOUT_FILENO, line);
        write_file(line);
        page = page_.lock();
    }
    // Emitted outside the lock: the shell may take its own locks while delivering.
    if (!page || in_page_output) return;
    in_page_output = true;
    line.pop_back();
    try {
        (void)page->emit("log://log",
                         json::write(LogPayload{std::move(line), static_cast<int>(record.level)}));
    } catch (...) {
        // A record that cannot reach the page is still in the file.
    }
    in_page_output = false;
}

std::shared_ptr<LogWriter> install_log_writer(std::shared_ptr<AppHandle> app, LogFilter filter) {
    auto file = log_file_path(*app);
    auto writer = file ? LogWriter::open({.filter = filter, .file = *file}) : fail(file.error());
    if (!writer) {
        files::write_best_effort(
            STDERR_FILENO, "warning: log writer: " + writer.error() + ", logging without a file\n");
        // Without a file the writer cannot fail to open.
        writer = LogWriter::open({.filter = std::move(filter)});
    }
    (*writer)->attach_page(app);
    core::log::set_sink(*writer);
    return *writer;
}

void LogWriter::attach_page(std::weak_ptr<AppHandle> app) {
    std::lock_guard lock(mutex_);
    page_ = std::move(app);
}

void LogWriter::write_file(std::string_view bytes) {
    if (options_.file.empty()) return;
    if (fd_ < 0) fd_ = open_for_append(options_.file).value_or(-1);
    if (fd_ < 0) return;
    const std::uint64_t size = size_of(fd_);
    if (size > 0 && size + bytes.size() > options_.file_size_limit) {
        reopen_file();
        if (fd_ < 0) return;
    }
    files::write_best_effort(fd_, bytes);
}

// Only one file is kept: the old one is deleted and an empty one begun.
void LogWriter::reopen_file() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(options_.file.c_str());
    fd_ = open_for_append(options_.file).value_or(-1);
}

}  // namespace lorvanel::app
