#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "cdp/websocket.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::core {

namespace asio = boost::asio;
namespace bj = boost::json;
using cdp::WsConnection;

namespace {

using Outcome = Result<bj::value>;

/// Requests waiting for replies, and whether the session is closed; shared by the session
/// and its reader task.
struct Pending {
    AsyncMutex mutex;
    std::unordered_map<std::uint64_t, ReplySender<Outcome>> slots;
    std::atomic<bool> closed{false};

    /// Takes every entry out and fails it with `text`.
    asio::awaitable<void> fail_all(std::string text) {
        auto guard = co_await mutex.lock();
        auto taken = std::move(slots);
        slots.clear();
        for (auto& [id, slot] : taken) slot.send(fail(text));
    }

    asio::awaitable<void> remove(std::uint64_t id) {
        auto guard = co_await mutex.lock();
        slots.erase(id);
    }
};

constexpr std::uint64_t kLongPayloadBytes = 500'000;
constexpr std::uint64_t kLongPayloadFloorMs = 120'000;

// Durations beyond this are as good as forever, and stay clear of clock overflow.
std::chrono::milliseconds as_duration(std::uint64_t ms) {
    constexpr std::uint64_t kMaxMs = 100ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMaxMs)));
}

struct Reply {
    std::uint64_t id;
    Outcome outcome;
};

// A message with a non-negative integer "id" is a reply; anything else (events, noise) is
// not.
std::optional<Reply> read_reply(std::string_view text) {
    boost::system::error_code parse_error;
    bj::value message = bj::parse(text, parse_error);
    if (parse_error || !message.is_object()) return std::nullopt;
    auto& object = message.get_object();
    const auto* id_value = object.if_contains("id");
    if (!id_value) return std::nullopt;
    std::uint64_t id = 0;
    if (id_value->is_uint64()) {
        id = id_value->get_uint64();
    } else if (id_value->is_int64() && id_value->get_int64() >= 0) {
        id = static_cast<std::uint64_t>(id_value->get_int64());
    } else {
        return std::nullopt;
    }
    if (const auto* error = object.if_contains("error")) {
        std::string text_of_message = "CDP error";
        std::int64_t code = 0;
        if (const auto* error_object = error->if_object()) {
            if (const auto* m = error_object->if_contains("message"); m && m->is_string())
                text_of_message = std::string(m->get_string());
            if (const auto* c = error_object->if_contains("code"); c && c->is_int64())
                code = c->get_int64();
        }
        return Reply{id, fail(text_of_message + " (" + std::to_string(code) + ")")};
    }
    if (auto* result = object.if_contains("result")) return Reply{id, std::move(*result)};
    return Reply{id, bj::value(nullptr)};
}

asio::awaitable<void> run_cdp_reader(std::shared_ptr<WsConnection> connection,
                                     std::shared_ptr<Pending> pending) {
    for (;;) {
        std::string_view text;
        auto error = co_await connection->read_text(text);
        if (error) break;
        auto reply = read_reply(text);
        if (!reply) continue;
        auto guard = co_await pending->mutex.lock();
        auto entry = pending->slots.find(reply->id);
        if (entry == pending->slots.end()) continue;  // nobody waits for it any more
        auto slot = std::move(entry->second);
        pending->slots.erase(entry);
        slot.send(std::move(reply->outcome));
    }
    pending->closed.store(true, std::memory_order_release);
    co_await pending->fail_all("CDP socket closed");
}

asio::awaitable<void> drop_pending_request(std::shared_ptr<Pending> pending, std::uint64_t id) {
    co_await pending->remove(id);
}

}  // namespace

struct CdpSession::State {
    std::shared_ptr<WsConnection> sink_connection;
    AsyncMutex sink;
    std::atomic<std::uint64_t> next_id{1};
    std::shared_ptr<Pending> pending;
    std::chrono::milliseconds default_timeout{0};

