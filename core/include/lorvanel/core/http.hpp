#pragma once
// HTTP(S) GET on libcurl. Each request runs on the runtime's transfer pool, which caps the
// transfers at once and queues the rest; nothing else waits there. The process's transfers
// share name look-ups and TLS sessions (a session is resumed only under the same TLS
// settings, the trusted CAs included); each thread keeps the last connection it used open
// for its next request to that host, under the same TLS settings and proxy. Certificates are
// checked against the system trust store; proxies come from the environment (never for loopback
// hosts); redirects are followed (from HTTPS to plain HTTP too, unless
// `HttpClientOptions::https_redirects_only`); the body is never decompressed, so an announced
// length is the body's length.
//
//     HttpClientOptions options;
//     options.timeout = 30s;
//     auto client = HttpClient::create(options);
//     if (!client) return fail("http client: " + client.error());
//     auto response = co_await client->get(url);
//     if (!response) return fail("failed to fetch theme catalog: " + response.error().message());

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status);

/// The status as its number, a blank and its reason phrase: "404 Not Found".
std::string status_text(std::uint16_t status);

/// What is known of a response once its head has arrived.
struct HttpResponseHead {
    std::uint16_t status = 0;
    /// The first Content-Type header's value as sent (surrounding blanks removed).
    std::optional<std::string> content_type;
    /// The body length announced by Content-Length (absent for chunked bodies).
    std::optional<std::uint64_t> content_length;
};

struct HttpResponse : HttpResponseHead {
    std::string body;
    /// False when `HttpGetOptions::read_body_if` declined the body.
    bool body_read = true;
    /// True when more than `HttpGetOptions::max_body_bytes` arrived: the transfer stopped
    /// there and `body` holds only the first `max_body_bytes` bytes.
    bool body_over_limit = false;
    /// Body bytes that arrived before the transfer ended, kept or not.
    std::uint64_t body_bytes_received = 0;
};

enum class HttpErrorKind {
    /// No response head arrived: name resolution, connection, TLS, or the time limit.
    Send,
    /// The head arrived but the body could not be read to its end.
    Body,
};

struct HttpError {
    HttpErrorKind kind;
    std::string url;
    /// curl's own description, for logs.
    std::string detail;
    /// Nothing listened there: the connection was refused (told apart by `get_loopback`).
    bool refused = false;

    /// "error sending request for url ({url})" or "request or response body error".
    std::string message() const;
};

/// Length of one received body chunk, and the length the response announced, if any.
using HttpBodyChunkCallback =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

struct HttpGetOptions {
    /// Stop as soon as the body grows past this many bytes.
    std::optional<std::uint64_t> max_body_bytes;
    /// Asked once the final head has arrived (on the transfer's thread); false ends the
    /// transfer without the body.
    std::function<bool(const HttpResponseHead&)> read_body_if;
    /// Called for each chunk of the final response's body as it arrives, while the transfer
    /// runs: on the thread that runs it (a transfer-pool thread for `get`, the caller's for
    /// `get_blocking`), one call after the other. The transfer waits for it, so it must return
    /// quickly and never block. Not called for the chunk that takes the body past
    /// `max_body_bytes`, nor for a body that `read_body_if` declined.
    HttpBodyChunkCallback on_body_chunk;
};

struct HttpClientOptions {
    /// Total time of one request: connecting, sending, the response and its body.
    std::chrono::milliseconds timeout{30'000};
    /// For tests: a PEM file whose certificates are trusted besides the system store.
    std::filesystem::path extra_ca_file;
    /// When true, a request for an HTTPS URL follows redirects only to HTTPS URLs: a redirect
    /// to plain HTTP fails it as a send error before anything is sent there. Requests for
    /// plain-HTTP URLs are not affected.
    bool https_redirects_only = false;
};

/// Holds the settings that every request of one caller shares. Cheap to copy.
class HttpClient {
  public:
    /// Fails when the TLS layer cannot be set up or the extra CA file cannot be read.
    static Result<HttpClient> create(HttpClientOptions options);

    /// GET `url`. Any status is a response; only transport failures are errors.
    boost::asio::awaitable<std::expected<HttpResponse, HttpError>> get(
        std::string url, HttpGetOptions options = {}) const;

    /// The same transfer, run on the calling thread.
    std::expected<HttpResponse, HttpError> get_blocking(const std::string& url,
                                                        const HttpGetOptions& options = {}) const;

  private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    HttpClientOptions options_;
};

/// GET `http://127.0.0.1:{port}{target}` through Beast on the calling task's own executor,
/// for the small answers of a service on this machine (the DevTools endpoint's target list):
/// it never waits for the transfer pool, so downloads cannot hold it up. No proxy, no TLS, no
/// redirects, one connection per call. `limit` bounds the whole exchange; the body is read
/// only after a status of 200 to 299 (otherwise `body_read` is false) and fails as a body
/// error past 64 MiB. Failures are told apart as `HttpClient::get` tells them.
boost::asio::awaitable<std::expected<HttpResponse, HttpError>> get_loopback(
    std::uint16_t port, std::string target, std::chrono::milliseconds limit);

}  // namespace lorvanel::core
