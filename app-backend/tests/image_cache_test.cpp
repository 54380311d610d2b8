// The preview image cache: recognising image bytes, data URLs, the cache files, and
// resolution against a loopback HTTPS server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image_cache/preview_cache.hpp"
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"
#include "support/environment.hpp"
#include "support/fifo.hpp"
#include "support/remote_site.hpp"
#include "support/test_app_handle.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::RemoteSite;
using app::testing::reply_until_close;
using app::testing::reply_with_length;
using core::block_on;

namespace {

// Log target that the cache's records carry; the capture sink is searched by this target together
// with the exact message text.
constexpr std::string_view kTarget = "lorvanel_app_lib::image_cache";

/// The value, or the error marked as one, for readable failures.
std::string shown(const lorvanel::Result<std::string>& result) {
    // Prefixes errors with "error: " so an expected data URL can never equal an error text, and
    // both kinds compare as plain strings in EXPECT_EQ.
    return result ? *result : "error: " + result.error();
}

/// The names in a directory, sorted: no staging file may stay behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Sorting makes the comparison with a one-element vector independent of directory iteration
    // order, so any extra entry shows up as a mismatch.
    std::ranges::sort(names);
    return names;
}

// ---- image bytes ----

TEST(SniffImageMime, RecognisesTheFourSignaturesAndNothingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string_view> mime;
    };
    // Explicit lengths are needed because the WebP cases hold NUL bytes, which would end a C
    // string after "RIFF". Each signature has a variant one byte short: 3 bytes for JPEG, 8 for
    // PNG, 12 for WebP and 6 for GIF must all be present.
    const std::vector<Case> cases = {
        {"jpeg", std::string("\xFF\xD8\xFF", 3), "image/jpeg"},
        {"jpeg cut short", std::string("\xFF\xD8", 2), std::nullopt},
        {"png", std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
        {"png cut short", std::string("\x89PNG\r\n\x1A", 7), std::nullopt},
        {"webp", std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
        {"riff without webp", std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
        {"webp cut short", std::string("RIFF\0\0\0\0WEB", 11), std::nullopt},
        {"gif87a", "GIF87a", "image/gif"},
        {"gif89a", "GIF89a", "image/gif"},
        {"gif of another year", "GIF90a", std::nullopt},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE puts the case name into any failure from this iteration.
        EXPECT_EQ(app::sniff_image_mime(c.bytes), c.mime);
    }
}

TEST(ImageMimeFromContentType, LowerCasesCutsParametersAndMapsFourTypes) {
    struct Case {
        std::string_view header;
        std::optional<std::string_view> mime;
    };
    // These cases show that blanks around the type are trimmed, anything after ';' is dropped,
    // letters are lowered, "jpg" maps to image/jpeg, and a header that begins with ';' leaves an
    // empty type that maps to nothing.
    const std::vector<Case> cases = {
        {"image/png", "image/png"},
        {"IMAGE/PNG", "image/png"},
        {"image/jpeg", "image/jpeg"},
        {"image/JPG; q=1", "image/jpeg"},
        {" image/gif ;charset=x", "image/gif"},
        {"image/webp", "image/webp"},
        {"image/svg+xml", std::nullopt},
        {"image/pjpeg", std::nullopt},
        {"text/plain", std::nullopt},
        {"", std::nullopt},
        {";image/png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(app::image_mime_from_content_type(c.header), c.mime);
    }
}

TEST(ToDataUrl, UsesPaddedStandardBase64) {
    // An empty payload still gives the full prefix, followed by nothing.
    EXPECT_EQ(app::to_data_url("image/png", ""), "data:image/png;base64,");
    // One input byte encodes to two characters plus "==", two bytes to three plus "=", and three
    // bytes to four characters without padding.
    EXPECT_EQ(app::to_data_url("image/gif", "f"), "data:image/gif;base64,Zg==");
    EXPECT_EQ(app::to_data_url("image/gif", "fo"), "data:image/gif;base64,Zm8=");
    EXPECT_EQ(app::to_data_url("image/gif", "foo"), "data:image/gif;base64,Zm9v");
    // The expected text contains '+' and '/', which shows the standard Base64 alphabet is used and
    // not the URL-safe one.
    EXPECT_EQ(app::to_data_url("image/jpeg", std::string("\xFB\xFF\xFE", 3)),
              "data:image/jpeg;base64,+//+");
}

TEST(PreviewFileName, IsTheLowerCaseHexSha256) {
    // The name is 64 lowercase hex characters, the 32-byte digest of the given text.
    EXPECT_EQ(app::preview_file_name("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(app::preview_file_name(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---- cache files ----

class CacheFilesTest : public testing::Test {
  protected:
    // Each test writes its files below dir_.path().
    lorvanel::testing::TempDir dir_;
};

TEST_F(CacheFilesTest, ReadCachedImageAnswersADataUrlOrSaysWhyNot) {
    const fs::path png = dir_.path() / "png";
    // png_bytes(20) gives 20 bytes that start with the PNG signature, so the sniffing recognises
    // them and the expected data URL uses image/png.
    app::testing::write_file(png, app::testing::png_bytes(20));
    EXPECT_EQ(shown(app::read_cached_image(png)),
              app::to_data_url("image/png", app::testing::png_bytes(20)));

    const fs::path empty = dir_.path() / "empty";
    app::testing::write_file(empty, "");
    // An empty file gets its own error, separate from bytes that match no signature.
    EXPECT_EQ(shown(app::read_cached_image(empty)), "error: empty cached preview image");

    const fs::path text = dir_.path() / "text";
    app::testing::write_file(text, "hello");
    EXPECT_EQ(shown(app::read_cached_image(text)),
              "error: cached file is not a recognized image: " + text.string());

    const fs::path missing = dir_.path() / "missing";
    // For a missing file, the error keeps the operating system's message after the path.
    EXPECT_EQ(shown(app::read_cached_image(missing)),
              "error: read cache " + missing.string() + ": No such file or directory");
}

// A cached file is encoded in blocks as it is read: lengths around the block size, and
// around each multiple of 3 there, give the encoding of the whole file.
TEST_F(CacheFilesTest, ReadCachedImageEncodesFilesOfAnyLengthWhole) {
    // The block is 49152 bytes, a multiple of 3, so only the last block can need padding. For
    // example, kBlock - 1 leaves a remainder of 2 (one '='), and 1,000,003 leaves a remainder of 1
    // ("==").
    constexpr std::size_t kBlock = 3 * 16384;
    for (const std::size_t size : {std::size_t{8}, kBlock - 1, kBlock, kBlock + 1, kBlock + 2,
                                   2 * kBlock + 1, 3 * kBlock, std::size_t{1'000'003}}) {
        SCOPED_TRACE(size);
        // The first 8 bytes are a PNG signature so the file is recognised. The rest is filler that
        // varies from byte to byte, so a misplaced block changes the encoding.
        std::string bytes = app::testing::png_bytes(8);
        bytes.reserve(size);
        for (std::size_t i = bytes.size(); i < size; ++i) {
            bytes.push_back(static_cast<char>((i * 131 + i / 251) & 0xFF));
        }
        const fs::path file = dir_.path() / ("image-" + std::to_string(size));
        app::testing::write_file(file, bytes);
        EXPECT_EQ(shown(app::read_cached_image(file)), app::to_data_url("image/png", bytes));
    }
}

TEST_F(CacheFilesTest, ReadCachedImageRefusesAFifoWithoutWaiting) {
    const fs::path fifo = dir_.path() / "fifo";
    // Opening a FIFO for reading waits for a writer, and none comes here. The expected "not a
    // regular file" error shows the type is checked before any read.
    lorvanel::testing::make_fifo(fifo);
    lorvanel::Result<std::string> read;
    EXPECT_TRUE(
        lorvanel::testing::returns_in_time(fifo, [&] { read = app::read_cached_image(fifo); }));
    EXPECT_EQ(shown(read), "error: read cache " + fifo.string() + ": not a regular file");
}

// ---- resolution ----

class ResolveTest : public testing::Test {
  protected:
    fs::path cache_dir() const {
        // This is where the test expects the cache, under the temporary home that home_ provides.
        return home_.path() / ".local" / "share" / "com.lorvanel.lrv" / "cache" / "preview-images";
    }
    fs::path cache_file(std::string_view url) const {
        // Each URL maps to one file, named by the hash of the URL text.
        return cache_dir() / app::preview_file_name(url);
    }

    app::DownloadOptions options() const {
        app::DownloadOptions options;
        // Lets downloads accept the certificate of the loopback HTTPS site.
        options.extra_ca_file = RemoteSite::ca_file();
        return options;
    }

    /// The data URL, or "error: " and the error text.
    std::string resolve(std::string url) {
        // block_on runs the coroutine to completion on the calling thread's behalf, so each call
        // finishes before the next check.
        return shown(block_on(app::resolve_preview_image(handle_, std::move(url), options())));
    }

    /// Serves `reply` at /image and resolves its URL.
    std::string resolve_served(lorvanel::testing::RawReply reply) {
        site_.route("/image", std::move(reply));
        return resolve(site_.url("/image"));
    }

    // capture_ must be declared before sink_, because members are initialised in declaration order
    // and sink_ is built from capture_.
    std::shared_ptr<core::log::CaptureSink> capture_ = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink_{capture_};
    app::testing::TempHome home_;
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    RemoteSite site_;
};

TEST_F(ResolveTest, TextsThatAreNoWebUrlComeBackTrimmedWithoutFiles) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  data:image/png;base64,AAAA \n", "data:image/png;base64,AAAA"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"HTTPS://example.invalid/a.png", "HTTPS://example.invalid/a.png"},
        {"Http://example.invalid/a.png", "Http://example.invalid/a.png"},
        {"\u00a0relative/a.png", "relative/a.png"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(resolve(input), expected);
    }
    // None of these texts may create the cache directory.
    EXPECT_FALSE(fs::exists(cache_dir()));
    // U+3000 counts as blank, so a text made only of blanks is empty after trimming.
    EXPECT_EQ(resolve(" \t\u3000"), "error: empty image url");
    EXPECT_EQ(resolve(""), "error: empty image url");
}

TEST_F(ResolveTest, DownloadsOnceThenReadsTheFileOfTheTrimmedUrl) {
    const std::string png = app::testing::png_bytes(300);
    site_.route("/hero.png", reply_with_length(200, png, {{"Content-Type", "image/png"}}));
    const std::string url = site_.url("/hero.png");

    // Blanks around the URL are trimmed before hashing, so the file is stored under the trimmed
    // URL's name.
    EXPECT_EQ(resolve("  " + url + "\n"), app::to_data_url("image/png", png));
    EXPECT_EQ(app::testing::read_file(cache_file(url)), png);
    EXPECT_EQ(names_in(cache_dir()), std::vector<std::string>{app::preview_file_name(url)});
    EXPECT_TRUE(
        capture_->contains(kTarget, "preview image cached url=" + core::text::quoted(url) +
                                        " path=" + core::text::quoted(cache_file(url).string()) +
                                        R"( bytes=300 mime="image/png")"));

    EXPECT_EQ(resolve(url), app::to_data_url("image/png", png));
    // The second resolve is served from the file: the site saw exactly one request.
    EXPECT_EQ(site_.hits("/hero.png"), 1u);
    EXPECT_TRUE(
        capture_->contains(kTarget, "preview image cache hit url=" + core::text::quoted(url) +
                                        " path=" + core::text::quoted(cache_file(url).string())));
}

TEST_F(ResolveTest, ACorruptCacheFileIsDeletedAndDownloadedAgain) {
    const std::string gif = app::testing::gif_bytes(40);
    site_.route("/a.gif", reply_with_length(200, gif));
    const std::string url = site_.url("/a.gif");
    const fs::path file = cache_file(url);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "empty cached preview image"},
        {"other bytes", "<html>", "cached file is not a recognized image: " + file.string()},
    };
    // Each corrupt case must cause exactly one more download, so the hit count grows by one per
    // case.
    std::size_t downloads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::testing::write_file(file, c.bytes);
        EXPECT_EQ(resolve(url), app::to_data_url("image/gif", gif));
        EXPECT_EQ(site_.hits("/a.gif"), ++downloads);
        EXPECT_EQ(app::testing::read_file(file), gif);
        EXPECT_TRUE(
            capture_->contains(kTarget, "preview image cache corrupt; re-downloading path=" +
                                            core::text::quoted(file.string()) +
                                            " error=" + core::text::quoted(c.error)));
    }
}

TEST_F(ResolveTest, AFifoAtTheImageNameIsFetchedAgainInItsPlace) {
    const std::string png = app::testing::png_bytes(30);
    site_.route("/a.png", reply_with_length(200, png));
    const std::string url = site_.url("/a.png");
    // The fetch must not open the FIFO and wait on it; the resolved image replaces it at the same
    // name.
    lorvanel::testing::make_fifo(cache_file(url));
    std::string resolved;
    EXPECT_TRUE(
        lorvanel::testing::returns_in_time(cache_file(url), [&] { resolved = resolve(url); }));
    EXPECT_EQ(resolved, app::to_data_url("image/png", png));
    EXPECT_EQ(app::testing::read_file(cache_file(url)), png);
}

TEST_F(ResolveTest, TheLeadingBytesWinOverTheContentType) {
    struct Case {
        const char* name;
        std::string body;
        std::string content_type;
        std::optional<std::string> data_url;
    };
    const std::string unknown = "\x01\x02 no known signature";
    const std::vector<Case> cases = {
        {"jpeg", app::testing::jpeg_bytes(), "image/jpeg",
         app::to_data_url("image/jpeg", app::testing::jpeg_bytes())},
        {"png as text/plain", app::testing::png_bytes(), "text/plain",
         app::to_data_url("image/png", app::testing::png_bytes())},
        {"gif", app::testing::gif_bytes(), "image/gif",
         app::to_data_url("image/gif", app::testing::gif_bytes())},
        {"webp without a type", app::testing::webp_bytes(), "",
         app::to_data_url("image/webp", app::testing::webp_bytes())},
        {"unknown bytes as image/JPG", unknown, "image/JPG; q=1",
         app::to_data_url("image/jpeg", unknown)},
        {"unknown bytes with a type of control bytes", unknown, "image/png\x01", std::nullopt},
        {"svg", "<svg/>", "image/svg+xml", std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        lorvanel::testing::Headers headers;
        if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
        // A separate path per case gives each case its own URL and cache file, so no case is
        // answered from an earlier case's file.
        const std::string path = "/image-" + std::to_string(i);
        site_.route(path, reply_with_length(200, c.body, headers));
        const std::string url = site_.url(path);
        const std::string resolved = resolve(url);
        if (c.data_url) {
            EXPECT_EQ(resolved, *c.data_url);
        } else {
            // A rejected body leaves no cache file behind.
            EXPECT_EQ(resolved, "error: URL did not return a supported image type: " + url);
            EXPECT_FALSE(fs::exists(cache_file(url)));
        }
    }
}

TEST_F(ResolveTest, SizeLimitWithAndWithoutAnnouncedLength) {
    constexpr std::size_t max = app::kMaxPreviewImageBytes;
    const std::string at_limit = app::testing::png_bytes(max);
    const std::string over_limit = app::testing::png_bytes(max + 1);
    // The limit in the message is 4194304 bytes. The body is one byte over, so the message reports
    // 4194305.
    const std::string too_large = "preview image too large (4194305 bytes, max 4194304)";

    EXPECT_EQ(resolve_served(reply_with_length(200, at_limit)),
              app::to_data_url("image/png", at_limit));
    // reply_until_close sends no Content-Length, so the limit must also hold while the body is
    // being counted as it streams in.
    site_.route("/b", reply_until_close(200, at_limit));
    EXPECT_EQ(resolve(site_.url("/b")), app::to_data_url("image/png", at_limit));

    site_.route("/c", reply_with_length(200, over_limit));
    EXPECT_EQ(resolve(site_.url("/c")), "error: " + too_large);
    site_.route("/d", reply_until_close(200, over_limit));
    EXPECT_EQ(resolve(site_.url("/d")), "error: " + too_large);
    // An oversize body leaves no file, whether it was refused from the header or while streaming.
    EXPECT_FALSE(fs::exists(cache_file(site_.url("/c"))));
    EXPECT_FALSE(fs::exists(cache_file(site_.url("/d"))));
}

TEST_F(ResolveTest, AnAnnouncedOversizeFailsBeforeTheBody) {
    // The body never comes: waiting for it would stall the call for minutes.
    site_.route("/big", app::testing::head_then_stall(200, 5'000'000));
    // The announced length of 5,000,000 is refused from the headers alone, because the body is
    // never sent.
    EXPECT_EQ(resolve(site_.url("/big")),
              "error: preview image too large (5000000 bytes, max 4194304)");
}

TEST_F(ResolveTest, StatusAndBodyFailures) {
    site_.route("/empty", reply_with_length(200, ""));
    EXPECT_EQ(resolve(site_.url("/empty")), "error: preview image body empty");

    const std::string missing = site_.url("/missing.png");
    // The status code and its reason phrase both appear in the error, along with the URL.
    EXPECT_EQ(resolve(missing), "error: preview download HTTP 404 Not Found for " + missing);

    // A failed status is reported without waiting for the body.
    site_.route("/broken", app::testing::head_then_stall(500, 100));
    EXPECT_EQ(resolve(site_.url("/broken")),
              "error: preview download HTTP 500 Internal Server Error for " + site_.url("/broken"));

    // The connection ends before the announced body is complete.
    site_.route("/cut", lorvanel::testing::RawReply{{lorvanel::testing::write(
                            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n\x89PNG")}});
    // The server announced 100 bytes but sent only 4 before closing, which gives a body error
    // rather than an error about the size or the type.
    EXPECT_EQ(resolve(site_.url("/cut")), "error: preview body: request or response body error");
}

TEST_F(ResolveTest, NoResponseAndTimeLimit) {
    const std::string closed = "https://127.0.0.1:1/a.png";
    // Nothing listens on port 1 of the loopback address, so the connection fails.
    EXPECT_EQ(resolve(closed),
              "error: preview download failed: error sending request for url (" + closed + ")");

    site_.route("/slow",
                app::testing::delayed(5s, reply_with_length(200, app::testing::png_bytes())));
    app::DownloadOptions quick = options();
    // The 300 ms timeout runs out long before the 5 s delay ends. The error reads the same as the
    // failed connection above.
    quick.timeout = 300ms;
    const std::string slow = site_.url("/slow");
    auto resolved = block_on(app::resolve_preview_image(handle_, slow, quick));
    EXPECT_EQ(shown(resolved),
              "error: preview download failed: error sending request for url (" + slow + ")");

    // A slow answer within the limit is fine.
    site_.route("/late",
                app::testing::delayed(300ms, reply_with_length(200, app::testing::png_bytes())));
    // A 300 ms delay with the default options still succeeds.
    EXPECT_EQ(resolve(site_.url("/late")),
              app::to_data_url("image/png", app::testing::png_bytes()));
}

TEST_F(ResolveTest, CacheDirectoryFailures) {
    handle_->set_home_unknown(true);
    // With the home directory unknown, the resolve fails before any request is made.
    EXPECT_EQ(resolve(site_.url("/x.png")), "error: app local data dir: unknown path");
    handle_->set_home_unknown(false);

    // A file where the cache directory belongs.
    app::testing::write_file(cache_dir(), "not a directory");
    // Creating the cache directory fails because a regular file stands at its path.
    EXPECT_EQ(resolve(site_.url("/x.png")),
              "error: create preview cache dir " + cache_dir().string() + ": File exists");
}

TEST_F(ResolveTest, AFailedWriteLeavesNoCacheFile) {
    site_.route("/a.png", reply_with_length(200, app::testing::png_bytes()));
    const std::string url = site_.url("/a.png");
    // A directory that cannot simply be removed stands at the image's name.
    app::testing::write_file(cache_file(url) / "inside", "x");
    EXPECT_EQ(resolve(url), "error: write preview cache temp: Is a directory");
    // The directory stays in place, and nothing else is left in the cache directory.
    EXPECT_TRUE(fs::is_directory(cache_file(url)));
    EXPECT_EQ(names_in(cache_dir()), std::vector<std::string>{app::preview_file_name(url)});
}

TEST_F(ResolveTest, AWriteThatFailsHalfWayLeavesNothingAndEarlierImagesReadable) {
    const std::string small = app::testing::png_bytes(100);
    const std::string large = app::testing::png_bytes(200'000);
    site_.route("/small.png", reply_with_length(200, small));
    site_.route("/large.png", reply_with_length(200, large));
    const std::string earlier = site_.url("/small.png");
    ASSERT_EQ(resolve(earlier), app::to_data_url("image/png", small));
    {
        // A disk that fills up while the image is written.
        app::testing::FileSizeLimit full(64 * 1024);
        EXPECT_EQ(resolve(site_.url("/large.png")),
                  "error: write preview cache temp: File too large");
    }
    // The failed write leaves no partial or temporary file, and the earlier image is still served
    // from its file without a new download.
    EXPECT_EQ(names_in(cache_dir()), std::vector<std::string>{app::preview_file_name(earlier)});
    EXPECT_EQ(resolve(earlier), app::to_data_url("image/png", small));
    EXPECT_EQ(site_.hits("/small.png"), 1u);
}

TEST_F(ResolveTest, ALinkAtTheImageNameIsReplacedNotWrittenThrough) {
    const std::string png = app::testing::png_bytes(300);
    site_.route("/a.png", reply_with_length(200, png));
    const std::string url = site_.url("/a.png");
    const fs::path outside = home_.path() / "outside.png";
    fs::create_directories(cache_dir());
    fs::create_symlink(outside, cache_file(url));
    EXPECT_EQ(resolve(url), app::to_data_url("image/png", png));
    // The target of the link is never created; the link itself is replaced by a regular file
    // holding the image.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_FALSE(fs::is_symlink(cache_file(url)));
    EXPECT_EQ(app::testing::read_file(cache_file(url)), png);
}

TEST_F(ResolveTest, ResolutionsOfOneUrlAtOnceEachAnswerTheImage) {
    const std::string png = app::testing::png_bytes(200'000);
    site_.route("/same.png", app::testing::delayed(100ms, reply_with_length(200, png)));
    const std::string url = site_.url("/same.png");
    const auto both = [](std::shared_ptr<app::AppHandle> handle, std::string url,
                         app::DownloadOptions options)
        -> boost::asio::awaitable<std::vector<lorvanel::Result<std::string>>> {
        core::TaskSet<lorvanel::Result<std::string>> tasks;
        // Four resolutions of the same URL run at once. The 100 ms delay keeps them overlapping
        // while the first download is still in flight.
        for (int i = 0; i < 4; ++i) tasks.spawn(app::resolve_preview_image(handle, url, options));
        std::vector<lorvanel::Result<std::string>> results;
        for (;;) {
            auto outcome = co_await tasks.next();
            // next() gives an empty outcome once every spawned task has finished.
            if (!outcome) break;
            results.push_back(outcome->value());
        }
        co_return results;
    };
    const auto results = block_on(both(handle_, url, options()));
    ASSERT_EQ(results.size(), 4u);
    for (const auto& result : results) EXPECT_EQ(result, app::to_data_url("image/png", png));
    // All four resolutions are answered by a single download.
    EXPECT_EQ(site_.hits("/same.png"), 1u);
    EXPECT_EQ(app::testing::read_file(cache_file(url)), png);
}

TEST_F(ResolveTest, CommandAnswersAJsonString) {
    // The result is JSON string text: the embedded quote is escaped as \" and the blanks around
    // the input are trimmed.
    EXPECT_EQ(shown(block_on(app::resolve_cached_image(handle_, " data:image/png;base64,AA\"== "))),
              "\"data:image/png;base64,AA\\\"==\"");
    EXPECT_EQ(shown(block_on(app::resolve_cached_image(handle_, "  "))), "error: empty image url");
}

// ---- prefetch ----

TEST_F(ResolveTest, PrefetchReplacesRemotePreviewsAndKeepsFailedOnes) {
    const std::string first = app::testing::png_bytes(100);
    const std::string third = app::testing::jpeg_bytes(100);
    site_.route("/1.png", reply_with_length(200, first));
    site_.route("/3.jpg", reply_with_length(200, third));
    std::vector<app::ThemeMetadata> items(5);
    items[0].previewImg = " " + site_.url("/1.png");
    // Item 0 has a leading blank and is trimmed. Item 1 gets a 404 and keeps its remote URL. Item
    // 3 is already a data URL and stays as it is. Item 4 has no preview and stays empty.
    items[1].previewImg = site_.url("/2.png");  // 404
    items[2].previewImg = site_.url("/3.jpg");
    items[3].previewImg = "data:image/png;base64,AAAA";
    items[4].previewImg = std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) items[i].id = "t" + std::to_string(i);
    std::vector<app::ThemeMetadata> expected = items;
    expected[0].previewImg = app::to_data_url("image/png", first);
    expected[2].previewImg = app::to_data_url("image/jpeg", third);

    block_on(app::prefetch_preview_images(handle_, items, options()));
    EXPECT_EQ(items, expected);

    std::vector<core::log::Record> warnings;
    for (const auto& record : capture_->records()) {
        if (record.level == core::log::Level::Warn) warnings.push_back(record);
    }
    // Only the failed download logs a warning; the items that need no download log none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, kTarget);
    EXPECT_EQ(warnings[0].text, "failed to cache preview image; keeping remote url url=" +
                                    core::text::quoted(site_.url("/2.png")) + " error=" +
                                    core::text::quoted("preview download HTTP 404 Not Found for " +
                                                       site_.url("/2.png")));
}

}  // namespace
