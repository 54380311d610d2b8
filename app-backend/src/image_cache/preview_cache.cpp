// Resolving a preview URL through the cache directory: a hit is read from disk, a miss is
// downloaded, checked and stored under the URL's digest.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "files.hpp"
#include "image_cache/preview_cache.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;
using image_cache::kLogTarget;

bool is_web_url(std::string_view text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<fs::path> preview_cache_dir(const AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return fail("app local data dir: " + home.error());
    const fs::path dir = app_dirs(*home).app_local_data / "cache" / "preview-images";
    if (auto created = files::create_dir_all(dir); !created) {
        return fail("create preview cache dir " + files::display(dir) + ": " + created.error());
    }
    return dir;
}

// Resolutions of one URL share the file name, so they take turns: one downloads and
// stores, the others then find the stored image. Entries live while a resolution holds
// them.
class DigestLocks {
  public:
    std::shared_ptr<core::AsyncMutex> acquire(const std::string& digest) {
        std::lock_guard lock(mutex_);
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = locks_[digest];
        auto held = slot.lock();
        if (!held) {
            held = std::make_shared<core::AsyncMutex>();
            slot = held;
        }
        return held;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<core::AsyncMutex>> locks_;
};

DigestLocks& digest_locks() {
    static DigestLocks locks;
    return locks;
}

/// Puts the image at `path` whole or not at all: it is staged beside it and renamed into
/// place, and a failed write leaves neither a staging file nor a change at `path`. It is not
/// flushed to disk (a hundred previews would wait for a hundred flushes): a file that a
/// crash empties is refused when read and downloaded again.
Result<void> store_cache_file(const fs::path& path, std::string_view bytes) {
    // The cache writes only into its own directory, never through a link placed there.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    return files::replace_cache_file(path, bytes);
}

// Steps after the cache missed: download, check, store.
boost::asio::awaitable<Result<std::string>> download_into_cache(std::string url, fs::path path,
                                                                DownloadOptions options) {
    log::info(kLogTarget, "downloading preview image into local cache", {{"url", url}});
    auto client = make_download_client(options, image_cache::kPreviewTimeout);
    if (!client) co_return fail("http client: " + client.error());
    // A failed status or an announced oversize ends the transfer before the body.
    auto get_options = status_first(kMaxPreviewImageBytes);
    auto response = co_await client->get(url, std::move(get_options));
    if (!response) {
        if (response.error().kind == core::HttpErrorKind::Body) {
            co_return fail("preview body: " + response.error().message());
        }
        co_return fail("preview download failed: " + response.error().message());
    }
    if (!is_success_status(response->status)) {
        co_return fail("preview download HTTP " + core::status_text(response->status) + " for " +
                       url);
    }
    std::optional<std::string_view> declared_mime;
    if (const auto& type = response->content_type; type && std::ranges::all_of(*type, [](char c) {
                                                       return c == '\t' || (c >= 32 && c <= 126);
                                                   })) {
        declared_mime = image_mime_from_content_type(*type);
    }
    const auto too_large = [](std::uint64_t bytes) {
        return "preview image too large (" + std::to_string(bytes) + " bytes, max " +
               std::to_string(kMaxPreviewImageBytes) + ")";
    };
    if (response->content_length && *response->content_length > kMaxPreviewImageBytes) {
        co_return fail(too_large(*response->content_length));
    }
    if (response->body_over_limit) co_return fail(too_large(response->body_bytes_received));
    const std::string& body = response->body;
    if (body.empty()) co_return fail(std::string("preview image body empty"));

    auto mime = sniff_image_mime(body);
    if (!mime) mime = declared_mime;
    if (!mime) co_return fail("URL did not return a supported image type: " + url);

    if (auto written = store_cache_file(path, body); !written) {
        co_return fail("write preview cache temp: " + written.error());
    }
    log::info(kLogTarget, "preview image cached",
              {{"url", url}, {"path", path}, {"bytes", body.size()}, {"mime", *mime}});
    co_return to_data_url(*mime, body);
}

}  // namespace

// A hit is encoded while it is read, block by block, into the data URL sized from the
// file's length: the URL is the only memory it takes. Fresh memory is what a warm catalog
// spends most on (each page faulted in costs many times its copy), and the whole file
// read first would double it.
Result<std::string> read_cached_image(const fs::path& path) {
    const auto read_failed = [&](std::string error) {
        return fail("read cache " + files::display(path) + ": " + error);
    };
    auto fd = core::files::open_regular_file(path, O_RDONLY);
    if (!fd) return read_failed(std::move(fd.error()));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return read_failed(files::error_text(errno));

    // Whole base64 groups per block, so that the blocks' encodings join into the file's.
    constexpr std::size_t kBlock = 3 * 16384;
    auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    // The next block, whole unless the file ends inside it; nullopt on a read error.
    int read_error = 0;
    const auto next_block = [&]() -> std::optional<std::string_view> {
        std::size_t filled = 0;
        read_error = core::files::read_into(fd->get(), block.get(), kBlock, filled);
        if (read_error != 0) return std::nullopt;
        return std::string_view(block.get(), filled);
    };

    auto bytes = next_block();
    if (!bytes) return read_failed(files::error_text(read_error));
    if (bytes->empty()) return fail(std::string("empty cached preview image"));
    const auto mime = sniff_image_mime(*bytes);
    if (!mime) return fail("cached file is not a recognized image: " + files::display(path));

    std::string url = data_url_head(*mime, std::max<std::uint64_t>(st.st_size, bytes->size()));
    while (!bytes->empty()) {
        append_base64(url, *bytes);
        if (bytes->size() < kBlock) break;
        bytes = next_block();
        if (!bytes) return read_failed(files::error_text(read_error));
    }
    return url;
}

boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url,
                                                                  DownloadOptions options) {
    const std::string trimmed(core::text::trim(url));
    if (trimmed.empty()) co_return fail(std::string("empty image url"));
    if (trimmed.starts_with("data:") || !is_web_url(trimmed)) co_return trimmed;

    auto dir = preview_cache_dir(*app);
    if (!dir) co_return fail(std::move(dir.error()));
    const std::string name = preview_file_name(trimmed);
    const fs::path path = *dir / name;

    auto lock = digest_locks().acquire(name);
    auto guard = co_await lock->lock();

    if (names_regular_file(path)) {
        auto cached = read_cached_image(path);
        if (cached) {
            log::debug(kLogTarget, "preview image cache hit", {{"url", trimmed}, {"path", path}});
            co_return std::move(*cached);
        }
        log::warn(kLogTarget, "preview image cache corrupt; re-downloading",
                  {{"path", path}, {"error", cached.error()}});
        ::unlink(path.c_str());
    }
    co_return co_await download_into_cache(trimmed, path, std::move(options));
}

boost::asio::awaitable<Result<std::string>> resolve_preview_image(std::shared_ptr<AppHandle> app,
                                                                  std::string url) {
    DownloadOptions defaults = application_download_options();
    co_return co_await resolve_preview_image(std::move(app), std::move(url), std::move(defaults));
}

boost::asio::awaitable<Result<std::string>> resolve_cached_image(std::shared_ptr<AppHandle> app,
                                                                 std::string url) {
    auto resolved = co_await resolve_preview_image(std::move(app), std::move(url));
    if (!resolved) co_return fail(std::move(resolved.error()));
    co_return core::json::write_string(*resolved);
}

}  // namespace lorvanel::app
