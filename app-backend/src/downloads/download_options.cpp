/*
 * Builds the options and HTTP clients that downloads use, plus two GET option sets whose
 * read_body_if predicate inspects the response head to decide whether the body is read;
 * status_first wraps the predicate of capped_body with a status check.
 */
#include "downloads/download_options.hpp"

#include <utility>

namespace lorvanel::app {

DownloadOptions application_download_options() {
    DownloadOptions options;
    // The CA file comes only from the test hook; otherwise extra_ca_file stays empty.
    if (auto file = test_hook_value(kExtraCaFileVariable)) options.extra_ca_file = *file;
    return options;
}

Result<core::HttpClient> make_download_client(const DownloadOptions& options,
                                              std::chrono::milliseconds timeout) {
    core::HttpClientOptions client_options;
    // A timeout set in options replaces the caller's timeout, whatever its length.
    client_options.timeout = options.timeout.value_or(timeout);
    client_options.extra_ca_file = options.extra_ca_file;
    return core::HttpClient::create(std::move(client_options));
}

core::HttpGetOptions capped_body(std::uint64_t max_body_bytes) {
    core::HttpGetOptions options;
    options.max_body_bytes = max_body_bytes;
    options.read_body_if = [max_body_bytes](const core::HttpResponseHead& head) {
        // Example: cap 1048576 and Content-Length 2000000 declines the body; a response with no
        // announced length is read, up to the cap.
        return !(head.content_length && *head.content_length > max_body_bytes);
    };
    return options;
}

core::HttpGetOptions status_first(std::uint64_t max_body_bytes) {
    core::HttpGetOptions options = capped_body(max_body_bytes);
    options.read_body_if =
        [within = std::move(options.read_body_if)](const core::HttpResponseHead& head) {
            return is_success_status(head.status) && within(head);
        };
    return options;
}

std::string size_limit_text(std::string_view what, std::uint64_t max_bytes) {
    // Whole MiB by integer division: 5242880 gives "5MB", 1572864 gives "1MB", anything under
    // 1048576 gives "0MB".
    return std::string(what) + " exceeds " + std::to_string(max_bytes / (1024 * 1024)) + "MB limit";
}

}  // namespace lorvanel::app
