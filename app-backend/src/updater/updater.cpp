/*
 * Builds the updater from its configuration, finds a newer release in the release manifests, then
 * downloads, verifies and installs it. build validates the public key, the endpoints and the
 * running version once, and keeps them with two HTTPS-only clients in one const Impl shared by
 * pointer. check reads the endpoints in order until one manifest decides. download_and_install
 * first re-checks the offer and its signed trusted comment without the archive, then downloads
 * within the size cap, and only then verifies the archive signature and unpacks it on a blocking
 * thread. Every failure comes back as error text.
 */
#include "lorvanel/app/updater.hpp"

#include <algorithm>

#include "install.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "version.hpp"

namespace lorvanel::app {

namespace fs = std::filesystem;
using core::HttpClient;
using core::HttpGetOptions;
using core::HttpResponse;
using namespace updater;

namespace {

bool is_https(std::string_view url) {
    return core::text::starts_with_ascii_ci(url, "https://");
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1u << 20;
    // Exact MiB multiples print as MiB and everything else in bytes: 52428800 gives "50 MiB", and
    // 1000 gives "1000 bytes".
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string http_failure(const core::HttpError& error) {
    return error.message() + ": " + error.detail;
}

// A GET that reads the body only for a 2xx status and an announced length within `cap`.
HttpGetOptions capped_get(std::uint64_t cap) {
    HttpGetOptions options;
    options.max_body_bytes = cap;
    // Decided from the response head, so a non-2xx status or an announced length over cap leaves
    // the body unread. max_body_bytes covers bodies sent without a length.
    options.read_body_if = [cap](const core::HttpResponseHead& head) {
        return head.status >= 200 && head.status < 300 &&
               (!head.content_length || *head.content_length <= cap);
    };
    return options;
}

// The error of a response that `capped_get` did not read whole, if any.
std::optional<std::string> capped_failure(const HttpResponse& response, std::uint64_t cap,
                                          std::string_view what) {
    // The status is checked first, so an unread body that reaches the next check can only be one
    // whose announced length exceeded cap.
    if (response.status < 200 || response.status >= 300) return core::status_text(response.status);
    if (!response.body_read || response.body_over_limit)
        return std::string(what) + " is larger than " + size_text(cap);
    return std::nullopt;
}

fs::path normalised(const fs::path& path) {
    auto normal = path.lexically_normal();
    // Drops a trailing separator. "/opt/app/" stays "/opt/app/" after normalising, with an empty
    // file name, and then becomes "/opt/app".
    if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

struct Updater::Impl {
    UpdaterConfig config;
    PublicKey key;
    Version current;
    HttpClient manifest_client;
    HttpClient download_client;
};

Result<Updater> Updater::build(UpdaterConfig config) {
    // Everything in the config that can be refused is refused here, before any HTTP client is
    // created. Endpoints are checked only for their HTTPS prefix.
    auto key = parse_public_key(config.pubkey);
    if (!key) return fail(key.error());
    if (config.endpoints.empty()) return fail("no update endpoints are configured");
    for (const auto& endpoint : config.endpoints) {
        if (!is_https(endpoint)) return fail("the update endpoint " + endpoint + " is not HTTPS");
    }
    auto current = parse_version(config.current_version);
    if (!current) return fail("the running version: " + current.error());

    core::HttpClientOptions manifest_options;
    manifest_options.timeout = config.check_timeout;
    manifest_options.extra_ca_file = config.extra_ca_file;
    // Manifest and archive never leave HTTPS, redirects included.
    manifest_options.https_redirects_only = true;
    auto manifest_client = HttpClient::create(manifest_options);
    if (!manifest_client) return fail("http client: " + manifest_client.error());
    // Copies the manifest options, including the CA file and the HTTPS-only redirects, and changes
    // only the timeout.
    core::HttpClientOptions download_options = manifest_options;
    download_options.timeout = config.download_timeout;
    auto download_client = HttpClient::create(download_options);
    if (!download_client) return fail("http client: " + download_client.error());

    // An empty root stays empty, so prepare_install falls back to the running install location.
    if (!config.install_root.empty()) config.install_root = normalised(config.install_root);
    return Updater(std::make_shared<const Impl>(Impl{std::move(config), *key, std::move(*current),
                                                     std::move(*manifest_client),
                                                     std::move(*download_client)}));
}

namespace {

boost::asio::awaitable<Result<std::optional<UpdateOffer>>> run_check(
    std::shared_ptr<const Updater::Impl> impl) {
    const auto& config = impl->config;
    std::string failures;
    // The first manifest that parses decides the result. If it is not newer, the check ends with
    // no offer without asking later endpoints. A network, size or parse failure, or a missing
    // platform, moves on to the next endpoint.
    for (const auto& endpoint : config.endpoints) {
        // Collects "endpoint: why" entries, joined by "; ", for the final error.
        const auto failed = [&](std::string why) {
            if (!failures.empty()) failures += "; ";
            failures += endpoint + ": " + why;
        };
        auto options = capped_get(kMaxManifestBytes);
        auto response = co_await impl->manifest_client.get(endpoint, std::move(options));
        if (!response) {
            failed(http_failure(response.error()));
            continue;
        }
        if (auto why = capped_failure(*response, kMaxManifestBytes, "the release manifest")) {
            failed(std::move(*why));
            continue;
        }
        auto parsed = parse_manifest(response->body);
        if (!parsed) {
            failed("invalid release manifest: " + parsed.error());
            continue;
        }
        // Equal precedence counts as current, so a manifest naming the running version yields no
        // offer.
        if (compare_versions(parsed->version, impl->current) <= 0)
            co_return std::optional<UpdateOffer>{};
        const auto& platforms = parsed->manifest.platforms;
        const auto release = platforms.find(config.platform_key);
        if (release == platforms.end()) {
            failed("the release " + parsed->manifest.version + " has no build for " +
                   config.platform_key);
            continue;
        }
        co_return UpdateOffer{config.current_version, parsed->manifest.version,
                              config.platform_key,    release->second.url,
                              parsed->manifest.notes, release->second.signature};
    }
    // Reached only when every endpoint failed; build refuses an empty endpoint list.
    co_return fail("no release manifest could be read: " + failures);
}

// The product every release's trusted comment names first.
constexpr std::string_view kReleaseProduct = "lorvanel";

// The manifest is not signed, so it cannot say which release an archive is: the signed trusted
// comment does, as "{product} {version} {platform}". Without this, anyone serving a manifest
// could install any older signed release (or another platform's) under a newer version.
Result<void> check_signed_release(std::string_view comment, std::string_view offered_version,
                                  std::string_view platform_key) {
    // Splits on each single space, so doubled, leading or trailing spaces produce empty parts,
    // which are refused below. A comment such as "A 1.2.0 P" gives exactly three parts.
    std::vector<std::string_view> parts;
    for (std::string_view rest = comment;;) {
        const auto blank = rest.find(' ');
        parts.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (parts.size() != 3 || std::ranges::any_of(parts, &std::string_view::empty))
        return fail("the signed release's trusted comment " + core::text::quoted(comment) +
                    " does not name a product, a version and a platform; nothing installed");
    const auto refuse = [](std::string_view what, std::string_view named, std::string_view here) {
        return fail("the signed release names " + std::string(what) + " " + std::string(named) +
                    " but " + std::string(here) + "; nothing installed");
    };
    if (parts[0] != kReleaseProduct)
        return refuse("product", parts[0], "this is " + std::string(kReleaseProduct));
    // Compared as exact text, so "1.2.0" and "1.2.0+b" do not match here even though they have
    // equal precedence.
    if (parts[1] != offered_version)
        return refuse("version", parts[1], "the manifest names " + std::string(offered_version));
    if (parts[2] != platform_key)
        return refuse("platform", parts[2], "this build is for " + std::string(platform_key));
    return {};
}

struct PreparedInstall {
    Signature signature;
    fs::path root;
};

// Everything about an offer that can be refused before its archive is downloaded. An offer
// is re-checked here: a manifest can never force a downgrade or a re-install.
Result<PreparedInstall> prepare_install(const Updater::Impl& impl, const UpdateOffer& offer) {
    // An offer handed in by a caller goes through the same checks as one from check, so every
    // field is checked again here.
    auto offered = parse_version(offer.version);
    if (!offered) return fail("the offered version: " + offered.error());
    if (compare_versions(*offered, impl.current) <= 0)
        return fail("the offered version " + offer.version +
                    " is not newer than the running version " + impl.config.current_version);
    if (!is_https(offer.download_url))
        return fail("the update URL is not HTTPS: " + offer.download_url);
    if (offer.signature.empty()) return fail("the update has no signature");
    auto signature = parse_signature(offer.signature);
    if (!signature) return fail(signature.error());
    // Before any download, this checks the key id and the global signature, which is what lets
    // check_signed_release rely on the trusted comment. The signature over the archive itself is
    // checked only after the download.
    if (auto trusted = verify_trusted_comment(*signature, impl.key); !trusted)
        return fail(trusted.error());
    if (auto release = check_signed_release(signature->trusted_comment, offer.version,
                                            impl.config.platform_key);
        !release)
        return fail(release.error());

    fs::path root = impl.config.install_root;
    if (root.empty()) {
        auto running = running_install_location();
        if (!running) return fail(running.error());
        root = std::move(*running);
    }
    // The tree of the chosen root is checked before any archive bytes are fetched.
    if (auto tree = check_release_tree(root); !tree) return fail(tree.error());
    return PreparedInstall{std::move(*signature), std::move(root)};
}

// g++ 12 wrongly reports asio's coroutine-frame operator new and delete as mismatched for
// this coroutine (a false positive for frames with their own allocation functions).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<Result<std::string>> run_download_and_install(
    std::shared_ptr<const Updater::Impl> impl, UpdateOffer offer, DownloadChunkCallback on_chunk,
    DownloadFinishCallback on_finish) {
    auto prepared = prepare_install(*impl, offer);
    if (!prepared) co_return fail(prepared.error());

    const std::uint64_t cap = impl->config.max_archive_bytes;
    auto options = capped_get(cap);
    // The chunk callback goes to the client. on_finish runs only after the body was read whole
    // within the cap, before the signature check.
    options.on_body_chunk = std::move(on_chunk);
    auto response = co_await impl->download_client.get(offer.download_url, std::move(options));
    if (!response)
        co_return fail("download " + offer.download_url + ": " + http_failure(response.error()));
    if (auto why = capped_failure(*response, cap, "the update archive"))
        co_return fail("download " + offer.download_url + ": " + *why);
    if (on_finish) on_finish();

    const std::string_view body = response->body;
    // Capturing by reference works because the coroutine frame, which holds body, prepared and
    // impl, stays alive until run_blocking finishes.
    auto verify_and_install = [&]() -> Result<void> {
        if (auto verified = verify(body, prepared->signature, impl->key); !verified)
            return verified;
        return install_archive(body, prepared->root, impl->config.min_unpacked_limit);
    };
    // The archive is installed only if verify succeeds, and both steps run as blocking work.
    auto installed = co_await core::run_blocking(std::move(verify_and_install));
    if (!installed) co_return fail(installed.error());
    // Success yields the version text that was installed.
    co_return offer.version;
}

#pragma GCC diagnostic pop

}  // namespace

// Both tasks hold the updater's state themselves, so they may outlive the Updater.
boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::check() const {
    return run_check(impl_);
}

boost::asio::awaitable<Result<std::string>> Updater::download_and_install(
    UpdateOffer offer, DownloadChunkCallback on_chunk, DownloadFinishCallback on_finish) const {
    return run_download_and_install(impl_, std::move(offer), std::move(on_chunk),
                                    std::move(on_finish));
}

}  // namespace lorvanel::app
