/*
 * Answers the page's bridge messages and builds the text sent back to the page. handle checks that
 * the page is on the app origin, then parses the message into a command name and arguments. The
 * two window calls run at once and reply directly. Every other name goes to the command invoker,
 * whose result may arrive on any thread; it is wrapped in an envelope and handed back to the main
 * thread. event_script builds the text the page evaluates to pass an event to the listeners that
 * the bridge script keeps.
 */
#include "lorvanel/shell/bridge.hpp"

#include <memory>
#include <utility>

#include <boost/json.hpp>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::shell {

namespace {

// Defined once, frozen, and not writable, so that the page's own scripts cannot replace
// the bridge they talk to. The native side calls __deliver for events.
constexpr std::string_view kBridgeScript = R"js((function () {
  "use strict";
  if (window.__LRV__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.lrv) return;
  var handler = window.webkit.messageHandlers.lrv;
  function call(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then(function (reply) {
      var envelope = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(envelope, "ok")) return envelope.ok;
      throw envelope.err;
    });
  }
  var listeners = new Map();
  var nextId = 1;
  function listen(name, callback) {
    if (typeof callback !== "function") return Promise.reject("listen needs a function");
    var id = nextId++;
    var key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, callback);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(key);
      if (set) set.delete(id);
    });
  }
  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set.values()).forEach(function (callback) {
      try { callback({ event: name, payload: payload }); } catch (error) { console.error(error); }
    });
  }
  var current = Object.freeze({
    label: "main",
    startDragging: function () { return call("window.startDragging"); },
    toggleMaximize: function () { return call("window.toggleMaximize"); }
  });
  var api = Object.freeze({
    core: Object.freeze({ invoke: function (cmd, args) { return call(cmd, args); } }),
    window: Object.freeze({ getCurrent: function () { return current; } }),
    event: Object.freeze({ listen: listen }),
    __deliver: deliver
  });
  Object.defineProperty(window, "__LRV__", { value: api, writable: false, configurable: false });
})();
)js";

// Quotes and escapes text as a JSON string literal, so it can be placed inside envelopes and
// scripts as a single value.
std::string json_string(std::string_view text) {
    return boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

struct Request {
    std::string cmd;
    std::string args_json;
};

// Only an object whose "cmd" is a string is accepted; any other JSON fails, and so does text that
// is not JSON. A missing "args" becomes "{}", so {"cmd":"x"} reaches the invoker with an empty
// object. An "args" of any JSON type is passed on re-serialised.
Result<Request> parse_request(std::string_view message) {
    boost::system::error_code error;
    auto value =
        boost::json::parse(boost::json::string_view(message.data(), message.size()), error);
    if (error) return fail("invalid bridge message: " + error.message());
    const auto* object = value.if_object();
    const auto* cmd = object ? object->if_contains("cmd") : nullptr;
    if (!cmd || !cmd->is_string())
        return fail(std::string("invalid bridge message: no command name"));
    Request request{std::string(cmd->get_string()), "{}"};
    if (const auto* args = object->if_contains("args"))
        request.args_json = boost::json::serialize(*args);
    return request;
}

}  // namespace

std::string_view bridge_script() {
    return kBridgeScript;
}

bool is_app_origin(std::string_view uri) {
    constexpr std::string_view kRest = "://localhost";
    if (!core::text::starts_with_ascii_ci(uri, kAppScheme)) return false;
    auto rest = uri.substr(kAppScheme.size());
    if (!rest.starts_with(kRest)) return false;
    rest.remove_prefix(kRest.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string ok_envelope(std::string_view value_json) {
    std::string envelope = "{\"ok\":";
    // value_json is inserted without any check, so it must already be one JSON value; "null" gives
    // {"ok":null}.
    envelope += value_json;
    envelope += '}';
    return envelope;
}

std::string err_envelope(std::string_view text) {
    return "{\"err\":" + json_string(text) + "}";
}

Result<std::string> event_script(std::string_view event, std::string_view payload_json) {
    boost::system::error_code error;
    auto payload = boost::json::parse(
        boost::json::string_view(payload_json.data(), payload_json.size()), error);
    // Text that is not exactly one JSON value fails here. The script's leading guard makes it do
    // nothing on a page where __LRV__ was never installed.
    if (error)
        return fail("event " + std::string(event) + ": payload is not JSON: " + error.message());
    // Re-serialised: the page evaluates this text, so it must hold nothing but the value.
    return "window.__LRV__&&window.__LRV__.__deliver(" + json_string(event) + "," +
           boost::json::serialize(payload) + ");";
}

Bridge::Bridge(CommandInvoker invoke, WindowCalls window, MainThreadDispatcher to_main)
    : invoke_(std::move(invoke)), window_(std::move(window)), to_main_(std::move(to_main)) {}

void Bridge::handle(std::string_view page_uri, std::string_view message,
                    std::function<void(std::string)> reply) const {
    // The origin is checked before the message is parsed, so no message from another page reaches
    // the invoker or the window calls.
    if (!is_app_origin(page_uri)) {
        reply(err_envelope("calls from " + std::string(page_uri) + " are not allowed"));
        return;
    }
    auto request = parse_request(message);
    if (!request) {
        reply(err_envelope(request.error()));
        return;
    }
    // Window calls run here, on the calling main thread, and answer null on success. An unset
    // function answers with an error instead of being called.
    auto answer_window_call = [&](const std::function<Result<void>()>& call) {
        auto done = call ? call() : Result<void>(fail(std::string("window call not available")));
        reply(done ? ok_envelope("null") : err_envelope(done.error()));
    };
    if (request->cmd == kStartDraggingCommand) return answer_window_call(window_.start_dragging);
    if (request->cmd == kToggleMaximizeCommand) return answer_window_call(window_.toggle_maximize);

    // The reply moves into a shared pointer, so every copy the invoker makes of the callback
    // shares one reply function, which may run after handle returns. The dispatcher is copied so
    // the callback never reaches back into this Bridge.
    auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    auto to_main = to_main_;
    bool started = invoke_ && invoke_(request->cmd, std::move(request->args_json),
                                      [shared_reply, to_main](Result<std::string> value) {
                                          auto envelope = value ? ok_envelope(*value)
                                                                : err_envelope(value.error());
                                          to_main([shared_reply, envelope = std::move(envelope)] {
                                              (*shared_reply)(envelope);
                                          });
                                      });
    // An unset invoker, or one that answers false, gets the same not-found error. This reply is
    // sent right away on the current thread rather than through the dispatcher.
    if (!started) (*shared_reply)(err_envelope(app::command_not_found_text(request->cmd)));
}

}  // namespace lorvanel::shell
