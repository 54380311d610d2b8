/*
 * Builds CDP reply strings and runs FakeDevTools on a TestServer whose one callback is handle.
 * handle answers /json/list from the scripted reply list, recording each request's time. It
 * answers page paths with a websocket script that parses each message and passes it to the current
 * page script. The state that the test's setters and handle share is guarded by mutex_.
 */
#include "support/fake_devtools.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace lorvanel::testing {

namespace bj = boost::json;

std::string cdp_result(std::uint64_t id, const bj::value& result) {
    return "{\"id\":" + std::to_string(id) + ",\"result\":" + bj::serialize(result) + "}";
}

std::string cdp_error(std::uint64_t id, const bj::value& error) {
    return "{\"id\":" + std::to_string(id) + ",\"error\":" + bj::serialize(error) + "}";
}

FakeDevTools::FakeDevTools(std::string_view address)
    : page_script_([](const bj::object& request) {
          return std::vector<WsAction>{
              ws_text(cdp_result(request.at("id").as_int64(), bj::object{}))};
      }),
      server_([this](const Request& request) { return handle(request); }, std::nullopt, address) {
    // By default every /json/list request gets one page target, PAGE1, with a JSON content type.
    list_replies_.push_back(
        respond(200, list_body({page_target("PAGE1")}), {{"Content-Type", "application/json"}}));
}

void FakeDevTools::set_list_replies(std::vector<RawReply> replies) {
    std::lock_guard lock(mutex_);
    list_replies_ = std::move(replies);
    // The count restarts, so the new list is served from its first reply.
    list_served_ = 0;
}

void FakeDevTools::set_page_script(PageScript script) {
    std::lock_guard lock(mutex_);
    page_script_ = std::move(script);
}

std::string FakeDevTools::page_ws_url(const std::string& id) const {
    return "ws://" + server_.url_host() + ":" + std::to_string(server_.port()) + "/devtools/page/" +
           id;
}

core::CdpTarget FakeDevTools::page_target(const std::string& id) const {
    return core::CdpTarget{id, "Codex", "app://-/index.html", "page", page_ws_url(id)};
}

void FakeDevTools::set_drop_inside_message_over(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    drop_inside_message_over_ = bytes;
}

std::vector<std::chrono::steady_clock::time_point> FakeDevTools::list_request_times() const {
    std::lock_guard lock(mutex_);
    return list_times_;
}

std::size_t FakeDevTools::list_requests() const {
    std::lock_guard lock(mutex_);
    return list_served_;
}

std::string FakeDevTools::list_body(const std::vector<core::CdpTarget>& targets) {
    bj::array list;
    for (const auto& target : targets) {
        list.push_back(bj::object{{"description", ""},
                                  {"devtoolsFrontendUrl", "/devtools/inspector.html"},
                                  {"id", target.id},
                                  {"title", target.title},
                                  {"type", target.type},
                                  {"url", target.url},
                                  {"webSocketDebuggerUrl", target.webSocketDebuggerUrl}});
    }
    return bj::serialize(list);
}

Reply FakeDevTools::handle(const Request& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/json/list") {
        // With two replies, requests 0, 1, 2 and 3 get replies 0, 1, 1 and 1.
        const std::size_t index = std::min(list_served_, list_replies_.size() - 1);
        ++list_served_;
        list_times_.push_back(std::chrono::steady_clock::now());
        return list_replies_[index];
    }
    if (request.target.starts_with("/devtools/page/")) {
        WsScript script;
        // The limit is read when the socket opens, so a later change affects only sockets opened
        // after it.
        script.drop_inside_message_over = drop_inside_message_over_;
        script.on_message = [this](const std::string& message) {
            PageScript page;
            {
                // The script is copied under the lock and called outside it, so a replacement made
                // meanwhile does not change this call and the script runs without holding mutex_.
                std::lock_guard inner(mutex_);
                page = page_script_;
            }
            boost::system::error_code error;
            auto parsed = bj::parse(message, error);
            // A message that is not JSON, or not an object, gets no answer.
            if (error || !parsed.is_object()) return std::vector<WsAction>{};
            return page(parsed.as_object());
        };
        return script;
    }
    // Any other path gets a 404.
    return respond(404, "unknown path");
}

}  // namespace lorvanel::testing
