#include "harness/fake_host.hpp"

#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/runtime.hpp"

namespace lorvanel::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace bj = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSessionTimeoutMs = 30'000;

struct Answer {
    unsigned status = 0;
    std::string reason;
    std::string content_type;
    std::string body;
};

/// One plain HTTP request to Chromium's endpoint.
Answer call_chromium(std::uint16_t port, http::verb verb, const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    return Answer{response.result_int(), std::string(response.reason()),
                  std::string(response[http::field::content_type]), std::move(response.body())};
}

std::string rewrite_list(const std::string& body, const std::string& fixture_url) {
    boost::system::error_code error;
    auto list = bj::parse(body, error);
    if (error || !list.is_array()) return body;
    for (auto& entry : list.as_array()) {
        auto* object = entry.if_object();
        if (!object) continue;
        auto* url = object->if_contains("url");
        if (!url || !url->is_string()) continue;
        const std::string_view text = url->get_string();
        if (!text.starts_with(fixture_url)) continue;
        std::string_view rest = text.substr(fixture_url.size());
        if (rest.starts_with("?")) rest.remove_prefix(1);
        *url = FakeHost::app_url(rest);
    }
    return bj::serialize(list);
}

testing::Reply proxy(std::uint16_t chromium_port, const std::string& fixture_url,
                     const testing::Request& request) {
    try {
        const auto verb = http::string_to_verb(request.method);
        auto answer = call_chromium(chromium_port, verb, request.target);
        const std::string_view path =
            std::string_view(request.target).substr(0, request.target.find('?'));
        if (path == "/json/list" || path == "/json" || path == "/json/list/" || path == "/json/") {
            answer.body = rewrite_list(answer.body, fixture_url);
        }
        testing::Headers headers;
        if (!answer.content_type.empty()) headers.emplace_back("Content-Type", answer.content_type);
        return testing::respond(static_cast<int>(answer.status), std::move(answer.body),
                                std::move(headers), answer.reason);
    } catch (const std::exception& error) {
        return testing::respond(502, error.what());
    }
}

std::string file_url(const std::filesystem::path& path) {
    return "file://" + std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

std::filesystem::path host_shell_fixture() {
    return std::filesystem::path(LORVANEL_FIXTURES_DIR) / "host-shell.html";
}

std::filesystem::path builtin_theme(std::string_view file_name) {
    return std::filesystem::path(LORVANEL_THEMES_DIR) / file_name;
}

std::string FakeHost::app_url(std::string_view query) {
    std::string url = "app://-/index.html";
    if (!query.empty()) url += "?" + std::string(query);
    return url;
}

FakeHost::FakeHost(std::vector<FixturePage> pages) : fixture_url_(file_url(host_shell_fixture())) {
    const auto chromium_port = chromium_.port();
    for (auto& page : pages) {
        const std::string url = page.query.empty() ? fixture_url_ : fixture_url_ + "?" + page.query;
        const auto answer = call_chromium(chromium_port, http::verb::put, "/json/new?" + url);
        if (answer.status != 200) {
            throw std::runtime_error("cannot open a page: " + std::to_string(answer.status) + " " +
                                     answer.body);
        }
        const auto created = bj::parse(answer.body).as_object();
        pages_.push_back(Page{std::string(created.at("id").as_string()), std::move(page.query),
                              std::string(created.at("webSocketDebuggerUrl").as_string()),
                              nullptr});
    }
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        if (!wait_for(index, "Boolean(window.fixture && window.fixture.rendered)")) {
            throw std::runtime_error("fixture page " + std::to_string(index) +
                                     " did not render: " + chromium_.output());
        }
    }
    proxy_ = std::make_unique<testing::TestServer>(
        [chromium_port, fixture = fixture_url_](const testing::Request& request) {
            return proxy(chromium_port, fixture, request);
        });
}

FakeHost::~FakeHost() {
    for (auto& page : pages_) {
        if (page.session) core::block_on(core::close_cdp_session(*page.session));
    }
    proxy_.reset();
    chromium_.stop();
}

core::CdpTarget FakeHost::target(std::size_t index) const {
    const auto& page = pages_.at(index);
    return core::CdpTarget{page.id, "Host shell fixture", app_url(page.query), "page", page.ws_url};
}

Result<core::CdpSession*> FakeHost::session(std::size_t index) {
    auto& page = pages_.at(index);
    if (!page.session || page.session->is_closed()) {
        auto opened = core::block_on(core::connect_cdp_session(target(index), kSessionTimeoutMs));
        if (!opened) return fail(opened.error());
        page.session = std::move(*opened);
    }
    return page.session.get();
}

Result<bj::value> FakeHost::evaluate(std::size_t index, std::string_view script) {
    auto open = session(index);
    if (!open) return fail(open.error());
    return core::block_on(
        [](core::CdpSession& s, std::string text) -> asio::awaitable<Result<bj::value>> {
            std::string_view expression = text;
            auto evaluating = core::evaluate_expression(s, expression);
            co_return co_await std::move(evaluating);
        }(**open, std::string(script)));
}

bool FakeHost::check(std::size_t index, std::string_view script) {
    const auto value = evaluate(index, script);
    return value && value->is_bool() && value->get_bool();
}

bool FakeHost::wait_for(std::size_t index, std::string_view script,
                        std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!check(index, script)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(25ms);
    }
    return true;
}

Result<void> FakeHost::reload(std::size_t index) {
    // A document's time origin is its own, so a new value tells the new document.
    const auto before = evaluate(index, "performance.timeOrigin");
    if (!before) return fail(before.error());
    auto open = session(index);
    if (!open) return fail(open.error());
    auto reloaded = core::block_on([](core::CdpSession& s) -> asio::awaitable<Result<bj::value>> {
        const std::string_view method = "Page.reload";
        auto sending = core::send_cdp_request(s, method, {}, kSessionTimeoutMs);
        co_return co_await std::move(sending);
    }(**open));
    if (!reloaded) return fail(reloaded.error());
    const std::string fresh = "performance.timeOrigin !== " + bj::serialize(*before) +
                              " && Boolean(window.fixture && window.fixture.rendered)";
    if (!wait_for(index, fresh)) return fail(std::string("the reloaded page did not render"));
    return {};
}

Result<void> FakeHost::record_early_generations(std::size_t index) {
    auto open = session(index);
    if (!open) return fail(open.error());
    static constexpr std::string_view kRecorder = R"js((() => {
  const seen = [];
  let current;
  Object.defineProperty(window, "__harnessGenerations", { value: seen });
  Object.defineProperty(window, "__LORVANEL_EARLY_GENERATION__", {
    configurable: true,
    get: () => current,
    set: (value) => { current = value; seen.push(value); },
  });
})())js";
    auto added = core::block_on(
        [](core::CdpSession& s) -> asio::awaitable<Result<std::optional<std::string>>> {
            auto adding = core::add_early_script(s, kRecorder);
            co_return co_await std::move(adding);
        }(**open));
    if (!added) return fail(added.error());
    return {};
}

}  // namespace lorvanel::e2e
