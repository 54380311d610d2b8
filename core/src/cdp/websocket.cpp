#include "cdp/websocket.hpp"

#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "lorvanel/core/http.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Outgoing messages are masked through this buffer; larger means fewer socket writes for
// the long scripts.
constexpr std::size_t kWriteBufferBytes = 512u << 10;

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
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("URL error: invalid port number");
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("URL error: No host name in the URL");
    if (port.empty()) {
        port = "80";
    } else {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc{} || end != port.data() + port.size() || value > 65535)
            return fail("URL error: invalid port number");
    }
    return WsUrl{std::string(host), std::string(port), std::string(authority), std::move(target)};
}

std::string describe_ws_error(const error_code& error) {
    if (error == websocket::error::closed || error == asio::error::operation_aborted)
        return "Trying to work with closed connection";
    if (is_io_error(error)) return "IO error: " + error.message();
    return "WebSocket protocol error: " + error.message();
}

WsConnection::WsConnection(asio::any_io_executor strand) : strand_(strand), ws_(strand) {}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> WsConnection::open(std::string url) {
    auto parsed = parse_ws_url(url);
    if (!parsed) co_return fail(parsed.error());
    auto connection = std::make_shared<WsConnection>(task_executor());
    auto connecting = asio::co_spawn(connection->strand_, connection->connect(std::move(*parsed)),
                                     asio::use_awaitable);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail(connected.error());
    co_return connection;
}

asio::awaitable<Result<void>> WsConnection::connect(WsUrl url) {
    auto& socket = ws_.next_layer();
    error_code address_error;
    const auto address = asio::ip::make_address(url.host, address_error);
    if (!address_error) {
        const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(std::stoul(url.port)));
        auto [error] = co_await socket.async_connect(endpoint, use_tuple);
        if (error) co_return fail("IO error: " + error.message());
    } else {
        tcp::resolver resolver(strand_);
        auto [resolve_error, endpoints] =
            co_await resolver.async_resolve(url.host, url.port, use_tuple);
        if (resolve_error) co_return fail("IO error: " + resolve_error.message());
        auto [error, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
        if (error) co_return fail("IO error: " + error.message());
    }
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

asio::awaitable<error_code> WsConnection::write_text(const std::vector<std::string>& pieces) {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(pieces.size());
    for (const auto& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
    auto [error, written] = co_await ws_.async_write(buffers, use_tuple);
    co_return error;
}

asio::awaitable<error_code> WsConnection::read_text(std::string_view& text) {
    for (;;) {
        // A long reply should not pin its buffer for the rest of the session.
        read_buffer_.clear();
        if (read_buffer_.capacity() > (1u << 20)) read_buffer_.shrink_to_fit();
        auto [error, size] = co_await ws_.async_read(read_buffer_, use_tuple);
        if (error) co_return error;
        if (!ws_.got_text()) continue;
        const auto data = read_buffer_.cdata();
        text = std::string_view(static_cast<const char*>(data.data()), data.size());
        co_return error_code{};
    }
}

void WsConnection::start_close() {
    if (close_started_.exchange(true)) return;
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->ws_.async_close(websocket::close_reason{}, [self](error_code) {});
    });
}

}  // namespace lorvanel::core::cdp
