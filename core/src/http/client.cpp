#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lorvanel/core/http.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sets up curl (and with it the TLS library) once per process, while the program starts
// and before any thread of ours runs, so that creating a client loads and initialises
// nothing: a listing's deadline is not spent on it.
const CURLcode global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT);

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Loopback never goes through a proxy; the environment's own exceptions stay.
std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            list += ",";
            list += value;
            break;
        }
    }
    return list;
}

// One transfer's state, filled by curl's callbacks.
struct Transfer {
    const HttpGetOptions* options = nullptr;
    HttpResponse response;
    bool head_done = false;
    bool declined = false;
    // The head being read; a redirect or an interim response starts a new one.
    bool has_location = false;
    bool chunked = false;
    std::optional<std::uint64_t> announced;

    void start_head(std::string_view status_line) {
        response = HttpResponse{};
        has_location = false;
        chunked = false;
        announced.reset();
        // "HTTP/1.1 404 Not Found", "HTTP/2 200"
        auto space = status_line.find(' ');
        if (space == std::string_view::npos) return;
        auto code = status_line.substr(space + 1, 3);
        if (code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
            std::isdigit(static_cast<unsigned char>(code[1])) &&
            std::isdigit(static_cast<unsigned char>(code[2]))) {
            response.status = static_cast<std::uint16_t>((code[0] - '0') * 100 +
                                                         (code[1] - '0') * 10 + (code[2] - '0'));
        }
    }

    bool is_followed_redirect() const {
        const auto status = response.status;
        return status >= 300 && status < 400 && status != 304 && has_location;
    }

    // False ends the transfer.
    bool finish_head() {
        if (response.status < 200 || is_followed_redirect()) return true;
        head_done = true;
        if (!chunked) response.content_length = announced;
        if (announced && !chunked) {
            std::uint64_t reserve = *announced;
            if (options->max_body_bytes) reserve = std::min(reserve, *options->max_body_bytes);
            response.body.reserve(std::min<std::uint64_t>(reserve, 64u << 20));
        }
        if (options->read_body_if && !options->read_body_if(response)) {
            declined = true;
            response.body_read = false;
            return false;
        }
        return true;
    }

    bool header_line(std::string_view line) {
        if (head_done) return true;  // trailers
        if (line.starts_with("HTTP/")) {
            start_head(line);
            return true;
        }
        if (line == "\r\n" || line == "\n") return finish_head();
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        auto name = line.substr(0, colon);
        auto value = trim_blanks(line.substr(colon + 1));
        if (same_name(name, "content-type")) {
            if (!response.content_type) response.content_type = std::string(value);
        } else if (same_name(name, "content-length")) {
            if (!announced) announced = parse_length(value);
        } else if (same_name(name, "transfer-encoding")) {
            chunked = true;
        } else if (same_name(name, "location")) {
            has_location = true;
        }
        return true;
    }

    // False ends the transfer.
    bool body_bytes(std::string_view bytes) {
        response.body_bytes_received += bytes.size();
        if (const auto& max = options->max_body_bytes) {
            if (response.body.size() + bytes.size() > *max) {
                response.body.append(bytes.substr(0, *max - response.body.size()));
                response.body_over_limit = true;
                return false;
            }
        }
        response.body.append(bytes);
        return true;
    }
};

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    return transfer.header_line(std::string_view(buffer, length)) ? length : 0;
}

size_t on_body(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    return transfer.body_bytes(std::string_view(buffer, length)) ? length : 0;
}

}  // namespace

std::string HttpError::message() const {
    if (kind == HttpErrorKind::Send) return "error sending request for url (" + url + ")";
    return "request or response body error";
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    if (global_init_code != CURLE_OK)
        return fail(std::string("TLS backend initialisation failed: ") +
                    curl_easy_strerror(global_init_code));
    if (!options.extra_ca_file.empty()) {
        std::ifstream probe(options.extra_ca_file);
        if (!probe)
            return fail("read CA file " + options.extra_ca_file.string() + ": " +
                        std::strerror(errno));
    }
    return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::get_blocking(
    const std::string& url, const HttpGetOptions& options) const {
    auto send_error = [&](std::string detail) {
        return std::unexpected(HttpError{HttpErrorKind::Send, url, std::move(detail)});
    };
    EasyHandle easy(curl_easy_init());
    if (!easy) return send_error("curl_easy_init failed");
    CURL* h = easy.get();

    Transfer transfer;
    transfer.options = &options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string no_proxy = no_proxy_list();

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The system store stays in use (the default CA directory); this file is added to it.
    const std::string extra_ca = options_.extra_ca_file.string();
    if (!extra_ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, extra_ca.c_str());

    const CURLcode code = curl_easy_perform(h);
    const bool stopped_on_purpose =
        code == CURLE_WRITE_ERROR && (transfer.declined || transfer.response.body_over_limit);
    if (code == CURLE_OK || stopped_on_purpose) {
        if (!transfer.head_done) return send_error("no response head");  // e.g. an HTTP/0.9 answer
        return std::move(transfer.response);
    }
    std::string detail = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') detail += std::string(": ") + error_buffer;
    const auto kind = transfer.head_done ? HttpErrorKind::Body : HttpErrorKind::Send;
    return std::unexpected(HttpError{kind, url, std::move(detail)});
}

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::get(
    std::string url, HttpGetOptions options) const {
    auto transfer = [client = *this, url = std::move(url), options = std::move(options)] {
        return client.get_blocking(url, options);
    };
    co_return co_await run_blocking(std::move(transfer));
}

}  // namespace lorvanel::core
