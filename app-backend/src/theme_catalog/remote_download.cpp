// Downloading a catalog package into the local library.

#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"
#include "theme_catalog/remote.hpp"

namespace lorvanel::app {
namespace {

namespace log = core::log;
using remote::kLogTarget;

// Timeout handed to the package download client; the catalog fetch uses 30 s.
constexpr std::chrono::milliseconds kDownloadTimeout{120'000};

// Both bounds are inclusive.
bool in_range(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// The first invalid sequence, described as a UTF-8 decoder reports it; none for valid text.
std::optional<std::string> utf8_error(std::string_view bytes) {
    // Casting to unsigned keeps comparisons against 0x80 and above correct even where char is
    // signed.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes the width: C2–DF gives two bytes, E0–EF three and F0–F4 four. Any
        // other byte at or above 0x80 (a stray continuation byte, C0, C1 or F5–FF) leaves width 0
        // and counts as an invalid one-byte sequence.
        std::size_t width = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (in_range(lead, 0xC2, 0xDF)) {
            width = 2;
        } else if (in_range(lead, 0xE0, 0xEF)) {
            width = 3;
            // Narrowing the second byte rules out overlong forms (after E0 and F0), UTF-16
            // surrogates (after ED) and values above U+10FFFF (after F4).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (in_range(lead, 0xF0, 0xF4)) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        const auto invalid = [&](std::size_t length) {
            return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
                   std::to_string(i);
        };
        if (width == 0) return invalid(1);
        for (std::size_t k = 1; k < width; ++k) {
            // A sequence cut off by the end of the input is reported as incomplete rather than
            // invalid.
            if (i + k >= bytes.size())
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            const bool fits =
                k == 1 ? in_range(at(i + k), low, high) : in_range(at(i + k), 0x80, 0xBF);
            // The length is the count of bytes that were valid before the bad one. For "a\xC3(",
            // the lead at index 1 wants a continuation but gets '(', giving "invalid utf-8
            // sequence of 1 bytes from index 1".
            if (!fits) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

// Rejects a non-UTF-8 body, naming the offending place, before import_theme_package parses and
// stores it; this runs on the blocking pool.
Result<ThemeMetadata> import_downloaded(const AppHandle& app, std::string_view body) {
    if (auto invalid = utf8_error(body))
        return fail("theme package is not UTF-8 JSON: " + *invalid);
    auto imported = import_theme_package(app, body);
    if (!imported) return fail(std::move(imported.error()));
    log::info(kLogTarget, "theme downloaded into library",
              {{"id", imported->id}, {"location", imported->location}});
    return imported;
}

}  // namespace

boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle> app,
                                                                     std::string theme_url,
                                                                     DownloadOptions options) {
    // Surrounding whitespace is trimmed, and only http and https URLs go on to the request.
    const std::string url(core::text::trim(theme_url));
    if (url.empty()) co_return fail(std::string("theme_url is empty"));
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        co_return fail("unsupported theme_url scheme: " + url);
    }
    log::info(kLogTarget, "downloading theme package", {{"url", url}});

    auto client = make_download_client(options, kDownloadTimeout);
    if (!client) co_return fail("http client: " + client.error());
    // A failed status or an announced oversize ends the transfer before the body, and a
    // body that grows past the limit stops there.
    auto get_options = status_first(core::kMaxPackageBytes);
    auto response = co_await client->get(url, std::move(get_options));
    if (!response) {
        // Errors while reading the body get their own prefix, apart from other request failures.
        if (response.error().kind == core::HttpErrorKind::Body) {
            co_return fail("download body: " + response.error().message());
        }
        co_return fail("download failed: " + response.error().message());
    }
    if (!is_success_status(response->status)) {
        co_return fail("download HTTP " + core::status_text(response->status) + " for " + url);
    }
    // A response flagged as over the cap is refused even when its status is a success.
    if (exceeded_cap(*response)) {
        co_return fail(size_limit_text("theme package", core::kMaxPackageBytes));
    }
    // The import writes files and builds the package (up to 30 MiB): work for the blocking
    // pool, not for a runtime worker that other tasks wait on.
    const std::string& body = response->body;
    // The lambda holds references to `app` and `body`. Both live in this coroutine frame, which
    // stays until the awaited import below has finished.
    auto importing = core::run_blocking([&] { return import_downloaded(*app, body); });
    co_return co_await std::move(importing);
}

// Runs the same download with the application's default download options.
boost::asio::awaitable<Result<ThemeMetadata>> download_theme_package(std::shared_ptr<AppHandle> app,
                                                                     std::string theme_url) {
    DownloadOptions defaults = application_download_options();
    co_return co_await download_theme_package(std::move(app), std::move(theme_url),
                                              std::move(defaults));
}

// Returns the imported theme's record as one JSON object, for callers that want text.
boost::asio::awaitable<Result<std::string>> download_theme(std::shared_ptr<AppHandle> app,
                                                           std::string theme_url) {
    auto theme = co_await download_theme_package(std::move(app), std::move(theme_url));
    if (!theme) co_return fail(std::move(theme.error()));
    co_return write_theme_metadata_json(*theme);
}

}  // namespace lorvanel::app
