/*
 * Speaks the DevTools protocol over one WebSocket connection. `connect_cdp_session` opens the
 * socket within the time limit, wraps it in a session and enables the Runtime and Page domains.
 * Each request helper then frames its call as JSON text pieces and passes them to
 * `State::request`, which gives the message a new id and a deadline and hands it to the
 * connection, which waits for the reply. Replies are read through loose descriptions, so a member
 * of the wrong shape counts as absent instead of failing the whole decode. Evaluation and
 * early-script calls get a longer time limit for large scripts.
 */
#include <algorithm>
#include <atomic>
#include <limits>

#include <boost/asio/use_awaitable.hpp>

#include "cdp/time_limit.hpp"
#include "cdp/websocket.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core {

namespace asio = boost::asio;
namespace bj = boost::json;
using cdp::Outcome;
using cdp::time_limit;
using cdp::WsConnection;

namespace {

// The replies read here, as far as they make sense: a member of another shape counts as
// not given.
struct RemoteObject {
    // Read through `defaulted`, so a result object without a "value" member still decodes;
    // `evaluate_expression` returns this member as the script's value.
    bj::value value;
};

struct ExceptionObject {
    json::Loose<std::string> description;
};

struct ExceptionDetails {
    json::Loose<std::string> text;
    json::Loose<ExceptionObject> exception;
};

// Runtime.evaluate: "exceptionDetails" (with any value) means the script failed.
struct EvaluateReply {
    json::Loose<RemoteObject> result;
    // Only presence decides failure: `evaluate_expression` checks `present`, so a details member
    // of any shape marks the call failed, and its text comes only from the parts that decode.
    json::Loose<ExceptionDetails> exceptionDetails;
};

struct EarlyScriptReply {
    json::Loose<std::string> identifier;
};

}  // namespace

template <>
struct json::Describe<RemoteObject> {
    static constexpr std::string_view name = "RemoteObject";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{defaulted("value", &RemoteObject::value)};
};

template <>
struct json::Describe<ExceptionObject> {
    static constexpr std::string_view name = "ExceptionObject";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{field("description", &ExceptionObject::description)};
};

template <>
struct json::Describe<ExceptionDetails> {
    static constexpr std::string_view name = "ExceptionDetails";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{field("text", &ExceptionDetails::text),
                                               field("exception", &ExceptionDetails::exception)};
};

template <>
struct json::Describe<EvaluateReply> {
    static constexpr std::string_view name = "EvaluateReply";
    static constexpr bool array_form = false;
    static constexpr auto members =
        std::tuple{field("result", &EvaluateReply::result),
                   field("exceptionDetails", &EvaluateReply::exceptionDetails)};
};

template <>
struct json::Describe<EarlyScriptReply> {
    static constexpr std::string_view name = "EarlyScriptReply";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{field("identifier", &EarlyScriptReply::identifier)};
};

namespace {

// Scripts longer than this many bytes get at least `kLongPayloadFloorMs` (see
// `long_payload_timeout_ms`).
constexpr std::uint64_t kLongPayloadBytes = 500'000;
constexpr std::uint64_t kLongPayloadFloorMs = 120'000;
// Parameters up to this size are copied into the message's one piece; longer ones (scripts)
// stay in pieces of their own.
constexpr std::size_t kJoinedParamsBytes = 64u << 10;

}  // namespace

// Shared by the session handle; holds the connection, the id counter and the limit that later
// calls use by default.
struct CdpSession::State {
    std::shared_ptr<WsConnection> connection;
    // Atomic, so requests started from several threads still take distinct ids; the first request
    // is id 1.
    std::atomic<std::uint64_t> next_id{1};
    // Set once by `CdpSessionAccess::make` from the connect call's limit.
    std::chrono::milliseconds default_timeout{0};

