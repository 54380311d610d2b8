// The host application's stand-in for tests: a real headless Chromium behind a DevTools
// target list that shows its pages as the host's app:// pages.
//
//     lorvanel_fake_host --user-data-dir=DIR --remote-debugging-address=127.0.0.1
//                        --remote-debugging-port=PORT [--headed] [--page=URL]
//
// Chromium gets a fresh profile in DIR and a port of its own; this process opens PORT only
// once Chromium answers, and passes every GET under /json through to it, the target list
// with each page's "url" replaced by "app://-/index.html". SIGTERM or SIGINT ends Chromium
// and then this process; if Chromium ends by itself, so does this process.
//
// Tests run it headless on the host's shell fixture (core/tests/fixtures/host-shell.html),
// which is what the real host shows. `--headed` shows Chromium as a window on the display
// instead, and `--page` opens URL in it as an application window (no tabs, no address
// bar), which is how `make demo` shows the host.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "support/chromium_flags.hpp"
#include "support/host_shell_fixture.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::atomic<bool> chromium_gone{false};
std::atomic<bool> stopping{false};

std::optional<std::string> option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return std::string(arg.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

bool has_flag(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == name) return true;
    }
    return false;
}

// A window shows the --no-sandbox warning bar unless Chromium is told it runs under test,
// and would ask the desktop's keyring for a password store.
constexpr std::array<std::string_view, 4> kHeadedOnlyFlags = {
    "--test-type",
    "--password-store=basic",
    "--no-default-browser-check",
    "--window-size=1100,760",
};

pid_t start_chromium(const std::string& profile, bool headed,
                     const std::optional<std::string>& page) {
    std::vector<std::string> args = {"/usr/lib/chromium/chromium"};
    for (auto flag : lorvanel::testing::kHeadlessChromiumFlags) {
        if (headed && flag == "--headless") continue;
        args.emplace_back(flag);
    }
    if (headed) args.insert(args.end(), kHeadedOnlyFlags.begin(), kHeadedOnlyFlags.end());
    args.insert(args.end(), {"--user-data-dir=" + profile, "--remote-debugging-port=0"});
    if (!page) {
        args.push_back(lorvanel::testing::host_shell_fixture_url());
    } else if (headed) {
        args.push_back("--app=" + *page);
    } else {
        args.push_back(*page);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // Chromium's temporary folders (org.chromium.Chromium.*) go inside the profile, which
    // the test removes, instead of into the system's temporary folder.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with("TMPDIR="))
            environment.emplace_back(*variable);
    }
    environment.push_back("TMPDIR=" + profile);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : pid;
}

std::optional<unsigned short> wait_for_chromium_port(const std::string& profile) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !chromium_gone) {
        // Chromium may still be writing the file: only a first line that ends in a line
        // feed is whole. Unlike a stream-buffer iterator, getline turns a failed read into a
        // failed stream instead of an exception.
        std::ifstream in(profile + "/DevToolsActivePort");
        std::string first;
        if (std::getline(in, first) && !in.eof() && !first.empty()) {
            return static_cast<unsigned short>(std::stoi(first));
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

http::response<http::string_body> fetch_upstream(unsigned short port, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(5s);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

std::string as_app_pages(const std::string& list) {
    json::value targets = json::parse(list);
    for (auto& target : targets.as_array()) {
        auto& object = target.as_object();
        if (auto* type = object.if_contains("type"); type && *type == "page") {
            object["url"] = "app://-/index.html";
        }
    }
    return json::serialize(targets);
}

void serve(tcp::socket socket, unsigned short upstream) {
    beast::error_code error;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request, error);
    if (error) return;
    http::response<http::string_body> response{http::status::not_found, 11};
    std::string target(request.target());
    if (target.starts_with("/json")) {
        try {
            response = fetch_upstream(upstream, target);
            if (target == "/json" || target == "/json/list") {
                response.body() = as_app_pages(response.body());
            }
        } catch (const std::exception& failure) {
            response = {http::status::bad_gateway, 11};
            response.body() = failure.what();
        }
    }
    response.set(http::field::connection, "close");
    response.prepare_payload();
    http::write(socket, response, error);
    socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace

int main(int argc, char** argv) {
    auto profile = option(argc, argv, "--user-data-dir");
    auto port = option(argc, argv, "--remote-debugging-port");
    auto address = option(argc, argv, "--remote-debugging-address").value_or("127.0.0.1");
    if (!profile || !port) {
        std::cerr << "usage: lorvanel_fake_host --user-data-dir=DIR --remote-debugging-port=N"
                     " [--remote-debugging-address=A] [--headed] [--page=URL]\n";
        return 2;
    }

    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    pid_t chromium =
        start_chromium(*profile, has_flag(argc, argv, "--headed"), option(argc, argv, "--page"));
    if (chromium < 0) {
        std::cerr << "fake host: cannot start chromium\n";
        return 1;
    }
    std::thread([chromium] {
        while (waitpid(chromium, nullptr, 0) < 0 && errno == EINTR) {
        }
        chromium_gone = true;
        if (!stopping) _exit(1);
    }).detach();

    auto upstream = wait_for_chromium_port(*profile);
    if (!upstream) {
        std::cerr << "fake host: chromium did not open its port\n";
        kill(chromium, SIGKILL);
        return 1;
    }

    asio::io_context io;
    tcp::acceptor acceptor(io);
    try {
        tcp::endpoint endpoint(asio::ip::make_address(address),
                               static_cast<unsigned short>(std::stoi(*port)));
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const std::exception& failure) {
        std::cerr << "fake host: cannot listen on " << address << ":" << *port << ": "
                  << failure.what() << "\n";
        kill(chromium, SIGKILL);
        return 1;
    }
    std::cout << "fake host: DevTools on " << address << ":" << *port << " (chromium on "
              << *upstream << ")" << std::endl;

    std::thread([&acceptor, upstream = *upstream] {
        while (true) {
            beast::error_code error;
            tcp::socket socket = acceptor.accept(error);
            if (error) return;
            serve(std::move(socket), upstream);
        }
    }).detach();

    int signal = 0;
    sigwait(&ending, &signal);
    stopping = true;
    kill(chromium, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!chromium_gone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (!chromium_gone) kill(chromium, SIGKILL);
    while (!chromium_gone) std::this_thread::sleep_for(10ms);
    _exit(0);
}
