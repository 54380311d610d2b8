#pragma once
// A scriptable loopback server for tests: plain HTTP or HTTPS, answers written byte by byte
// from a script (statuses, headers, chunked bodies, stalls, resets), and websocket sessions
// driven by per-message scripts. It runs on a thread of its own on an ephemeral port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/env.hpp"

namespace lorvanel::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    Headers headers;
    /// The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

/// One step of a raw HTTP answer.
struct Step {
    enum class Kind { Write, Pause, Reset, WaitUntil, KeepOpen };
    Kind kind = Kind::Write;
    std::string bytes;
    std::chrono::milliseconds pause{0};
    std::function<bool()> ready;
};

Step write(std::string bytes);
Step pause(std::chrono::milliseconds duration);
/// Ends the connection with a TCP reset instead of a close.
Step reset();
/// Holds the answer back until `ready` gives true (asked every few milliseconds on the
/// server's thread), so a test can see what the client made of the bytes so far.
Step wait_until(std::function<bool()> ready);

/// Ends the answer without closing the connection: the server reads its next request.
Step keep_open();

/// Steps run in order; then the connection is closed (unless a step keeps it open).
struct RawReply {
    std::vector<Step> steps;
};

/// "HTTP/1.1 {status} {reason}" with Content-Length, "Connection: close", the extra
/// headers and the body.
RawReply respond(int status, std::string body, Headers headers = {},
                 std::string reason = "Whatever");

/// One action of a websocket script.
struct WsAction {
    enum class Kind { Text, Binary, Ping, Pause, Close, Drop };
    Kind kind = Kind::Text;
    std::string payload;
    std::chrono::milliseconds pause{0};
};

WsAction ws_text(std::string text);
WsAction ws_binary(std::string bytes);
WsAction ws_ping();
WsAction ws_pause(std::chrono::milliseconds duration);
/// A close frame (normal closure); the session then waits for the peer's answer.
WsAction ws_close();
/// Ends the TCP connection at once, without a close frame.
WsAction ws_drop();

struct WsScript {
    std::vector<WsAction> on_open;
    /// Called for every text message that arrives; its actions run before the next read.
    std::function<std::vector<WsAction>(const std::string& message)> on_message;
    /// When not 0: a message that has brought more than this many bytes and is not complete
    /// yet ends the TCP connection at once (a host that goes away while it is being written to).
    std::size_t drop_inside_message_over = 0;
};

using Reply = std::variant<RawReply, WsScript>;
using Handler = std::function<Reply(const Request&)>;

struct TlsFiles {
    std::filesystem::path ca_certificate;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};

class TestServer {
  public:
    /// Starts listening on `address` (127.0.0.1 or ::1) at a free port; with `tls`, every
    /// connection is HTTPS.
    explicit TestServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt,
                        std::string_view address = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    /// The address as a URL's host: "127.0.0.1", or "[::1]".
    const std::string& url_host() const;
    /// "http://{url_host}:{port}{path}" (https with TLS).
    std::string url(std::string_view path) const;

    /// Every HTTP request head received, websocket upgrades included.
    std::vector<Request> requests() const;
    /// Every websocket text message received, in order.
    std::vector<std::string> ws_messages() const;
    /// When each of them had arrived in full, in the same order.
    std::vector<std::chrono::steady_clock::time_point> ws_message_times() const;
    /// Websocket sessions that have ended (peer close, drop or error).
    std::size_t ws_sessions_ended() const;
    /// Pongs received, and close frames received from the peer.
    std::size_t ws_pongs() const;
    std::size_t ws_close_frames() const;

    /// Connections accepted so far, and of the TLS ones those whose handshake resumed an
    /// earlier session.
    std::size_t connections() const;
    std::size_t tls_sessions_resumed() const;
    /// CPU time the server's thread has used so far: every handshake, every encryption and
    /// every answer of this server runs on it.
    std::chrono::nanoseconds thread_cpu_time() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

/// A throw-away CA and a server certificate for 127.0.0.1 and localhost, made with the
/// openssl tool in `dir`.
TlsFiles make_test_certificates(const std::filesystem::path& dir);

}  // namespace lorvanel::testing
