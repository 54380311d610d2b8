/*
 * Drives WebKitWebDriver over HTTP on loopback. The constructor spawns the driver, polls /status,
 * and then posts a session whose capabilities name the application binary and its arguments. Every
 * later command goes through call(), which sends to /session/<id><path> through request() and
 * turns non-200 replies into exceptions. request() opens a fresh TCP connection each time.
 * end_session must delete the session before terminating the process, because the delete is an
 * HTTP request to that same process. Clicks and typing run as page script; send_keys, element
 * lookup and screenshots use the driver's own endpoints.
 */
#include "support/webdriver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/host_fakes.hpp"
#include "support/patience.hpp"
#include "support/test_server.hpp"

namespace lorvanel::e2e {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";
// The fixed key under which W3C WebDriver returns an element reference's id.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

struct Reply {
    // HTTP status code; 0 when the connect, write or read failed, so callers can tell "no answer"
    // from an error reply.
    unsigned status = 0;
    std::string body;
};

// One request on a connection of its own; empty status when the driver cannot be reached.
Reply request(std::uint16_t port, http::verb verb, const std::string& target,
              const std::string& body, std::chrono::milliseconds limit) {
    // Each request has its own io_context and stream, so nothing is shared or reused between
    // calls.
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code error;
    stream.expires_after(limit);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (error) return {};
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req, error);
    if (error) return {};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raised above Beast's default body limit, so that large replies such as a base64 screenshot
    // of a whole window still parse.
    parser.body_limit(256 * 1024 * 1024);
    http::read(stream, buffer, parser, error);
    if (error) return {};
    return {parser.get().result_int(), parser.get().body()};
}

