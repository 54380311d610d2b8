#pragma once
// The websocket under a DevTools session: one object owns the stream, and every operation
// on the stream runs on the connection's own strand. The reader task reads; requests run
// their exchange on the same strand and write through `write_text` one at a time (the
// session's `sink` lock); `start_close` sends the close frame once.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core::cdp {

/// Incoming messages and frames above this size end the connection.
inline constexpr std::size_t kMaxIncomingBytes = 64u << 20;

struct WsUrl {
    std::string host;         // without brackets
    std::string port;         // digits
    std::string host_header;  // host[:port] as written
    std::string target;       // path and query, at least "/"
};

/// A ws:// URL, or "URL error: {}".
Result<WsUrl> parse_ws_url(std::string_view url);

/// The client's own description of a failed operation: "IO error: {}",
/// "Trying to work with closed connection", "WebSocket protocol error: {}".
std::string describe_ws_error(const boost::system::error_code& error);

class WsConnection : public std::enable_shared_from_this<WsConnection> {
  public:
    explicit WsConnection(boost::asio::any_io_executor strand);

    /// Name resolution, TCP connection and upgrade on a new strand. No time limit of its own:
    /// the caller bounds it, and cancellation stops it. Errors in the client's forms
    /// ("IO error: {}", "HTTP error: {}", "URL error: {}").
    static boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> open(std::string url);

    /// Sends `pieces` as one text message and waits until it is written. Only on the
    /// connection's strand, one writer at a time.
    boost::asio::awaitable<boost::system::error_code> write_text(
        const std::vector<std::string>& pieces);

    /// For the reader task only, on the connection's strand: the next text message, which
    /// stays valid until the next call. Binary messages are skipped.
    boost::asio::awaitable<boost::system::error_code> read_text(std::string_view& text);

    /// Starts the close handshake (a close frame without code or reason) unless it was
    /// started before; does not wait for the peer. A failure is ignored.
    void start_close();

    const boost::asio::any_io_executor& strand() const { return strand_; }

  private:
    boost::asio::awaitable<Result<void>> connect(WsUrl url);

    boost::asio::any_io_executor strand_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer read_buffer_;
    std::atomic<bool> close_started_{false};
};

}  // namespace lorvanel::core::cdp
