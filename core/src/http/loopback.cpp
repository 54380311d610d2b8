// Plain HTTP GET of a loopback service on the runtime itself, beside the curl transfers
// rather than behind them.

#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "lorvanel/core/http.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Each asynchronous step hands back its error code in a tuple instead of throwing, so every step
// below checks it and maps it to a Send or Body error.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 64 << 20 is 67,108,864 bytes; a longer body makes the body read fail, which is reported as a
// Body error.
constexpr std::uint64_t kMaxBodyBytes = 64u << 20;

using Outcome = std::expected<HttpResponse, HttpError>;

// The exchange without a time limit; `head_arrived` tells the caller, when the limit ends
// it, which side of the head it stood on.
asio::awaitable<Outcome> exchange(std::uint16_t port, std::string target, std::string url,
                                  bool& head_arrived) {
    const auto failure = [&](HttpErrorKind kind, const boost::system::error_code& error) {
        return Outcome(std::unexpect, HttpError{kind, url, error.message()});
    };
    tcp::socket socket(co_await asio::this_coro::executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // Only IPv4 loopback is dialled; a refused connection is flagged so the caller can tell that
    // nothing listens on the port.
    if (auto [error] = co_await socket.async_connect(endpoint, use_tuple); error) {
        auto failed = failure(HttpErrorKind::Send, error);
        failed.error().refused = error == asio::error::connection_refused;
        co_return failed;
    }

    // 11 is the HTTP/1.1 version.
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::accept, "*/*");
    if (auto [error, sent] = co_await http::async_write(socket, request, use_tuple); error)
        co_return failure(HttpErrorKind::Send, error);

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    // Only the head is read first, so the status can decide whether the body is read at all.
    if (auto [error, read] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
        error)
        co_return failure(HttpErrorKind::Send, error);
    // From here on a timeout counts as a Body error rather than a Send error.
    head_arrived = true;

    HttpResponse response;
    const auto& head = parser.get();
    response.status = static_cast<std::uint16_t>(head.result_int());
    if (auto type = head.find(http::field::content_type); type != head.end())
        response.content_type = std::string(type->value());
    // A chunked body's length is only known at its end, so no length is reported for it.
    if (!parser.chunked() && parser.content_length())
        response.content_length = *parser.content_length();
    // A status outside 200–299 is returned without reading its body.
    if (response.status < 200 || response.status > 299) {
        response.body_read = false;
        co_return response;
    }
    // The same buffer and parser continue, since the buffer may already hold body bytes read past
    // the head.
    if (auto [error, read] = co_await http::async_read(socket, buffer, parser, use_tuple); error)
        co_return failure(HttpErrorKind::Body, error);
    response.body = std::move(parser.get().body());
    response.body_bytes_received = response.body.size();
    co_return response;
}

}  // namespace

asio::awaitable<Outcome> get_loopback(std::uint16_t port, std::string target,
                                      std::chrono::milliseconds limit) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    bool head_arrived = false;
    // `head_arrived` lives in this frame, which awaits the exchange to its end, so the reference
    // stays valid.
    auto exchanging = exchange(port, std::move(target), url, head_arrived);
    auto bounded = with_timeout(std::move(exchanging), limit);
    auto outcome = co_await std::move(bounded);
    // An empty outcome means the limit ended the exchange.
    if (outcome) co_return std::move(*outcome);
    const auto kind = head_arrived ? HttpErrorKind::Body : HttpErrorKind::Send;
    co_return std::unexpected(HttpError{kind, std::move(url), "timed out"});
}

}  // namespace lorvanel::core
