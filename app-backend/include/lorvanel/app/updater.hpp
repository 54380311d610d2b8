#pragma once
// Self-update from a signed release manifest: check the configured endpoints for a newer
// release, download its archive, verify the minisign signature and install it over the tree
// the running executable came from. The running process never restarts itself.
//
//     auto updater = Updater::build(config);
//     auto offer = co_await updater->check();             // none when already current
//     DownloadProgressLog progress;
//     auto version = co_await updater->download_and_install(
//         *offer, [progress](auto chunk, auto total) mutable { progress.on_chunk(chunk, total); },
//         [progress] { progress.on_finish(); });
//
// The manifest and archive formats are described in docs/update-manifest.md.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

/// The largest release archive that is downloaded, and the largest manifest body read.
inline constexpr std::uint64_t kMaxUpdateArchiveBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
/// An archive may always unpack to this much; a larger archive to 16 times its size.
inline constexpr std::uint64_t kMinUnpackedLimitBytes = 1ull << 30;

struct UpdaterConfig {
    /// Release-manifest URLs, tried in order; each must be HTTPS.
    std::vector<std::string> endpoints;
    /// The minisign public-key file, base64.
    std::string pubkey;
    /// The running version (semantic version).
    std::string current_version;
    /// Platform key looked up in the manifest's `platforms`.
    std::string platform_key = "linux-x86_64";
    /// Where the update goes; empty means the running executable's install tree
    /// (`install_location_of` the executable).
    std::filesystem::path install_root;
    /// Extra CA bundle trusted besides the system store (tests only).
    std::filesystem::path extra_ca_file;
    /// Total time of one manifest request, and of the archive download.
    std::chrono::milliseconds check_timeout{30'000};
    std::chrono::milliseconds download_timeout{600'000};
    /// The download stops as soon as the archive grows past this (tests lower it).
    std::uint64_t max_archive_bytes = kMaxUpdateArchiveBytes;
    /// The install stops once the archive unpacks to more than the larger of this and 16
    /// times the archive's size (tests lower it).
    std::uint64_t min_unpacked_limit = kMinUnpackedLimitBytes;
};

/// A release newer than the running one.
struct UpdateOffer {
    std::string current_version;
    std::string version;
    std::string target;
    std::string download_url;
    std::optional<std::string> notes;
    /// The release archive's `.minisig` file, base64; empty when the manifest has none.
    std::string signature;
};

/// Length of one received chunk, and the total when the server announced it.
using DownloadChunkCallback =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;
using DownloadFinishCallback = std::function<void()>;

class Updater {
  public:
    /// Fails with a readable text when the public key is not a minisign public key, an
    /// endpoint is not HTTPS, the running version is not a semantic version or the extra CA
    /// file cannot be read.
    static Result<Updater> build(UpdaterConfig config);

    /// The newer release, or none when the running version is current. The next endpoint is
    /// tried after a transport error, a status outside 2xx, a body over 1 MiB or a manifest
    /// that cannot be read (or offers nothing for this platform); the error names every
    /// endpoint's failure.
    boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check() const;

    /// Downloads `offer`'s archive (HTTPS only, redirects included; at most 256 MiB),
    /// verifies its signature against the public key, then unpacks it beside the install
    /// location and swaps it in by renames; staging folders that an unfinished install left
    /// there are removed first. Answers the installed version. Nothing is installed when the
    /// offer is not newer than the running version, has no signature, is not HTTPS, or does
    /// not verify; when the signature's trusted comment is not "lorvanel {version} {platform}"
    /// with exactly the offer's version and this updater's platform key (checked before the
    /// download); or when the archive unpacks to more than `min_unpacked_limit` or 16 times
    /// its size, whichever is larger.
    ///
    /// `on_chunk` runs for each body chunk as it arrives, with the announced length, on the
    /// thread that runs the transfer (one call after the other; it must not block);
    /// `on_finish` runs once the whole body has arrived, on the calling task, before the
    /// signature is checked. Neither runs for a body that is refused unread.
    boost::asio::awaitable<Result<std::string>> download_and_install(
        UpdateOffer offer, DownloadChunkCallback on_chunk, DownloadFinishCallback on_finish) const;

    struct Impl;

  private:
    explicit Updater(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

/// The tree an executable was installed into: the folder above `bin/` when it sits in a
/// `bin/` folder, otherwise its own folder.
std::filesystem::path install_location_of(const std::filesystem::path& executable);

struct DownloadProgressState;

/// The start-up task's progress log for one download: "updater: download progress" every
/// ten points (and at every chunk from 100 % on) when the length is known,
/// "updater: downloading…" after the first chunk and at every 2 MiB boundary when it is
/// not, nothing when it is known to be 0. Copies share one counter.
class DownloadProgressLog {
  public:
    DownloadProgressLog();
    void on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> total);
    /// Logs "updater: download finished, verifying signature…".
    void on_finish() const;
    std::uint64_t downloaded() const;

  private:
    std::shared_ptr<DownloadProgressState> state_;
};

}  // namespace lorvanel::app
