/*
 * Logs download progress from the chunk callback, with each chunk added to an atomic running count
 * that on_finish logs and downloaded reads. When the total is known, a line is logged whenever the
 * percentage rises at least 10 points above the last logged one. When it is not, a line is logged
 * for the first chunk and for each chunk that crosses a 2 MiB boundary.
 */
#include <algorithm>
#include <atomic>

#include "lorvanel/app/updater.hpp"
#include "lorvanel/core/log.hpp"

namespace lorvanel::app {

namespace log = core::log;

namespace {
constexpr std::string_view kLogTarget = "lorvanel_app_lib";
constexpr std::uint64_t kUnknownLengthStep = 2ull << 20;
}  // namespace

struct DownloadProgressState {
    std::atomic<std::uint64_t> downloaded{0};
    /// Touched only by the chunk callback, which the download calls one chunk at a time.
    std::uint8_t last_pct = 0;
};

DownloadProgressLog::DownloadProgressLog() : state_(std::make_shared<DownloadProgressState>()) {}

void DownloadProgressLog::on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> total) {
    const std::uint64_t before = state_->downloaded.fetch_add(chunk_length);
    const std::uint64_t running = before + chunk_length;
    if (total) {
        // A zero total would divide by zero, so it logs nothing.
        if (*total == 0) return;
        const std::uint64_t raw = running * 100 / *total;
        const auto pct = static_cast<std::uint8_t>(std::min<std::uint64_t>(raw, 100));
        const unsigned next_step = std::min(state_->last_pct + 10u, 255u);
        // Steps count from the last logged value. With a total of 1000 and 10 last logged, a chunk
        // bringing the count to 230 logs 23, and the next log needs 33. Once raw reaches 100,
        // every further chunk logs.
        if (raw >= 100 || pct >= next_step) {
            state_->last_pct = pct;
            log::info(kLogTarget, "updater: download progress",
                      {{"downloaded", running}, {"total", *total}, {"pct", unsigned{pct}}});
        }
        return;
    }
    // A chunk crosses a boundary when the remainder is smaller than the chunk. For example,
    // 1,900,000 + 300,000 = 2,200,000 leaves 102,848, which is less than 300,000, so it logs.
    if (before == 0 || running % kUnknownLengthStep < chunk_length)
        log::info(kLogTarget, "updater: downloading…", {{"downloaded", running}});
}

void DownloadProgressLog::on_finish() const {
    log::info(kLogTarget, "updater: download finished, verifying signature…",
              {{"bytes", state_->downloaded.load()}});
}

std::uint64_t DownloadProgressLog::downloaded() const {
    return state_->downloaded.load();
}

}  // namespace lorvanel::app
