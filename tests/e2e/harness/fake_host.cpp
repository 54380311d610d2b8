#include "harness/fake_host.hpp"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/runtime.hpp"
#include "support/host_shell_fixture.hpp"

namespace lorvanel::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace bj = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

/// True once the fixture has rendered the host's shell in the current document.

struct Answer {
    // HTTP status as a number; content_type is empty when Chromium sent no Content-Type header.
    unsigned status = 0;
    std::string reason;
    std::string content_type;
    std::string body;
};

/// One plain HTTP request to Chromium's endpoint.
Answer call_chromium(std::uint16_t port, http::verb verb, const std::string& target) {
    // A new synchronous connection per request; the throwing Asio and Beast calls raise on
    // connect, write or read failure.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // Shutdown errors are ignored because the response has already been read.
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
        // Only these four spellings of the target list are rewritten; every other endpoint passes
        // through as Chromium sent it.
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

// An absolute, normalized path, so the URL matches what Chromium reports for the page.
std::string file_url(const std::filesystem::path& path) {
    return "file://" + std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

// The directory comes from the LORVANEL_THEMES_DIR macro.
std::filesystem::path builtin_theme(std::string_view file_name) {
    return std::filesystem::path(LORVANEL_THEMES_DIR) / file_name;
}

// Throws std::runtime_error with the error text at the first step that fails; the built theme is
// kept only when `keep_theme` is set.
PreparedTheme prepare_theme(const std::filesystem::path& package, bool keep_theme) {
    auto theme = core::build_theme(package);
    if (!theme) throw std::runtime_error(theme.error());
    auto payload = core::build_apply_payload(*theme);
    if (!payload) throw std::runtime_error(payload.error());
    // resolve_theme_meta reads the theme before it may be moved out below.
    PreparedTheme prepared{core::resolve_theme_meta(*theme), std::move(*payload), std::nullopt};
    if (keep_theme) prepared.theme = std::move(*theme);
    return prepared;
}

void close_registered_sessions(core::EarlyScriptRegistry& early_scripts) {
    // take() empties the registry, and each session is closed synchronously through block_on.
    for (auto& [id, script] : early_scripts.take()) {
        core::block_on(core::close_cdp_session(*script.session));
    }
}

std::string FakeHost::app_url(std::string_view query) {
    std::string url = "app://-/index.html";
    if (!query.empty()) url += "?" + std::string(query);
    return url;
}

// fixture_url_ is set in the initializer list because create_page needs it; all pages are created
// before any is attached.
FakeHost::FakeHost(std::vector<FixturePage> pages)
    : fixture_url_(file_url(testing::host_shell_fixture())) {
    for (auto& page : pages) pages_.push_back(create_page(std::move(page.query)));
    for (std::size_t index = 0; index < pages_.size(); ++index) attach(index);
    // The handler captures the port and fixture URL by value, so it does not reach into this
    // object.
    proxy_ = std::make_unique<testing::TestServer>(
        [chromium_port = chromium_.port(), fixture = fixture_url_](
            const testing::Request& request) { return proxy(chromium_port, fixture, request); });
}

FakeHost::Page FakeHost::create_page(std::string query) {
    // Query "view=home-icon" opens "<fixture>?view=home-icon".
    const std::string url = query.empty() ? fixture_url_ : fixture_url_ + "?" + query;
    // PUT /json/new opens a new tab at the URL given as the raw query.
    const auto answer = call_chromium(chromium_.port(), http::verb::put, "/json/new?" + url);
    if (answer.status != 200) {
        throw std::runtime_error("cannot open a page: " + std::to_string(answer.status) + " " +
                                 answer.body);
    }
    // Throws when the reply is not JSON or lacks id or webSocketDebuggerUrl.
    const auto created = bj::parse(answer.body).as_object();
    return Page{std::string(created.at("id").as_string()), std::move(query),
                std::string(created.at("webSocketDebuggerUrl").as_string()), nullptr};
}

// Opens the session, then waits until kHostShellRendered holds; either failure throws.
void FakeHost::attach(std::size_t index) {
    auto session = testing::BrowserPage::open(target(index));
    if (!session) throw std::runtime_error(session.error());
    pages_[index].session = std::move(*session);
    if (auto rendered = wait_for(index, testing::kHostShellRendered); !rendered) {
        throw std::runtime_error("fixture page " + std::to_string(index) +
                                 " did not render: " + rendered.error());
    }
}

// Returns the new page's index.
std::size_t FakeHost::open_page(FixturePage page) {
    pages_.push_back(create_page(std::move(page.query)));
    attach(pages_.size() - 1);
    return pages_.size() - 1;
}

FakeHost::~FakeHost() {
    // The proxy goes first so that no request reaches Chromium while sessions close.
    proxy_.reset();
    pages_.clear();  // closes the harness's sessions before the browser ends
}

// at() throws std::out_of_range for a bad index.
core::CdpTarget FakeHost::target(std::size_t index) const {
    const auto& page = pages_.at(index);
    return core::CdpTarget{page.id, "Host shell fixture", app_url(page.query), "page", page.ws_url};
}

Result<bj::value> FakeHost::evaluate(std::size_t index, std::string_view script) {
    return page(index).evaluate(std::string(script));
}

// False when evaluation fails or the result is not a boolean.
bool FakeHost::check(std::size_t index, std::string_view script) {
    const auto value = evaluate(index, script);
    return value && value->is_bool() && value->get_bool();
}

Result<void> FakeHost::wait_for(std::size_t index, std::string_view condition,
                                std::chrono::milliseconds limit) {
    return page(index).wait_until(std::string(condition), limit);
}

Result<void> FakeHost::reload(std::size_t index) {
    return page(index).reload(std::string(testing::kHostShellRendered));
}

// Installs an early script whose setter appends each value assigned to
// __LORVANEL_EARLY_GENERATION__ to window.__harnessGenerations; configurable lets later scripts
// redefine the property.
Result<void> FakeHost::record_early_generations(std::size_t index) {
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
    auto added = page(index).add_early_script(std::string(kRecorder));
    if (!added) return fail(added.error());
    return {};
}

}  // namespace lorvanel::e2e
