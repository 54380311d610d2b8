/*
 * Runs a boost::asio io_context on a thread of its own. An accept loop spawns one coroutine per
 * connection. Each coroutine reads HTTP request heads, records them, and asks the handler for a
 * Reply. It then either plays the reply's raw steps or, for a websocket script on a plain
 * connection, upgrades the connection and runs the script. Every recording and counter the getters
 * return lives in State behind its mutex, because the getters run on the test's thread while the
 * io thread writes them.
 */
#include "support/test_server.hpp"

#include "lorvanel/core/process.hpp"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace lorvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
// This token hands errors back as tuple elements instead of throwing, so every await below checks
// its error_code itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Compares lengths first, then bytes ASCII case-insensitively. It returns the first match in
// arrival order, so `content-type` finds a `Content-Type` header.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return value;
    }
    return std::nullopt;
}

// Each factory fills only the member its Kind uses; the other members stay default.
Step write(std::string bytes) {
    return Step{Step::Kind::Write, std::move(bytes), {}, {}};
}
Step pause(std::chrono::milliseconds duration) {
    return Step{Step::Kind::Pause, {}, duration, {}};
}
Step reset() {
    return Step{Step::Kind::Reset, {}, {}, {}};
}
Step wait_until(std::function<bool()> ready) {
    return Step{Step::Kind::WaitUntil, {}, {}, std::move(ready)};
}
Step keep_open() {
    return Step{Step::Kind::KeepOpen, {}, {}, {}};
}

// The whole answer is one Write step. For example, respond(404, "no") sends "HTTP/1.1 404
// Whatever", then Content-Length: 2 and Connection: close, then the extra headers, a blank line
// and the body. A caller's own Content-Length would be sent as a second header.
RawReply respond(int status, std::string body, Headers headers, std::string reason) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return RawReply{{write(head + body)}};
}

WsAction ws_text(std::string text) {
    return {WsAction::Kind::Text, std::move(text), {}};
}
WsAction ws_binary(std::string bytes) {
    return {WsAction::Kind::Binary, std::move(bytes), {}};
}
WsAction ws_ping() {
    return {WsAction::Kind::Ping, {}, {}};
}
WsAction ws_pause(std::chrono::milliseconds duration) {
    return {WsAction::Kind::Pause, {}, duration};
}
WsAction ws_close() {
    return {WsAction::Kind::Close, {}, {}};
}
WsAction ws_drop() {
    return {WsAction::Kind::Drop, {}, {}};
}

// Kept alive through a shared_ptr, while coroutines and the io thread use it through a raw
// pointer. The destructor therefore stops and joins the thread before State can go away.
struct TestServer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> ssl;
    Handler handler;
    std::uint16_t port = 0;
    std::string url_host;
    std::thread thread;

    // Guards every field below it. The fields above are set in the constructor before the thread
    // starts, and are read without the lock.
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::string> messages;
    std::vector<std::chrono::steady_clock::time_point> message_times;
    std::size_t ws_ended = 0;
    std::size_t pongs = 0;
    std::size_t close_frames = 0;
    std::size_t connections = 0;
    std::size_t tls_resumed = 0;
};

