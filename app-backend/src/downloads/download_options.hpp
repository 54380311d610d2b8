#pragma once
// What the catalog, preview and package downloads share: their options (the build's
// defaults in the application; tests point downloads at a loopback server they trust),
// the client made from them and the status-first reading rule.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/test_hooks.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

/// What a download may differ in from the application's own: a CA file trusted besides
/// the system store and a shorter total time limit. Never set from the page.
struct DownloadOptions {
    std::filesystem::path extra_ca_file;
    std::optional<std::chrono::milliseconds> timeout;
};

/// The options of the application's own downloads: the CA file of `kExtraCaFileVariable`
/// in a build that reads test hooks (`test_hook_value`), nothing else.
DownloadOptions application_download_options();

/// The client of one kind of download: `timeout` unless the options set a shorter one, and
/// their CA file. Fails with the client's own text.
Result<core::HttpClient> make_download_client(const DownloadOptions& options,
                                              std::chrono::milliseconds timeout);

/// A status from 200 to 299.
inline bool is_success_status(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

/// Reads at most `max_body_bytes` of the body: a longer announced length declines it before
/// it comes, and a body that grows past the cap stops there (see `exceeded_cap`).
core::HttpGetOptions capped_body(std::uint64_t max_body_bytes);

/// As `capped_body`, and the body is read only after a successful status.
core::HttpGetOptions status_first(std::uint64_t max_body_bytes);

/// A response of `capped_body` (or of `status_first`, after a successful status) whose body
/// was declined or stopped at the cap.
inline bool exceeded_cap(const core::HttpResponse& response) {
    return !response.body_read || response.body_over_limit;
}

/// "{what} exceeds {max in MiB}MB limit".
std::string size_limit_text(std::string_view what, std::uint64_t max_bytes);

}  // namespace lorvanel::app