    /// Sends {"id":…,"method":…,"params":<params pieces>} and waits for the reply.
    asio::awaitable<Outcome> request(std::string method, std::vector<std::string> params,
                                     std::uint64_t timeout_ms) {
        // The exchange runs on the connection's strand, beside the reader: one hop there
        // and one back instead of one per lock, write and reply.
        auto exchanging = asio::co_spawn(sink_connection->strand(),
                                         exchange(std::move(method), std::move(params), timeout_ms),
                                         asio::use_awaitable);
        co_return co_await std::move(exchanging);
    }

    asio::awaitable<Outcome> exchange(std::string method, std::vector<std::string> params,
                                      std::uint64_t timeout_ms) {
        if (pending->closed.load(std::memory_order_acquire))
            co_return fail("CDP session is closed");
        const std::uint64_t id = next_id.fetch_add(1);
        auto [slot, reply] = make_reply_slot<Outcome>();
        {
            auto guard = co_await pending->mutex.lock();
            pending->slots.emplace(id, std::move(slot));
        }

        // The message goes out as pieces so that a long script is not copied again.
        std::vector<std::string> pieces;
        pieces.reserve(params.size() + 2);
        pieces.push_back("{\"id\":" + std::to_string(id) +
                         ",\"method\":" + json::write_string(method) + ",\"params\":");
        for (auto& piece : params) pieces.push_back(std::move(piece));
        pieces.emplace_back("}");
        boost::system::error_code send_error;
        {
            auto guard = co_await sink.lock();
            send_error = co_await sink_connection->write_text(pieces);
        }
        if (send_error) {
            spawn(drop_pending_request(pending, id));
            co_return fail("CDP send failed: " + cdp::describe_ws_error(send_error));
        }

        auto waiting = reply.receive();
        auto outcome = co_await with_timeout(std::move(waiting), as_duration(timeout_ms));
        if (!outcome) {
            co_await pending->remove(id);
            co_return fail("CDP request timed out: " + method);
        }
        if (!*outcome) co_return fail("CDP response channel closed");
        co_return std::move(**outcome);
    }
};

CdpSession::CdpSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
CdpSession::~CdpSession() = default;

std::chrono::milliseconds CdpSession::default_timeout() const {
    return state_->default_timeout;
}

bool CdpSession::is_closed() const {
    return state_->pending->closed.load(std::memory_order_acquire);
}

std::uint64_t long_payload_timeout_ms(std::uint64_t default_ms, std::size_t script_bytes) {
    if (script_bytes <= kLongPayloadBytes) return default_ms;
    return std::max(default_ms, kLongPayloadFloorMs);
}

asio::awaitable<Result<std::shared_ptr<CdpSession>>> connect_cdp_session(const CdpTarget& target,
                                                                         std::uint64_t timeout_ms) {
    auto opening = WsConnection::open(target.webSocketDebuggerUrl);
    auto opened = co_await with_timeout(std::move(opening), as_duration(timeout_ms));
    if (!opened) co_return fail("CDP socket open timed out");
    if (!*opened) co_return fail("CDP connect failed: " + opened->error());
    auto connection = std::move(**opened);

    auto pending = std::make_shared<Pending>();
    asio::co_spawn(connection->strand(), run_cdp_reader(connection, pending), asio::detached);

    auto state = std::make_shared<CdpSession::State>();
    state->sink_connection = std::move(connection);
    state->pending = std::move(pending);
    state->default_timeout = as_duration(timeout_ms);
    auto session = std::make_shared<CdpSession>(std::move(state));

    for (std::string method : {"Runtime.enable", "Page.enable"}) {
        auto enabling = session->state().request(std::move(method), {"{}"}, timeout_ms);
        auto enabled = co_await std::move(enabling);
        if (!enabled) co_return fail(enabled.error());
    }
    co_return session;
}