namespace {

using State = TestServer::State;

// A linger of zero makes close send a TCP reset instead of a normal FIN. Errors are ignored
// because the socket may already be broken.
void abort_connection(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

asio::awaitable<void> sleep_ms(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

asio::awaitable<void> run_ws(State* state, tcp::socket& socket,
                             const http::request<http::string_body>& upgrade, WsScript script) {
    websocket::stream<tcp::socket&> ws(socket);
    // Accepts messages up to 256 MiB.
    ws.read_message_max(256u << 20);
    // Beast invokes this callback when a control frame arrives during a read, so pongs and close
    // frames are counted only while the session is reading.
    ws.control_callback([state](websocket::frame_type kind, beast::string_view) {
        std::lock_guard lock(state->mutex);
        if (kind == websocket::frame_type::pong) ++state->pongs;
        if (kind == websocket::frame_type::close) ++state->close_frames;
    });
    auto [accept_error] = co_await ws.async_accept(upgrade, use_tuple);
    // A failed handshake returns before the end of the function, so it does not count as an ended
    // session.
    if (accept_error) co_return;

    // Yields false once the session must stop: after a write or ping error, after a close, or
    // after a drop.
    auto run_actions = [&](std::vector<WsAction> actions) -> asio::awaitable<bool> {
        for (auto& action : actions) {
            switch (action.kind) {
                case WsAction::Kind::Text:
                case WsAction::Kind::Binary: {
                    ws.text(action.kind == WsAction::Kind::Text);
                    auto [error, n] =
                        co_await ws.async_write(asio::buffer(action.payload), use_tuple);
                    if (error) co_return false;
                    break;
                }
                case WsAction::Kind::Ping: {
                    auto [error] = co_await ws.async_ping({}, use_tuple);
                    if (error) co_return false;
                    break;
                }
                case WsAction::Kind::Pause:
                    co_await sleep_ms(action.pause);
                    break;
                case WsAction::Kind::Close: {
                    // After sending its close frame, async_close waits for the peer's close. Its
                    // error is ignored, and the session ends either way.
                    co_await ws.async_close(websocket::close_code::normal, use_tuple);
                    co_return false;
                }
                case WsAction::Kind::Drop:
                    abort_connection(socket);
                    co_return false;
            }
        }
        co_return true;
    };

    // on_open runs before any read; if it stops the session, nothing is read at all.
    bool open = co_await run_actions(std::move(script.on_open));
    while (open) {
        beast::flat_buffer buffer;
        bool ended = false;
        do {
            // Reads at most 64 KiB per call and loops until the message is complete, so the drop
            // check below sees partial sizes.
            auto [error, n] = co_await ws.async_read_some(buffer, 64u << 10, use_tuple);
            if (error) {
                ended = true;
            } else if (script.drop_inside_message_over != 0 && !ws.is_message_done() &&
                       buffer.size() > script.drop_inside_message_over) {
                abort_connection(socket);
                ended = true;
            }
        } while (!ended && !ws.is_message_done());
        if (ended) break;
        // Binary messages are read in full but are neither recorded nor passed to on_message.
        if (!ws.got_text()) continue;
        std::string message = beast::buffers_to_string(buffer.data());
        {
            std::lock_guard lock(state->mutex);
            state->messages.push_back(message);
            state->message_times.push_back(std::chrono::steady_clock::now());
        }
        if (script.on_message) open = co_await run_actions(script.on_message(message));
    }
    // Counts every session that got past the handshake, whichever way it ended.
    std::lock_guard lock(state->mutex);
    ++state->ws_ended;
}

// True when the connection stays open for the next request.
template <class Stream>
asio::awaitable<bool> run_steps(Stream& stream, tcp::socket& socket, RawReply reply) {
    for (auto& step : reply.steps) {
        switch (step.kind) {
            case Step::Kind::Write: {
                auto [error, n] =
                    co_await asio::async_write(stream, asio::buffer(step.bytes), use_tuple);
                if (error) co_return false;
                break;
            }
            case Step::Kind::Pause:
                co_await sleep_ms(step.pause);
                break;
            case Step::Kind::Reset:
                abort_connection(socket);
                co_return false;
            case Step::Kind::WaitUntil:
                while (!step.ready()) co_await sleep_ms(std::chrono::milliseconds(5));
                break;
            case Step::Kind::KeepOpen:
                // Returns without closing, so serve_stream reads the next request from the same
                // buffer.
                co_return true;
        }
    }
    // This shuts down the raw TCP socket even on TLS connections, so no TLS close_notify is sent.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Let the client read everything before the socket goes away.
    std::array<char, 4096> sink;
    // The drain ends only when the peer closes or an error occurs.
    for (;;) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
        if (error) break;
    }
    socket.close(ignored);
    co_return false;
}

template <class Stream>
asio::awaitable<void> serve_stream(State* state, Stream& stream, tcp::socket& socket,
                                   bool can_upgrade) {
    // Outlives each request, so bytes that arrive after one request head are kept for the next
    // read.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> head;
        auto [error, n] = co_await http::async_read(stream, buffer, head, use_tuple);
        if (error) co_return;
        // Only the method, target and headers are recorded; a request body is read but kept
        // nowhere.
        Request request{std::string(head.method_string()), std::string(head.target()), {}};
        for (const auto& field : head) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        {
            std::lock_guard lock(state->mutex);
            state->requests.push_back(request);
        }
        // The handler runs on the io thread without the lock held.
        Reply reply = state->handler(request);
        if (auto* script = std::get_if<WsScript>(&reply)) {
            // On TLS connections can_upgrade is false, so a WsScript reply there always gets a
            // 400, after which the connection ends.
            if (can_upgrade && websocket::is_upgrade(head)) {
                co_await run_ws(state, socket, head, std::move(*script));
            } else {
                co_await run_steps(stream, socket, respond(400, "not a websocket upgrade"));
            }
            co_return;
        }
        // std::get cannot throw here, because the WsScript case has already returned.
        if (!co_await run_steps(stream, socket, std::move(std::get<RawReply>(reply)))) co_return;
    }
}

asio::awaitable<void> serve(State* state, tcp::socket socket) {
    {
        std::lock_guard lock(state->mutex);
        // Counted before any TLS handshake, so connections whose handshake fails are counted too.
        ++state->connections;
    }
    if (!state->ssl) {
        co_await serve_stream(state, socket, socket, true);
        co_return;
    }
    asio::ssl::stream<tcp::socket&> tls(socket, *state->ssl);
    auto [error] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (error) co_return;
    // Asks OpenSSL whether the handshake resumed an earlier session.
    if (SSL_session_reused(tls.native_handle())) {
        std::lock_guard lock(state->mutex);
        ++state->tls_resumed;
    }
    co_await serve_stream(state, tls, socket, false);
}

asio::awaitable<void> accept_loop(State* state) {
    for (;;) {
        auto [error, socket] = co_await state->acceptor.async_accept(use_tuple);
        // Any accept error ends the loop for good, after which no new connections are taken.
        if (error) co_return;
        // Each connection runs as its own detached coroutine, which owns the moved socket.
        asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which is then read back. The certificate,
// key and address calls use the throwing overloads, so bad files or a bad address make the
// constructor throw.
TestServer::TestServer(Handler handler, std::optional<TlsFiles> tls, std::string_view address)
    : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    if (tls) {
        state_->ssl.emplace(asio::ssl::context::tls_server);
        state_->ssl->use_certificate_chain_file(tls->server_certificate.string());
        state_->ssl->use_private_key_file(tls->server_key.string(), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    // An IPv6 address gets brackets: "::1" becomes "[::1]".
    state_->url_host =
        endpoint.address().is_v6() ? "[" + std::string(address) + "]" : std::string(address);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(asio::socket_base::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    // The accept loop is queued before the thread starts, so io.run() has work and does not return
    // at once.
    asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// Stopping abandons any coroutines still in progress; their sockets close when State is destroyed.
TestServer::~TestServer() {
    state_->io.stop();
    state_->thread.join();
}

// Set once in the constructor, so it is read without the lock.
std::uint16_t TestServer::port() const {
    return state_->port;
}

const std::string& TestServer::url_host() const {
    return state_->url_host;
}

std::string TestServer::url(std::string_view path) const {
    return std::string(state_->ssl ? "https" : "http") + "://" + state_->url_host + ":" +
           std::to_string(state_->port) + std::string(path);
}

// Returns a copy taken under the lock, so the caller can keep it while the server runs on.
std::vector<Request> TestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<std::string> TestServer::ws_messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

std::vector<std::chrono::steady_clock::time_point> TestServer::ws_message_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->message_times;
}

std::size_t TestServer::ws_sessions_ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_ended;
}

std::size_t TestServer::ws_pongs() const {
    std::lock_guard lock(state_->mutex);
    return state_->pongs;
}

std::size_t TestServer::ws_close_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->close_frames;
}

std::size_t TestServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::size_t TestServer::tls_sessions_resumed() const {
    std::lock_guard lock(state_->mutex);
    return state_->tls_resumed;
}

// Reads the io thread's own CPU clock and returns 0 when the clock cannot be obtained or read.
std::chrono::nanoseconds TestServer::thread_cpu_time() const {
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(state_->thread.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &used) != 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Writes the server certificate's extensions file, then runs openssl three times in order: it
// makes a self-signed EC P-256 CA valid for 2 days, makes a server key and signing request, and
// signs that request with the CA using the extensions file.
TlsFiles make_test_certificates(const std::filesystem::path& dir) {
    const auto p = [&](const char* name) { return (dir / name).string(); };
    {
        std::ofstream ext(dir / "server.ext");
        ext << "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    const std::vector<std::vector<std::string>> commands = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         p("ca.key"),
         "-out",
         p("ca.pem"),
         "-days",
         "2",
         "-subj",
         "/CN=Lorvanel Test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
         p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile",
         p("server.ext")},
    };
    for (const auto& command : commands) {
        const auto run = core::run_tool(command.front(), {command.begin() + 1, command.end()});
        // A tool that cannot be started or exits non-zero throws, naming only the subcommand; both
        // of the first two runs report "req".
        if (!run || run->exit_code != 0) throw std::runtime_error("openssl failed: " + command[1]);
    }
    // The CA key, the request, the extensions file and the serial file stay behind in `dir`.
    return TlsFiles{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace lorvanel::testing
