#include "cdp/websocket.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "lorvanel/core/http.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A message from the host, read as far as it is a reply: a non-negative integer "id" makes
// it one; an "error" member (with any value) wins over "result".
struct ReplyError {
    json::Loose<std::string> message;
    json::Loose<std::int64_t> code;
};

struct ReplyMessage {
    json::Loose<std::uint64_t> id;
    json::Loose<ReplyError> error;
    boost::json::value result;
};

}  // namespace
}  // namespace lorvanel::core::cdp

namespace lorvanel::core::json {

template <>
struct Describe<cdp::ReplyError> {
    static constexpr std::string_view name = "ReplyError";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{field("message", &cdp::ReplyError::message),
                                               field("code", &cdp::ReplyError::code)};
};

template <>
struct Describe<cdp::ReplyMessage> {
    static constexpr std::string_view name = "ReplyMessage";
    static constexpr bool array_form = false;
    static constexpr auto members =
        std::tuple{field("id", &cdp::ReplyMessage::id), field("error", &cdp::ReplyMessage::error),
                   defaulted("result", &cdp::ReplyMessage::result)};
};

}  // namespace lorvanel::core::json

namespace lorvanel::core::cdp {
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Outgoing messages are masked through this buffer; larger means fewer socket writes for
// the long scripts.
constexpr std::size_t kWriteBufferBytes = 512u << 10;
// The hosts a session may go to, lower case and as written in a URL: the addresses of this
// machine's loopback interface, and the name that always stands for them.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

bool is_io_error(const error_code& error) {
    return error.category() == boost::system::system_category() ||
           error.category() == asio::error::get_misc_category() ||
           error.category() == asio::error::get_netdb_category() ||
           error.category() == asio::error::get_addrinfo_category() ||
           error == beast::http::error::end_of_stream;
}

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return fail("URL error: relative URL without a base");
    std::string scheme(url.substr(0, scheme_end));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "ws") return fail("URL error: URL scheme not supported");

    std::string_view rest = url.substr(scheme_end + 3);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    std::string target =
        authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
    if (target.front() == '?') target.insert(target.begin(), '/');
    if (authority.find('@') != std::string_view::npos)
        return fail("URL error: user info is not allowed");

    std::string_view host_as_written = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
        host_as_written = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("URL error: invalid port number");
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host_as_written = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host_as_written.empty()) return fail("URL error: No host name in the URL");
    // A session carries the theme and runs scripts in the host's pages; the host's endpoint is
    // on this machine, so a target list that names another host is not followed there.
    std::string host = text::to_ascii_lower(host_as_written);
    if (std::ranges::find(kLoopbackHosts, host) == kLoopbackHosts.end())
        return fail("URL error: host " + text::quoted(host_as_written) +
                    " is not 127.0.0.1, localhost or [::1]");
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    if (port.empty()) {
        port = "80";
    } else {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc{} || end != port.data() + port.size() || value > 65535)
            return fail("URL error: invalid port number");
    }
    return WsUrl{std::move(host), std::string(port), std::string(authority), std::move(target)};
}

std::string describe_ws_error(const error_code& error) {
    if (error == websocket::error::closed || error == asio::error::operation_aborted)
        return "Trying to work with closed connection";
    if (is_io_error(error)) return "IO error: " + error.message();
    return "WebSocket protocol error: " + error.message();
}

std::optional<Reply> read_reply(std::string_view text) {
    auto message = json::decode<ReplyMessage>(text);
    if (!message || !message->id.value) return std::nullopt;
    const std::uint64_t id = *message->id.value;
    if (message->error.present) {
        const auto& error = message->error.value;
        const std::string text_of_message =
            error && error->message.value ? *error->message.value : "CDP error";
        const std::int64_t code = error && error->code.value ? *error->code.value : 0;
        return Reply{id, fail(text_of_message + " (" + std::to_string(code) + ")")};
    }
    return Reply{id, std::move(message->result)};
}

WsConnection::WsConnection(asio::any_io_executor strand)
    : strand_(strand), ws_(strand), timer_(strand) {}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> WsConnection::open(std::string url) {
    auto parsed = parse_ws_url(url);
    if (!parsed) co_return fail(parsed.error());
    auto connection = std::make_shared<WsConnection>(task_executor());
    auto connecting = asio::co_spawn(connection->strand_, connection->connect(std::move(*parsed)),
                                     asio::use_awaitable);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail(connected.error());
    asio::co_spawn(connection->strand_, read_loop(connection), asio::detached);
    co_return connection;
}

