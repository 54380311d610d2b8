#pragma once
// Self-update from a signed release manifest: check the configured endpoints for a newer
// release, download its archive, verify the signature and install it over the tree the
// running executable came from. The running process never restarts itself.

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

struct UpdaterConfig {
    /// Release-manifest URLs, tried in order.
    std::vector<std::string> endpoints;
    /// The minisign public-key file, base64.
    std::string pubkey;
    /// The running version.
    std::string current_version;
    /// Platform key looked up in the manifest's `platforms`.
    std::string platform_key = "linux-x86_64";
    /// Where the update goes; empty means the running executable's install tree.
    std::filesystem::path install_root;
    /// Extra CA bundle trusted besides the system store (tests only).
    std::filesystem::path extra_ca_file;
};

/// A release newer than the running one.
struct UpdateOffer {
    std::string current_version;
    std::string version;
    std::string target;
    std::string download_url;
    std::optional<std::string> notes;
    /// The release archive's `.minisig` file, base64.
    std::string signature;
};

/// Length of one received chunk, and the total when the server announced it.
using DownloadChunkCallback = std::function<void(std::uint64_t chunk_length,
                                                 std::optional<std::uint64_t> total)>;
using DownloadFinishCallback = std::function<void()>;

class Updater {
  public:
    /// Fails with a readable text when the public key is not a minisign key.
    static Result<Updater> build(UpdaterConfig config);

    /// The newer release, or none when the running version is current.
    boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check() const;

    /// Downloads, verifies and installs `offer`; answers the installed version.
    boost::asio::awaitable<Result<std::string>> download_and_install(
        UpdateOffer offer, DownloadChunkCallback on_chunk, DownloadFinishCallback on_finish) const;

    struct Impl;

  private:
    explicit Updater(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

/// The start-up task's progress log for one download: "updater: download progress" every
/// ten points when the length is known, "updater: downloading…" every 2 MiB when it is not.
class DownloadProgressLog {
  public:
    void on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> total);
    /// Logs "updater: download finished, verifying signature…".
    void on_finish() const;
    std::uint64_t downloaded() const;

  private:
    std::shared_ptr<struct DownloadProgressState> state_;
};

}  // namespace lorvanel::app