    /// Sends {"id":…,"method":…,"params":<params pieces>} and waits for the reply. The time
    /// limit starts now: it covers the wait behind other writes and the write itself.
    asio::awaitable<Outcome> request(std::string method, std::vector<std::string> params,
                                     std::uint64_t timeout_ms) {
        // Fails at once, without building the message, when the socket is already closed.
        if (connection->closed()) co_return fail("CDP session is closed");
        auto call = std::make_shared<cdp::Call>();
        call->id = next_id.fetch_add(1);
        // The deadline is fixed before the call is queued, so time spent waiting behind other
        // writes counts against it.
        call->deadline = cdp::Clock::now() + time_limit(timeout_ms);
        std::size_t params_bytes = 0;
        for (const auto& piece : params) params_bytes += piece.size();
        std::string head;
        // The 40 bytes cover the fixed text and the id's digits; params are counted only when they
        // will be joined into the head.
        head.reserve(40 + json::escaped_size(method) +
                     (params_bytes <= kJoinedParamsBytes ? params_bytes : 0));
        head += "{\"id\":";
        head += std::to_string(call->id);
        head += ",\"method\":\"";
        json::append_escaped(head, method);
        head += "\",\"params\":";
        // For example, "Runtime.enable" with params "{}" (2 bytes) becomes the single piece
        // {"id":1,"method":"Runtime.enable","params":{}}; a 100 KB script instead goes out as the
        // head, the script's own pieces and a closing "}", without being copied into the head.
        if (params_bytes <= kJoinedParamsBytes) {
            // A short message goes out as one piece: nothing is gained by keeping it apart.
            for (const auto& piece : params) head += piece;
            head += '}';
            call->pieces.push_back(std::move(head));
        } else {
            call->pieces.reserve(params.size() + 2);
            call->pieces.push_back(std::move(head));
            for (auto& piece : params) call->pieces.push_back(std::move(piece));
            call->pieces.emplace_back("}");
        }
        // Moved only now, since the head was built from `method` above and the move may leave it
        // empty.
        call->method = std::move(method);
        auto calling = connection->call(std::move(call));
        // The awaitable is bound to a named variable before `co_await`, as the runtime's note on
        // g++ 12 temporaries asks; the other call sites here follow the same pattern.
        co_return co_await std::move(calling);
    }
};

// The session's state is private to this file: the operations below reach it through here.
struct CdpSessionAccess {
    // Gives functions in this file access to the session's private state.
    static CdpSession::State& state(CdpSession& session) { return *session.state_; }

    // Builds the state first and then the handle that owns it; only this path creates sessions
    // here.
    static std::shared_ptr<CdpSession> make(std::shared_ptr<WsConnection> connection,
                                            std::chrono::milliseconds default_timeout) {
        auto state = std::make_shared<CdpSession::State>();
        state->connection = std::move(connection);
        state->default_timeout = default_timeout;
        return std::make_shared<CdpSession>(std::move(state));
    }
};

namespace {

auto& state_of(CdpSession& session) {
    return CdpSessionAccess::state(session);
}

}  // namespace

CdpSession::CdpSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
// The last owner going away closes the session, as `close_cdp_session` would: the host
// gets its close frame, and the reader ends with the socket.
CdpSession::~CdpSession() {
    // Checks the state and the connection before use, and skips the close when the connection has
    // already closed, so a session closed by `close_cdp_session` is not closed twice.
    if (state_ && state_->connection && !state_->connection->closed())
        state_->connection->close("CDP session closed");
}

std::chrono::milliseconds CdpSession::default_timeout() const {
    return state_->default_timeout;
}

bool CdpSession::is_closed() const {
    return state_->connection->closed();
}

// Example: with a 5000 ms default, a 600,000-byte script gets 120,000 ms, a 400,000-byte one keeps
// 5000 ms, and a 200,000 ms default stays 200,000 ms.
std::uint64_t long_payload_timeout_ms(std::uint64_t default_ms, std::size_t script_bytes) {
    if (script_bytes <= kLongPayloadBytes) return default_ms;
    return std::max(default_ms, kLongPayloadFloorMs);
}

asio::awaitable<Result<std::shared_ptr<CdpSession>>> connect_cdp_session(const CdpTarget& target,
                                                                         std::uint64_t timeout_ms) {
    // Two layers of failure: the outer expected is the `TimedOut` of `with_timeout`, and the inner
    // Result is the connection's own error.
    auto opening = WsConnection::open(target.webSocketDebuggerUrl);
    auto opened = co_await with_timeout(std::move(opening), time_limit(timeout_ms));
    if (!opened) co_return fail("CDP socket open timed out");
    if (!*opened) co_return fail("CDP connect failed: " + opened->error());

    // The open's limit becomes the session's default for later evaluations and script calls.
    auto session = CdpSessionAccess::make(std::move(**opened), time_limit(timeout_ms));

    // Each enable call gets the full `timeout_ms` of its own rather than a share of one budget;
    // the loop variable is a std::string so it can be moved into the request.
    for (std::string method : {"Runtime.enable", "Page.enable"}) {
        auto enabling = state_of(*session).request(std::move(method), {"{}"}, timeout_ms);
        auto enabled = co_await std::move(enabling);
        // Dropping the new session closes it.
        if (!enabled) co_return fail(enabled.error());
    }
    co_return session;
}