asio::awaitable<Result<void>> WsConnection::connect(WsUrl url) {
    auto& socket = ws_.next_layer();
    // "localhost" is not looked up: it names this machine's loopback, whatever a resolver
    // would answer for it.
    const auto port = static_cast<std::uint16_t>(std::stoul(url.port));
    std::vector<tcp::endpoint> endpoints;
    if (url.host == "localhost") {
        endpoints = {{asio::ip::address_v4::loopback(), port},
                     {asio::ip::address_v6::loopback(), port}};
    } else {
        endpoints = {{asio::ip::make_address(url.host), port}};
    }
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
    if (connect_error) co_return fail("IO error: " + connect_error.message());
    socket.set_option(tcp::no_delay(true));

    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws_.read_message_max(kMaxIncomingBytes);
    ws_.write_buffer_bytes(kWriteBufferBytes);
    ws_.auto_fragment(false);
    // No Origin header: the host refuses DevTools clients that send one it was not told of.
    websocket::response_type response;
    auto [error] = co_await ws_.async_handshake(response, url.host_header, url.target, use_tuple);
    if (error) {
        if (response.result_int() != 0 && response.result_int() != 101)
            co_return fail("HTTP error: " +
                           status_text(static_cast<std::uint16_t>(response.result_int())));
        co_return fail(describe_ws_error(error));
    }
    ws_.text(true);
    co_return Result<void>{};
}

// ---- from any task ----

asio::awaitable<Outcome> WsConnection::call(std::shared_ptr<Call> call) {
    auto self = shared_from_this();
    // The initiation runs in the caller's task; the rest happens on the strand, at once when
    // the strand is idle.
    auto initiate = [self, call](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        call->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
            slot.assign([self, weak = std::weak_ptr<Call>(call)](asio::cancellation_type) {
                asio::dispatch(self->strand_, [self, weak] {
                    if (auto cancelled = weak.lock()) self->cancel(cancelled);
                });
            });
        }
        asio::dispatch(self->strand_, [self, call] { self->start(call); });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(std::move(initiate),
                                                                              asio::use_awaitable);
}

void WsConnection::close(std::string text) {
    closed_.store(true, std::memory_order_release);
    asio::dispatch(strand_,
                   [self = shared_from_this(), text = std::move(text)] { self->close_here(text); });
}

asio::awaitable<void> WsConnection::close_and_wait(std::string text) {
    closed_.store(true, std::memory_order_release);
    auto self = shared_from_this();
    auto initiate = [self, text = std::move(text)](auto handler) mutable {
        asio::dispatch(self->strand_,
                       [self, text = std::move(text), handler = std::move(handler)]() mutable {
                           self->close_here(text);
                           auto executor = asio::get_associated_executor(handler, self->strand_);
                           asio::dispatch(executor, std::move(handler));
                       });
    };
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        std::move(initiate), asio::use_awaitable);
    co_await std::move(operation);
}

// ---- on the strand ----

void WsConnection::deliver(const std::shared_ptr<Call>& call, Outcome outcome) {
    if (!call->handler) return;
    call->stage = Call::Stage::Done;
    auto handler = std::move(*call->handler);
    call->handler.reset();
    // Resumes the waiting task in its own executor: on this thread when its strand is idle.
    auto executor = asio::get_associated_executor(handler);
    asio::dispatch(executor,
                   [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                       asio::get_associated_cancellation_slot(handler).clear();
                       std::move(handler)(std::move(outcome));
                   });
}

void WsConnection::forget(const std::shared_ptr<Call>& call) {
    pending_.erase(call->id);
    if (call->stage == Call::Stage::Queued) {
        auto found = std::find(queue_.begin(), queue_.end(), call);
        if (found != queue_.end()) queue_.erase(found);
    }
}

void WsConnection::start(const std::shared_ptr<Call>& call) {
    if (closed()) {
        deliver(call, fail("CDP session is closed"));
        return;
    }
    // The entry is in place before the message can leave, so no reply comes before it.
    pending_.emplace(call->id, call);
    queue_.push_back(call);
    arm_timer(call->deadline);
    kick_writer();
}

void WsConnection::cancel(const std::shared_ptr<Call>& call) {
    if (call->stage == Call::Stage::Done) return;
    forget(call);
    deliver(call, fail("CDP response channel closed"));
}

namespace {

// The writer's completions. They continue the writer's own flow: a write that the socket
// takes at once then completes on the thread that started it, after the handler under way,
// instead of waking another of the runtime's threads to take the strand from this one.
// They run on the strand, the socket's executor.
template <class Done>
struct WriterStep {
    std::shared_ptr<WsConnection> self;
    Done done;

    template <class... Args>
    void operator()(error_code error, Args&&...) {
        done(*self, error);
    }
    friend bool asio_handler_is_continuation(WriterStep*) { return true; }
};

template <class Done>
WriterStep<Done> writer_step(std::shared_ptr<WsConnection> self, Done done) {
    return WriterStep<Done>{std::move(self), std::move(done)};
}

}  // namespace

void WsConnection::kick_writer() {
    if (writer_running_) return;
    writer_running_ = true;
    // The writer starts here, on this strand, and its first write goes out at once.
    write_next();
}