asio::awaitable<Result<bj::value>> send_cdp_request(CdpSession& session, std::string_view method,
                                                    bj::object params, std::uint64_t timeout_ms) {
    std::string name(method);
    std::vector<std::string> pieces;
    pieces.push_back(json::write_sorted(bj::value(std::move(params))));
    auto sending = session.state().request(std::move(name), std::move(pieces), timeout_ms);
    co_return co_await std::move(sending);
}

asio::awaitable<Result<bj::value>> evaluate_expression(CdpSession& session,
                                                       std::string_view expression) {
    const auto timeout = long_payload_timeout_ms(
        static_cast<std::uint64_t>(session.default_timeout().count()), expression.size());
    // The parameters in byte order of their keys, the script escaped once into its piece.
    std::vector<std::string> pieces;
    pieces.emplace_back("{\"awaitPromise\":true,\"expression\":");
    pieces.push_back(json::write_string(expression));
    pieces.emplace_back(",\"returnByValue\":true,\"userGesture\":false}");
    auto sending = session.state().request("Runtime.evaluate", std::move(pieces), timeout);
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());

    const auto* object = reply->if_object();
    if (!object) co_return bj::value(nullptr);
    if (const auto* details = object->if_contains("exceptionDetails")) {
        std::string text = "unknown evaluation error";
        if (const auto* details_object = details->if_object()) {
            const auto* exception = details_object->if_contains("exception");
            const auto* description = exception && exception->is_object()
                                          ? exception->get_object().if_contains("description")
                                          : nullptr;
            const auto* plain = details_object->if_contains("text");
            if (description && description->is_string()) {
                text = std::string(description->get_string());
            } else if (plain && plain->is_string()) {
                text = std::string(plain->get_string());
            }
        }
        co_return fail("Renderer evaluation failed: " + text);
    }
    const auto* result = object->if_contains("result");
    if (!result || !result->is_object()) co_return bj::value(nullptr);
    const auto* value = result->get_object().if_contains("value");
    if (!value) co_return bj::value(nullptr);
    co_return *value;
}

std::optional<std::string> early_script_identifier(const bj::value& reply) {
    const auto* object = reply.if_object();
    if (!object) return std::nullopt;
    const auto* identifier = object->if_contains("identifier");
    if (!identifier || !identifier->is_string()) return std::nullopt;
    return std::string(identifier->get_string());
}

asio::awaitable<Result<std::optional<std::string>>> add_early_script(CdpSession& session,
                                                                     std::string_view source) {
    const auto timeout = long_payload_timeout_ms(
        static_cast<std::uint64_t>(session.default_timeout().count()), source.size());
    std::vector<std::string> pieces;
    pieces.emplace_back("{\"source\":");
    pieces.push_back(json::write_string(source));
    pieces.emplace_back("}");
    auto sending = session.state().request("Page.addScriptToEvaluateOnNewDocument",
                                           std::move(pieces), timeout);
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());
    co_return early_script_identifier(*reply);
}

asio::awaitable<Result<void>> remove_early_script(CdpSession& session,
                                                  std::string_view identifier) {
    bj::object params;
    params["identifier"] = identifier;
    std::vector<std::string> pieces;
    pieces.push_back(json::write_sorted(bj::value(std::move(params))));
    auto sending =
        session.state().request("Page.removeScriptToEvaluateOnNewDocument", std::move(pieces),
                                static_cast<std::uint64_t>(session.default_timeout().count()));
    auto reply = co_await std::move(sending);
    if (!reply) co_return fail(reply.error());
    co_return Result<void>{};
}

asio::awaitable<void> close_cdp_session(CdpSession& session) {
    auto& state = session.state();
    state.pending->closed.store(true, std::memory_order_release);
    // Waiting requests are failed before the close frame leaves, so that the host's quick
    // answer cannot make the reader fail them as "CDP socket closed" instead.
    co_await state.pending->fail_all("CDP session closed");
    {
        // Behind the writes that are under way; the close frame goes out after them.
        auto guard = co_await state.sink.lock();
        state.sink_connection->start_close();
    }
}

}  // namespace lorvanel::core
