// The start-up task's download progress log, driven by chunk sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lorvanel/app/updater.hpp"
#include "lorvanel/core/log.hpp"

namespace app = lorvanel::app;
namespace log = lorvanel::core::log;

namespace {

// 1 MiB. The unknown-length cases log by 2 MiB steps, so their sizes are written in these units.
constexpr std::uint64_t kMiB = 1u << 20;

struct ProgressCase {
    std::string name;
    // nullopt stands for a response without an announced length, which switches the log to byte
    // counts with no percentage.
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> chunks;
    std::vector<std::string> expected;
};

// Gives count copies of chunk, then last when it is nonzero. For example, repeated(30, 33, 10)
// adds up to 33 × 30 + 10 = 1000.
std::vector<std::uint64_t> repeated(std::uint64_t chunk, std::size_t count,
                                    std::uint64_t last = 0) {
    std::vector<std::uint64_t> chunks(count, chunk);
    if (last) chunks.push_back(last);
    return chunks;
}

std::string known(std::uint64_t downloaded, std::uint64_t total, unsigned pct) {
    return "updater: download progress downloaded=" + std::to_string(downloaded) +
           " total=" + std::to_string(total) + " pct=" + std::to_string(pct);
}

std::string unknown(std::uint64_t downloaded) {
    return "updater: downloading… downloaded=" + std::to_string(downloaded);
}

// Besides collecting the texts, every record must carry the app library's target and the Info
// level.
std::vector<std::string> texts_of(const log::CaptureSink& sink) {
    std::vector<std::string> texts;
    for (const auto& record : sink.records()) {
        EXPECT_EQ(record.target, "lorvanel_app_lib");
        EXPECT_EQ(record.level, log::Level::Info);
        texts.push_back(record.text);
    }
    return texts;
}

TEST(DownloadProgressLog, LogsByTheProgressRule) {
    // With a known length, a record comes when the percentage is at least ten points above the
    // last one logged, and for every chunk from 100 on. With 30-byte chunks, 120 bytes (12%) is
    // logged, 210 (21%) is not, and 240 (24%) is. An announced length of 0 logs nothing.
    const std::vector<ProgressCase> cases = {
        {"1000 bytes in 30-byte chunks",
         1000,
         repeated(30, 33, 10),
         {known(120, 1000, 12), known(240, 1000, 24), known(360, 1000, 36), known(480, 1000, 48),
          known(600, 1000, 60), known(720, 1000, 72), known(840, 1000, 84), known(960, 1000, 96),
          known(1000, 1000, 100)}},
        {"steps of exactly ten points",
         100,
         repeated(5, 20),
         {known(10, 100, 10), known(20, 100, 20), known(30, 100, 30), known(40, 100, 40),
          known(50, 100, 50), known(60, 100, 60), known(70, 100, 70), known(80, 100, 80),
          known(90, 100, 90), known(100, 100, 100)}},
        {"nothing below ten percent", 1000, repeated(9, 11), {}},
        {"one chunk holding the whole body", 4096, {4096}, {known(4096, 4096, 100)}},
        {"every chunk from 100 percent on is logged, capped at 100",
         100,
         {60, 40, 30, 1},
         {known(60, 100, 60), known(100, 100, 100), known(130, 100, 100), known(131, 100, 100)}},
        {"announced length of 0", 0, {100, 100}, {}},
        {"unknown length in 1 MiB chunks",
         std::nullopt,
         repeated(kMiB, 7),
         {unknown(1 * kMiB), unknown(2 * kMiB), unknown(4 * kMiB), unknown(6 * kMiB)}},
        {"unknown length crossing 2 MiB inside a chunk",
         std::nullopt,
         repeated(700 * 1024, 7),
         {unknown(700 * 1024), unknown(2100 * 1024), unknown(4200 * 1024)}},
        {"unknown length, a first chunk of 0 bytes and the next one",
         std::nullopt,
         {0, 10},
         {unknown(0), unknown(10)}},
    };
    // Each case gets its own sink and a fresh progress log, so no count carries over between
    // cases.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto sink = std::make_shared<log::CaptureSink>();
        log::ScopedSink scoped(sink);
        app::DownloadProgressLog progress;
        // The unknown-length cases show the rule there: the first chunk is logged, then every
        // chunk that crosses a multiple of 2 MiB. 700 KiB chunks cross 2048 KiB at 2100 KiB and
        // 4096 KiB at 4200 KiB. A zero-byte first chunk does not stop the next chunk from being
        // logged.
        for (auto chunk : test.chunks) progress.on_chunk(chunk, test.total);
        EXPECT_EQ(texts_of(*sink), test.expected);
    }
}

TEST(DownloadProgressLog, FinishReportsTheBytesOfAllCopies) {
    auto sink = std::make_shared<log::CaptureSink>();
    log::ScopedSink scoped(sink);
    app::DownloadProgressLog progress;
    // The copy is made before any chunk arrives, yet both objects add to one shared count. That is
    // why the copy's 4 bytes are not logged: 7 is neither the first chunk nor across 2 MiB.
    auto copy = progress;
    progress.on_chunk(3, std::nullopt);
    copy.on_chunk(4, std::nullopt);
    EXPECT_EQ(progress.downloaded(), 7u);
    // Finishing through the copy reports the bytes of both objects.
    copy.on_finish();
    EXPECT_EQ(texts_of(*sink),
              (std::vector<std::string>{
                  unknown(3), "updater: download finished, verifying signature… bytes=7"}));
}

}  // namespace