void WsConnection::write_next() {
    // Once the socket is torn down, the reader's end fails what is still queued.
    while (!queue_.empty() && !torn_down_) {
        auto call = std::move(queue_.front());
        queue_.pop_front();
        if (call->stage != Call::Stage::Queued) continue;
        call->stage = Call::Stage::Writing;
        writing_ = call;
        // The stream keeps its own copy of the buffer list; the pieces stay in the call.
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(call->pieces.size());
        for (const auto& piece : call->pieces) buffers.emplace_back(piece.data(), piece.size());
        ws_.async_write(buffers,
                        writer_step(shared_from_this(), [](WsConnection& self, error_code error) {
                            self.written(error);
                        }));
        return;
    }
    if (close_wanted_ && !close_sent_ && !reader_done_ && !torn_down_) {
        close_sent_ = true;
        // Completes when the host answers (the reader sees its close frame) or when the
        // handshake's own time limit tears the connection down.
        ws_.async_close(websocket::close_reason{},
                        writer_step(shared_from_this(),
                                    [](WsConnection& self, error_code) { self.write_next(); }));
        return;
    }
    writer_running_ = false;
    if (reader_done_) tear_down();
}

void WsConnection::written(const error_code& error) {
    auto call = std::move(writing_);
    // Written or not, the message is not needed any more. Let go of it here, a long script
    // is not held until its reply and beyond: the reader resumes the waiting task, which may
    // build the next long message, while it still holds the call.
    call->pieces = {};
    // A reply, a time limit or a close may have ended the call meanwhile.
    if (call->stage == Call::Stage::Writing) {
        if (error) {
            forget(call);
            deliver(call, fail("CDP send failed: " + describe_ws_error(error)));
        } else if (reader_done_) {
            forget(call);
            deliver(call, fail("CDP socket closed"));
        } else {
            call->stage = Call::Stage::Sent;
        }
    }
    write_next();
}

asio::awaitable<void> WsConnection::read_loop(std::shared_ptr<WsConnection> self) {
    for (;;) {
        // A long reply should not pin its buffer for the rest of the session.
        self->read_buffer_.clear();
        if (self->read_buffer_.capacity() > (1u << 20)) self->read_buffer_.shrink_to_fit();
        auto [error, size] = co_await self->ws_.async_read(self->read_buffer_, use_tuple);
        if (error) break;
        if (!self->ws_.got_text()) continue;
        const auto data = self->read_buffer_.cdata();
        auto reply =
            read_reply(std::string_view(static_cast<const char*>(data.data()), data.size()));
        if (!reply) continue;
        auto found = self->pending_.find(reply->id);
        if (found == self->pending_.end()) continue;  // nobody waits for it any more
        auto call = std::move(found->second);
        self->pending_.erase(found);
        if (call->stage == Call::Stage::Queued) self->forget(call);
        deliver(call, std::move(reply->outcome));
    }
    self->reader_ended();
}

void WsConnection::reader_ended() {
    reader_done_ = true;
    closed_.store(true, std::memory_order_release);
    // The request being written learns its fate from its write.
    std::vector<std::shared_ptr<Call>> ended;
    for (auto& [id, call] : pending_) {
        if (call != writing_) ended.push_back(call);
    }
    for (const auto& call : ended) pending_.erase(call->id);
    queue_.clear();
    if (!writer_running_) tear_down();
    std::sort(ended.begin(), ended.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    for (const auto& call : ended) deliver(call, fail("CDP socket closed"));
}

void WsConnection::close_here(const std::string& text) {
    closed_.store(true, std::memory_order_release);
    std::vector<std::shared_ptr<Call>> ended;
    for (auto& [id, call] : pending_) ended.push_back(call);
    pending_.clear();
    queue_.clear();
    if (!reader_done_ && !torn_down_) {
        close_wanted_ = true;
        kick_writer();
    }
    std::sort(ended.begin(), ended.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    for (const auto& call : ended) deliver(call, fail(text));
}

void WsConnection::arm_timer(Clock::time_point at) {
    if (at >= timer_at_) return;
    timer_at_ = at;
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](error_code error) {
        if (error) return;  // armed anew, or the connection is going away
        if (auto self = weak.lock()) self->on_timer();
    });
}

void WsConnection::on_timer() {
    timer_at_ = Clock::time_point::max();
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Call>> expired;
    auto next = Clock::time_point::max();
    for (auto& [id, call] : pending_) {
        if (call->deadline <= now) {
            expired.push_back(call);
        } else {
            next = std::min(next, call->deadline);
        }
    }
    bool stuck = false;
    for (const auto& call : expired) {
        // A message cut off in the middle leaves the stream unusable.
        if (call->stage == Call::Stage::Writing) stuck = true;
        forget(call);
    }
    if (next != Clock::time_point::max()) arm_timer(next);
    if (stuck) {
        closed_.store(true, std::memory_order_release);
        tear_down();
    }
    std::sort(expired.begin(), expired.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    for (const auto& call : expired) deliver(call, fail("CDP request timed out: " + call->method));
}

void WsConnection::tear_down() {
    if (torn_down_) return;
    torn_down_ = true;
    error_code ignored;
    auto& socket = ws_.next_layer();
    socket.cancel(ignored);
    socket.close(ignored);
}

}  // namespace lorvanel::core::cdp