std::string decode_base64(std::string_view text) {
    // Decoded base64 is never longer than its text, so a buffer of the text's size is enough. For
    // example, 4 characters decode to at most 3 bytes, and the resize then cuts the string to the
    // decoded length.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("screenshot is not base64");
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

WebDriver::WebDriver(WebDriverOptions options) {
    port_ = testing::free_loopback_port();
    std::string program = kDriver;
    std::string port_arg = "--port=" + std::to_string(port_);
    std::string host_arg = "--host=127.0.0.1";
    char* argv[] = {program.data(), port_arg.data(), host_arg.data(), nullptr};
    std::vector<char*> envp;
    // options.env becomes the child's whole environment. The pointers point into options, which
    // outlives the posix_spawn call.
    for (auto& entry : options.env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The driver's stdout is appended to the log file, created with mode 0644 if needed, or goes
    // to /dev/null when no file is given.
    const std::string log = options.log_file.empty() ? "/dev/null" : options.log_file.string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The dup must come after fd 1 is opened, so that stderr lands in the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    const bool ready = testing::eventually(
        [&] {
            // A 200 from /status means the driver is listening; each probe is its own connection,
            // with 2 seconds given to it.
            auto reply = request(port_, http::verb::get, "/status", "", 2s);
            return reply.status == 200;
        },
        20s);
    if (!ready) {
        // A constructor that throws never runs the destructor, so the spawned driver is ended
        // here.
        end_session();
        throw std::runtime_error("WebKitWebDriver did not answer on port " + std::to_string(port_));
    }

    json::array args;
    for (const auto& arg : options.args) args.emplace_back(arg);
    // Builds
    // {"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":…,"args":[…]}}}}.
    json::object browser{{"binary", options.binary.string()}, {"args", std::move(args)}};
    json::object always{{"webkitgtk:browserOptions", std::move(browser)}};
    json::object capabilities{{"alwaysMatch", std::move(always)}};
    json::value body = json::object{{"capabilities", std::move(capabilities)}};
    auto reply = request(port_, http::verb::post, "/session", json::serialize(body),
                         testing::patience(120s));
    std::string id;
    if (reply.status == 200) {
        auto parsed = json::parse(reply.body);
        // The session id sits at value.sessionId in a successful reply.
        if (const auto* found = parsed.at("value").as_object().if_contains("sessionId")) {
            id = std::string(found->as_string());
        }
    }
    // An empty id covers both a non-200 reply and a reply without sessionId; status 0 means the
    // driver never answered.
    if (id.empty()) {
        end_session();
        throw std::runtime_error("no WebDriver session: " + std::to_string(reply.status) + " " +
                                 reply.body);
    }
    session_ = id;
}

WebDriver::~WebDriver() {
    end_session();
}

void WebDriver::end_session() {
    if (!session_.empty()) {
        // The session is deleted first, while the driver process still runs to answer the request.
        request(port_, http::verb::delete_, "/session/" + session_, "", testing::patience(30s));
        session_.clear();
    }
    // SIGTERM followed by a blocking waitpid reaps the driver. Resetting pid_ and clearing
    // session_ make a second call do nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

json::value WebDriver::call(const std::string& method, const std::string& path,
                            const json::value& body) {
    // Any method other than "GET" is sent as POST. A GET carries an empty body, and the passed
    // body is ignored.
    const auto verb = method == "GET" ? http::verb::get : http::verb::post;
    auto reply =
        request(port_, verb, "/session/" + session_ + path,
                verb == http::verb::get ? "" : json::serialize(body), testing::patience(120s));
    if (reply.status == 0) throw std::runtime_error("WebDriver " + path + ": no answer");
    json::error_code error;
    // The non-throwing parse overload lets a non-JSON body become a readable error that shows its
    // first 300 characters.
    auto parsed = json::parse(reply.body, error);
    const auto* object = parsed.if_object();
    const auto* found = object ? object->if_contains("value") : nullptr;
    if (error || !found) {
        throw std::runtime_error("WebDriver " + path + ": " + std::to_string(reply.status) +
                                 " without a value: " + reply.body.substr(0, 300));
    }
    auto value = *found;
    // On an error status, the "error" and "message" fields of the W3C error object go into the
    // exception text, serialized with their quotes.
    if (reply.status != 200) {
        std::string message;
        if (value.is_object()) {
            const auto& object = value.as_object();
            if (const auto* error = object.if_contains("error")) message += json::serialize(*error);
            if (const auto* text = object.if_contains("message"))
                message += " " + json::serialize(*text);
        }
        throw std::runtime_error("WebDriver " + path + ": " + std::to_string(reply.status) + " " +
                                 message);
    }
    return value;
}

json::value WebDriver::execute(const std::string& body, json::array args) {
    return call("POST", "/execute/sync", json::object{{"script", body}, {"args", std::move(args)}});
}

json::value WebDriver::execute_async(const std::string& body, json::array args) {
    return call("POST", "/execute/async",
                json::object{{"script", body}, {"args", std::move(args)}});
}

bool WebDriver::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
    // A throw inside the condition counts as false, and !! turns any value into a boolean. For
    // example, "document.querySelector('#x')" becomes true once the element exists.
    const std::string body = "try { return !!(" + condition + "); } catch (e) { return false; }";
    return testing::eventually(
        [&] {
            try {
                auto value = execute(body);
                return value.is_bool() && value.as_bool();
            } catch (const std::exception&) {
                return false;
            }
        },
        limit);
}

std::string WebDriver::screenshot() {
    auto value = call("GET", "/screenshot", nullptr);
    // The driver returns the PNG as a base64 string in value; as_string throws when it is anything
    // else.
    return decode_base64(value.as_string());
}

void WebDriver::screenshot_to(const std::filesystem::path& file) {
    testing::write_file(file, screenshot());
}

std::string WebDriver::element(const std::string& selector) {
    auto found =
        call("POST", "/element", json::object{{"using", "css selector"}, {"value", selector}});
    // The element's id is read from the value object under kElementKey; any other shape becomes an
    // exception that shows the reply.
    const auto* id = found.is_object() ? found.as_object().if_contains(kElementKey) : nullptr;
    if (!id || !id->is_string()) {
        throw std::runtime_error("WebDriver: no element for " + selector + ": " +
                                 json::serialize(found));
    }
    return std::string(id->as_string());
}

// WebKitGTK 6.0's automation cannot simulate pointer or key input (element click answers
// "unsupported operation"), so these act on the element in the page.
void WebDriver::click(const std::string& selector) {
    // The script returns false when the selector matches nothing, so a missing element becomes
    // this exception rather than a script error. The element is scrolled to the centre before the
    // click.
    auto done = execute(
        "const e = document.querySelector(arguments[0]);"
        "if (!e) return false; e.scrollIntoView({block: 'center'}); e.click(); return true;",
        json::array{json::value(selector)});
    if (!done.is_bool() || !done.as_bool()) throw std::runtime_error("no element for " + selector);
}

void WebDriver::type(const std::string& selector, const std::string& text) {
    // The value is set directly, then bubbling input and change events are dispatched, so
    // listeners on either event see the new value.
    auto done = execute(
        "const e = document.querySelector(arguments[0]); if (!e) return false; e.focus();"
        "e.value = arguments[1]; e.dispatchEvent(new Event('input', {bubbles: true}));"
        "e.dispatchEvent(new Event('change', {bubbles: true})); return true;",
        json::array{json::value(selector), json::value(text)});
    if (!done.is_bool() || !done.as_bool()) throw std::runtime_error("no element for " + selector);
}

void WebDriver::send_keys(const std::string& selector, const std::string& text) {
    // Takes two round trips: element() resolves the selector to the driver's id, then the text is
    // posted to that element's value endpoint.
    call("POST", "/element/" + element(selector) + "/value", json::object{{"text", text}});
}

}  // namespace lorvanel::e2e
