#pragma once
// The websocket under a DevTools session and everything that must run on its strand: the
// reader task, the table of requests that wait for replies, the one writer that drains the
// outgoing queue, and the one timer that ends requests at their time limits.
//
// A request is handed over with `call` from any task. Its message is queued at once; its
// time limit runs from then on, so it covers the wait in the queue and the write. The reply
// (or the failure) resumes the waiting task through its own executor by dispatch, so a task
// whose strand is idle resumes on the reader's thread without a hop to another thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core::cdp {

/// Incoming messages and frames above this size end the connection.
inline constexpr std::size_t kMaxIncomingBytes = 64u << 20;

struct WsUrl {
    std::string host;         // "127.0.0.1", "localhost" or "::1"
    std::string port;         // digits
    std::string host_header;  // host[:port] as written
    std::string target;       // path and query, at least "/"
};

/// A ws:// URL to this machine: its host is 127.0.0.1, localhost (in any case) or [::1], on
/// any port, without user info. Anything else is "URL error: {}".
Result<WsUrl> parse_ws_url(std::string_view url);

/// The client's own description of a failed operation: "IO error: {}",
/// "Trying to work with closed connection", "WebSocket protocol error: {}".
std::string describe_ws_error(const boost::system::error_code& error);

using Outcome = Result<boost::json::value>;
using Clock = std::chrono::steady_clock;

/// A message with a non-negative integer "id" is a reply: its id and outcome. Anything else
/// (events, noise, JSON nested deeper than the strict reader takes) is not.
struct Reply {
    std::uint64_t id;
    Outcome outcome;
};
std::optional<Reply> read_reply(std::string_view text);

/// One request on its way: queued, being written, sent, or done.
struct Call {
    enum class Stage { Queued, Writing, Sent, Done };

    std::uint64_t id = 0;
    std::string method;
    /// The message as pieces, so that a long script is not copied into one text again.
    std::vector<std::string> pieces;
    Clock::time_point deadline;
    Stage stage = Stage::Queued;
    std::optional<boost::asio::any_completion_handler<void(Outcome)>> handler;
};

class WsConnection : public std::enable_shared_from_this<WsConnection> {
  public:
    explicit WsConnection(boost::asio::any_io_executor strand);

    /// Name resolution, TCP connection and upgrade on a new strand, then the reader task.
    /// No time limit of its own: the caller bounds it, and cancellation stops it. Errors in
    /// the client's forms ("IO error: {}", "HTTP error: {}", "URL error: {}").
    static boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> open(std::string url);

    /// Queues `call` and waits for its outcome: the reply, or "CDP session is closed",
    /// "CDP send failed: {}", "CDP request timed out: {}", "CDP socket closed",
    /// "CDP session closed". Honours the caller's cancellation.
    boost::asio::awaitable<Outcome> call(std::shared_ptr<Call> call);

    /// Marks the connection closed, fails every waiting request with `text`, and sends the
    /// close frame behind the write under way. From any thread; does not wait.
    void close(std::string text);
    /// The same, resuming once the waiting requests have been failed.
    boost::asio::awaitable<void> close_and_wait(std::string text);

    /// Set by `close` and when the socket ends; never cleared.
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    const boost::asio::any_io_executor& strand() const { return strand_; }

  private:
    boost::asio::awaitable<Result<void>> connect(WsUrl url);
    /// The reader task: routes replies to their calls until the socket ends.
    static boost::asio::awaitable<void> read_loop(std::shared_ptr<WsConnection> self);
    /// The one writer: writes the queued messages in order, then the close frame when one
    /// is wanted; started when a message finds it idle (`kick_writer`), ends when the queue
    /// is empty. On the strand only.
    void write_next();
    void written(const boost::system::error_code& error);

    // On the strand only.
    void start(const std::shared_ptr<Call>& call);
    void cancel(const std::shared_ptr<Call>& call);
    void close_here(const std::string& text);
    void reader_ended();
    void arm_timer(Clock::time_point at);
    void on_timer();
    void tear_down();
    void kick_writer();
    void forget(const std::shared_ptr<Call>& call);
    static void deliver(const std::shared_ptr<Call>& call, Outcome outcome);

    boost::asio::any_io_executor strand_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer read_buffer_;
    boost::asio::steady_timer timer_;
    Clock::time_point timer_at_ = Clock::time_point::max();

    std::unordered_map<std::uint64_t, std::shared_ptr<Call>> pending_;
    std::deque<std::shared_ptr<Call>> queue_;
    std::shared_ptr<Call> writing_;
    bool writer_running_ = false;
    bool close_wanted_ = false;
    bool close_sent_ = false;
    bool reader_done_ = false;
    bool torn_down_ = false;
    std::atomic<bool> closed_{false};
};

}  // namespace lorvanel::core::cdp
