#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Sets up curl (and with it the TLS library) once per process, while the program starts
// and before any thread of ours runs, so that creating a client loads and initialises
// nothing: a listing's deadline is not spent on it.
const CURLcode global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT);

// Name look-ups and TLS sessions shared by every transfer of the process, so that a burst of
// requests to one host (a catalog's previews) resolves it once and resumes the session of
// the first handshake instead of making a full one each. curl keys a session by host, port
// and the whole TLS configuration (the CA file included), so a session made under one trust
// setting is never resumed under another. Connections are not shared: curl does not
// support a shared connection cache across threads.
class SharedCaches {
  public:
    SharedCaches() : share_(curl_share_init()) {
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    SharedCaches(const SharedCaches&) = delete;
    SharedCaches& operator=(const SharedCaches&) = delete;
    // Never cleaned up: a transfer may still run while the process ends.

    /// Null when curl could not make one; transfers then keep their own caches.
    CURLSH* handle() const { return share_; }

  private:
    static std::mutex& mutex_for(void* self, curl_lock_data data) {
        auto& mutexes = static_cast<SharedCaches*>(self)->mutexes_;
        return mutexes[static_cast<std::size_t>(data) % mutexes.size()];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        mutex_for(self, data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { mutex_for(self, data).unlock(); }

    CURLSH* share_;
    // One per kind of shared data, the share object's own state among them.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

CURLSH* shared_caches() {
    static SharedCaches* const caches = new SharedCaches();
    return caches->handle();
}

// A new easy handle that keeps at most one idle connection: the transfer pool's threads
// would otherwise hold several sockets each to hosts they may never ask again.
EasyHandle new_easy_handle() {
    EasyHandle handle(curl_easy_init());
    if (handle) curl_easy_setopt(handle.get(), CURLOPT_MAXCONNECTS, 1L);
    return handle;
}

// Each thread keeps one easy handle for its transfers and resets it after each: a reset
// keeps the handle's idle connection, so the next request to that host under the same TLS
// settings and proxy skips the TCP and TLS handshakes, and its cached certificate store, so
// the CA files are not parsed again for every connection. A transfer started inside another's
// callback on the same thread gets a handle of its own.
class LentHandle {
  public:
    LentHandle() {
        if (!kept_) kept_ = new_easy_handle();
        if (kept_ && !kept_in_use_) {
            kept_in_use_ = true;
            handle_ = kept_.get();
        } else {
            own_ = new_easy_handle();
            handle_ = own_.get();
        }
    }
    ~LentHandle() {
        if (!handle_ || own_) return;
        // Drops the finished transfer's options, pointers into its stack frame among them.
        curl_easy_reset(handle_);
        curl_easy_setopt(handle_, CURLOPT_MAXCONNECTS, 1L);
        kept_in_use_ = false;
    }
    LentHandle(const LentHandle&) = delete;
    LentHandle& operator=(const LentHandle&) = delete;

    /// Null when curl could not make a handle.
    CURL* get() const { return handle_; }

  private:
    static thread_local EasyHandle kept_;
    static thread_local bool kept_in_use_;
    EasyHandle own_;
    CURL* handle_ = nullptr;
};

thread_local EasyHandle LentHandle::kept_;
thread_local bool LentHandle::kept_in_use_ = false;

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

// The first value of a header of the current response, if it has one. curl owns the text
// and reuses it at the next look-up: copy it before asking again.
std::optional<std::string_view> header_value(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return std::nullopt;
    return std::string_view(header->value);
}

// One transfer's state, filled by curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const HttpGetOptions* options = nullptr;
    HttpResponse response;
    bool head_done = false;
    bool declined = false;

    // Interim (1xx) heads and redirects that curl follows end before the final head.
    bool is_final_head() const {
        if (response.status < 200) return false;
        const bool redirect =
            response.status >= 300 && response.status < 400 && response.status != 304;
        return !(redirect && header_value(easy, "Location"));
    }

    void read_head() {
        response = HttpResponse{};
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<std::uint16_t>(status >= 0 && status <= 999 ? status : 0);
        if (auto type = header_value(easy, "Content-Type"))
            response.content_type = std::string(*type);
        // A chunked body's length is only known at its end, whatever Content-Length says.
        if (header_value(easy, "Content-Length") && !header_value(easy, "Transfer-Encoding")) {
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0) response.content_length = static_cast<std::uint64_t>(length);
        }
    }

    // Called at the blank line that ends each head; false ends the transfer.
    bool end_of_head() {
        read_head();
        if (!is_final_head()) return true;
        head_done = true;
        if (const auto announced = response.content_length) {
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
        if (line == "\r\n" || line == "\n") return end_of_head();
        return true;
    }

    // False ends the transfer.
    bool body_bytes(std::string_view bytes) {
        if (!head_done) return true;  // the body of a redirect that is followed
        response.body_bytes_received += bytes.size();
        if (const auto& max = options->max_body_bytes) {
            if (response.body.size() + bytes.size() > *max) {
                response.body.append(bytes.substr(0, *max - response.body.size()));
                response.body_over_limit = true;
                return false;
            }
        }
        response.body.append(bytes);
        if (options->on_body_chunk) options->on_body_chunk(bytes.size(), response.content_length);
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
        const UniqueFd probe(::open(options.extra_ca_file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!probe)
            return fail("read CA file " + options.extra_ca_file.string() + ": " +
                        files::error_text(errno));
    }
    return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::get_blocking(
    const std::string& url, const HttpGetOptions& options) const {
    auto send_error = [&](std::string detail) {
        return std::unexpected(HttpError{HttpErrorKind::Send, url, std::move(detail)});
    };
    // Before the handle, so that they outlive its reset.
    Transfer transfer;
    transfer.options = &options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string no_proxy = no_proxy_list();
    const std::string extra_ca = options_.extra_ca_file.string();

    const LentHandle easy;
    if (!easy.get()) return send_error("curl_easy_init failed");
    CURL* h = easy.get();
    transfer.easy = h;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const bool keep_https =
        options_.https_redirects_only && text::starts_with_ascii_ci(url, "https://");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
    if (CURLSH* share = shared_caches()) curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The system store stays in use (the default CA directory); this file is added to it.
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
    co_return co_await run_transfer(std::move(transfer));
}

}  // namespace lorvanel::core
