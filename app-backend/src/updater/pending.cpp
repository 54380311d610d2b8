// Placeholder until the updater lands: a build that never finds an update.
#include "lorvanel/app/updater.hpp"

namespace lorvanel::app {

struct Updater::Impl {
    UpdaterConfig config;
};

// Keeps the config without checking it, so building never fails.
Result<Updater> Updater::build(UpdaterConfig config) {
    return Updater(std::make_shared<const Impl>(Impl{std::move(config)}));
}

// Always finishes with no offer, as if the running version were current.
boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::check() const {
    co_return std::optional<UpdateOffer>{};
}

// Refuses every offer with the same text and never calls either callback.
boost::asio::awaitable<Result<std::string>> Updater::download_and_install(
    UpdateOffer, DownloadChunkCallback, DownloadFinishCallback) const {
    co_return std::unexpected(std::string("updates are not available in this build"));
}

// Progress does nothing and always reports zero bytes downloaded.
void DownloadProgressLog::on_chunk(std::uint64_t, std::optional<std::uint64_t>) {}
void DownloadProgressLog::on_finish() const {}
std::uint64_t DownloadProgressLog::downloaded() const { return 0; }

}  // namespace lorvanel::app