asio::awaitable<Result<bj::value>> send_cdp_request(CdpSession& session, std::string_view method,
                                                    bj::object params, std::uint64_t timeout_ms) {
    // Copied into a string because `request` takes ownership of the method name.
    std::string name(method);
    std::vector<std::string> pieces;
    // The params go out as a single piece, written by `write_sorted`.
    pieces.push_back(json::write_sorted(bj::value(std::move(params))));
    auto sending = state_of(session).request(std::move(name), std::move(pieces), timeout_ms);
    co_return co_await std::move(sending);
}

asio::awaitable<Result<bj::value>> evaluate_expression(CdpSession& session,
                                                       std::string_view expression) {
    // Large expressions get the longer limit; this check uses the expression's unescaped size.
    const auto timeout = long_payload_timeout_ms(
        static_cast<std::uint64_t>(session.default_timeout().count()), expression.size());
    // The parameters in byte order of their keys, the script escaped once into its piece.
    std::vector<std::string> pieces;
    // The three pieces keep the keys in byte order (awaitPromise, expression, returnByValue,
    // userGesture), so only the expression is escaped, once, into the middle piece.
    pieces.emplace_back("{\"awaitPromise\":true,\"expression\":");
    pieces.push_back(json::write_string(expression));
    pieces.emplace_back(",\"returnByValue\":true,\"userGesture\":false}");
    auto sending = state_of(session).request("Runtime.evaluate", std::move(pieces), timeout);
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());

    // A reply that is not an object carries no value.
    auto read = json::decode_value<EvaluateReply>(*reply);
    // A reply that does not decode becomes a null value, not an error.
    if (!read) co_return bj::value(nullptr);
    if (read->exceptionDetails.present) {
        // Text preference: the exception's description, else the details' text, else this
        // fallback.
        std::string text = "unknown evaluation error";
        if (const auto& details = read->exceptionDetails.value) {
            const auto& exception = details->exception.value;
            if (exception && exception->description.value) {
                text = *exception->description.value;
            } else if (details->text.value) {
                text = *details->text.value;
            }
        }
        co_return fail("Renderer evaluation failed: " + text);
    }
    // A reply without a usable "result" also gives null.
    if (!read->result.value) co_return bj::value(nullptr);
    co_return std::move(read->result.value->value);
}

// Nullopt when the reply does not decode or carries no string "identifier".
std::optional<std::string> early_script_identifier(const bj::value& reply) {
    auto read = json::decode_value<EarlyScriptReply>(reply);
    if (!read) return std::nullopt;
    return std::move(read->identifier.value);
}

asio::awaitable<Result<std::optional<std::string>>> add_early_script(CdpSession& session,
                                                                     std::string_view source) {
    // Wraps the one view as a span of length one and defers to the span overload.
    auto adding = add_early_script(session, std::span(&source, 1));
    co_return co_await std::move(adding);
}

asio::awaitable<Result<std::optional<std::string>>> add_early_script(
    CdpSession& session, std::span<const std::string_view> source) {
    std::size_t bytes = 0;
    for (auto part : source) bytes += part.size();
    // The limit is chosen from the total size of all source parts.
    const auto timeout = long_payload_timeout_ms(
        static_cast<std::uint64_t>(session.default_timeout().count()), bytes);
    std::vector<std::string> pieces;
    pieces.emplace_back("{\"source\":");
    pieces.push_back(json::write_string(source));
    pieces.emplace_back("}");
    auto sending = state_of(session).request("Page.addScriptToEvaluateOnNewDocument",
                                             std::move(pieces), timeout);
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());
    // A successful call without an identifier still succeeds, with nullopt.
    co_return early_script_identifier(*reply);
}

asio::awaitable<Result<void>> remove_early_script(CdpSession& session,
                                                  std::string_view identifier) {
    bj::object params;
    // Uses the session's default limit as it is; removal carries no script, so no longer limit
    // applies.
    params["identifier"] = identifier;
    std::vector<std::string> pieces;
    pieces.push_back(json::write_sorted(bj::value(std::move(params))));
    auto sending =
        state_of(session).request("Page.removeScriptToEvaluateOnNewDocument", std::move(pieces),
                                  static_cast<std::uint64_t>(session.default_timeout().count()));
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());
    // Only success is reported; the reply's content is not read.
    co_return Result<void>{};
}

asio::awaitable<void> close_cdp_session(CdpSession& session) {
    // Waiting requests are failed before the close frame leaves, so that the host's quick
    // answer cannot make the reader fail them as "CDP socket closed" instead. The frame goes
    // out behind the write under way; the close does not wait for it.
    auto closing = state_of(session).connection->close_and_wait("CDP session closed");
    co_await std::move(closing);
}

}  // namespace lorvanel::core
