#pragma once
// A fake DevTools host on loopback: "/json/list" answers from a script, and every
// "/devtools/page/{id}" websocket runs a page script that answers each request with
// websocket actions (replies, errors, events, delays, pings, closes, drops).

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lorvanel/core/cdp.hpp"
#include "support/test_server.hpp"

namespace lorvanel::testing {

/// `{"id":{id},"result":{result}}`
std::string cdp_result(std::uint64_t id, const boost::json::value& result);
/// `{"id":{id},"error":{error}}`
std::string cdp_error(std::uint64_t id, const boost::json::value& error);

class FakeDevTools {
  public:
    /// Answers one request; `request` is the parsed message (its "id", "method", "params").
    using PageScript = std::function<std::vector<WsAction>(const boost::json::object& request)>;

    /// Listens on `address`: 127.0.0.1, or ::1.
    explicit FakeDevTools(std::string_view address = "127.0.0.1");

    /// Each GET of /json/list takes the next reply; the last one repeats.
    void set_list_replies(std::vector<RawReply> replies);
    /// Replaces the page script; the default answers every request with an empty result.
    void set_page_script(PageScript script);

    std::uint16_t port() const { return server_.port(); }
    std::string page_ws_url(const std::string& id) const;
    /// A target that points at this server's page `id`.
    core::CdpTarget page_target(const std::string& id = "PAGE1") const;

    /// Makes every later page socket end its TCP connection inside a message that has brought
    /// more than `bytes` bytes (0: never).
    void set_drop_inside_message_over(std::size_t bytes);

    std::size_t list_requests() const;
    /// When each GET of /json/list arrived.
    std::vector<std::chrono::steady_clock::time_point> list_request_times() const;
    /// Every websocket text message received, as sent.
    std::vector<std::string> messages() const { return server_.ws_messages(); }
    const TestServer& server() const { return server_; }

    /// A /json/list body that lists `targets` with their members in the host's usual order.
    static std::string list_body(const std::vector<core::CdpTarget>& targets);

  private:
    Reply handle(const Request& request);

    mutable std::mutex mutex_;
    std::vector<RawReply> list_replies_;
    std::size_t list_served_ = 0;
    std::vector<std::chrono::steady_clock::time_point> list_times_;
    std::size_t drop_inside_message_over_ = 0;
    PageScript page_script_;
    TestServer server_;
};

}  // namespace lorvanel::testing
