#pragma once
// DevTools client: lists a host's page targets over its loopback HTTP endpoint, opens one
// websocket session per page, sends requests with ids and per-request time limits, and
// evaluates scripts in the page. Everything fails with a text, never a throw; nothing here
// logs.
//
//     auto targets = co_await list_page_targets(port, 1200);
//     auto session = co_await connect_cdp_session(targets->front(), 5000);
//     auto value = co_await evaluate_expression(**session, script);
//     co_await close_cdp_session(**session);
//
// The operations start when awaited: a session, target or text passed by reference or view
// must stay valid until the operation ends. Pass method names and scripts as named variables,
// not as temporaries inside the co_await expression (g++ 12 mishandles those).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// One entry of the host's target list ("/json/list"). Callers may fill one in themselves;
/// `connect_cdp_session` uses only `webSocketDebuggerUrl`.
struct CdpTarget {
    std::string id;
    std::string title;
    std::string url;
    std::string type;
    std::string webSocketDebuggerUrl;

    bool operator==(const CdpTarget&) const = default;
};

/// One open websocket session to one page target. Opened by `connect_cdp_session`, used
/// by any number of tasks at once, ended by `close_cdp_session`. When the last owner drops it
/// without a close, it is closed then all the same (close frame, reader ends with the socket).
class CdpSession {
    struct State;

  public:
    /// Made by `connect_cdp_session`; a session made from nothing (null) serves only as a
    /// distinct owner in tests and must not be used.
    explicit CdpSession(std::shared_ptr<State> state);
    ~CdpSession();
    CdpSession(const CdpSession&) = delete;
    CdpSession& operator=(const CdpSession&) = delete;

    /// The time limit of requests that name none: the limit given when connecting.
    std::chrono::milliseconds default_timeout() const;
    /// Set by `close_cdp_session` or when the socket ends; never cleared.
    bool is_closed() const;

  private:
    friend struct CdpSessionAccess;
    std::shared_ptr<State> state_;
};

/// The page targets whose type is "page" and whose URL starts with "app://", in the host's
/// order (never empty). Attempts are 350 ms apart, each bounded by 1.5 s, until `budget_ms`
/// has passed; then "No Codex renderer target on 127.0.0.1:{port}: {last failure}".
boost::asio::awaitable<Result<std::vector<CdpTarget>>> list_page_targets(std::uint16_t port,
                                                                         std::uint64_t budget_ms);

/// Why one attempt to list the page targets failed.
struct ListingFailure {
    std::string text;
    /// Nothing listened on the port: the connection was refused.
    bool refused = false;
};

/// Asked after each failed attempt of a listing; true ends the listing there, with the
/// text it gives when its budget runs out. It must stay valid until the listing ends.
using ListingGiveUp = std::function<boost::asio::awaitable<bool>(const ListingFailure&)>;

/// `list_page_targets`, ending early when `give_up` (when set) says so.
boost::asio::awaitable<Result<std::vector<CdpTarget>>> list_page_targets(
    std::uint16_t port, std::uint64_t budget_ms, const ListingGiveUp& give_up);

/// Opens a session to `target.webSocketDebuggerUrl` within `timeout_ms` (which becomes the
/// session's default time limit) and enables the Runtime and Page domains (ids 1 and 2).
/// Only a ws:// URL to this machine is followed (127.0.0.1, localhost or [::1], any port, no
/// user info); another host fails with "CDP connect failed: URL error: host {} is not …".
boost::asio::awaitable<Result<std::shared_ptr<CdpSession>>> connect_cdp_session(
    const CdpTarget& target, std::uint64_t timeout_ms);

/// Sends {"id","method","params"} (params' keys in byte order) and waits at most
/// `timeout_ms` for the reply's "result" (null when the reply has none). The limit starts
/// with the call and covers the write: a request whose message cannot be written in time
/// fails with "CDP request timed out: {method}", and since a message cut off half-way
/// leaves the socket unusable, the session then ends. A reply's "error" fails with
/// "{message} ({code})".
boost::asio::awaitable<Result<boost::json::value>> send_cdp_request(CdpSession& session,
                                                                    std::string_view method,
                                                                    boost::json::object params,
                                                                    std::uint64_t timeout_ms);

/// The time limit for a script of `script_bytes` bytes: `default_ms` up to 500,000 bytes,
/// else the larger of `default_ms` and 120,000.
std::uint64_t long_payload_timeout_ms(std::uint64_t default_ms, std::size_t script_bytes);

/// Runtime.evaluate with awaitPromise, returnByValue and no user gesture; the script's value
/// (null when it has none), or "Renderer evaluation failed: {}" when it threw or its promise
/// was rejected.
boost::asio::awaitable<Result<boost::json::value>> evaluate_expression(CdpSession& session,
                                                                       std::string_view expression);

/// Page.addScriptToEvaluateOnNewDocument with "source" (time limit by the long-payload
/// rule); the host's identifier for the script, when its reply holds one.
boost::asio::awaitable<Result<std::optional<std::string>>> add_early_script(
    CdpSession& session, std::string_view source);
/// The same with the source given as consecutive parts (`script_slot_parts`), escaped into
/// the request one after the other: a long script is never put together on its own.
boost::asio::awaitable<Result<std::optional<std::string>>> add_early_script(
    CdpSession& session, std::span<const std::string_view> source);

/// The identifier in a reply to Page.addScriptToEvaluateOnNewDocument: its member
/// "identifier" when the reply is an object and that member is a string.
std::optional<std::string> early_script_identifier(const boost::json::value& reply);

/// Page.removeScriptToEvaluateOnNewDocument with the session's default time limit.
boost::asio::awaitable<Result<void>> remove_early_script(CdpSession& session,
                                                         std::string_view identifier);

/// Marks the session closed, sends a close frame (without waiting for the answer) and fails
/// every waiting request with "CDP session closed". Cannot fail; a second close does nothing.
boost::asio::awaitable<void> close_cdp_session(CdpSession& session);

/// The outcome of an injection or a removal on one page target.
struct TargetReport {
    std::string targetId;
    std::string title;
    std::string url;
    boost::json::value result;
};

/// A compact JSON array of {"targetId","title","url","result"} objects, in list order; the
/// objects inside `result` have their keys in byte order.
std::string write_target_reports(const std::vector<TargetReport>& reports);

}  // namespace lorvanel::core
