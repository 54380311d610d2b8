/*
 * Starts headless Chromium on a fresh profile and waits for the port it picks, then offers its
 * first page target and ends it with everything it started. The constructor runs the browser with
 * an environment whose home, XDG and temporary directories all point inside the profile, then
 * polls the profile's DevToolsActivePort file for the chosen port. The destructor ends the
 * browser, then its process group, then waits for any process whose command line still names the
 * profile path. first_page uses the port stored by the constructor to poll the host's /json/list
 * over HTTP until a page target is listed.
 */
#include "support/chromium.hpp"
#include "support/child_process.hpp"
#include "support/chromium_flags.hpp"
#include "support/patience.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "lorvanel/core/http.hpp"

// The test's own environment, which the constructor copies for the browser apart from the
// variables it replaces.
extern char** environ;

namespace lorvanel::testing {

namespace bj = boost::json;
using namespace std::chrono_literals;

Chromium::Chromium() {
    const std::string profile = "--user-data-dir=" + profile_.path().string();
    std::vector<std::string> argv = {"/usr/bin/chromium"};
    argv.insert(argv.end(), kHeadlessChromiumFlags.begin(), kHeadlessChromiumFlags.end());
    // Port 0 lets Chromium choose a free port; the choice is read back from DevToolsActivePort in
    // the profile below.
    argv.insert(argv.end(), {profile, "--remote-debugging-port=0", "about:blank"});
    // Its home is inside the profile, so that nothing (crash database, caches) lands in
    // the real one.
    const auto home = profile_.path() / "home";
    std::filesystem::create_directories(home);
    std::vector<std::string> environment;
    // Every variable that is set again below is skipped here, so each of those names appears once
    // in the child's environment.
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
            entry.starts_with("XDG_CACHE_HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("XDG_STATE_HOME=") || entry.starts_with("TMPDIR="))
            continue;
        environment.emplace_back(entry);
    }
    // Its temporary folders (org.chromium.Chromium.*, which hold the profile's singleton
    // socket) go inside the profile too, and go away with it even when it is killed.
    const auto temp = profile_.path() / "tmp";
    std::filesystem::create_directories(temp);
    environment.push_back("TMPDIR=" + temp.string());
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    environment.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
    environment.push_back("XDG_STATE_HOME=" + (home / ".local" / "state").string());
    // A group of its own, so that its helpers can be ended with it if it hangs.
    pid_ = spawn_process(argv, {.output = profile_.path() / "chromium.log",
                                .own_group = true,
                                .environment = std::move(environment)});
    if (pid_ < 0) throw std::runtime_error("could not start chromium");

    const auto active_port = profile_.path() / "DevToolsActivePort";
    const auto until = std::chrono::steady_clock::now() + patience(30s);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream file(active_port);
        std::string line;
        // A first line counts only when more of the file follows it, so a port line that is still
        // being written is never taken half way.
        if (file && std::getline(file, line) && !line.empty() && file.peek() != EOF) {
            port_ = static_cast<std::uint16_t>(std::stoul(line));
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // A throwing constructor runs no destructor, so the browser is killed and reaped here, leaving
    // no zombie behind; profile_ is still removed as a fully built member.
    kill(pid_, SIGKILL);
    reap_within(pid_, 10s);
    throw std::runtime_error("chromium did not write DevToolsActivePort");
}

Chromium::~Chromium() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reap_within(pid_, 10s)) {
        // A negative pid addresses the process group numbered pid_, which own_group gave the
        // browser, so its helpers are killed along with it.
        kill(-pid_, SIGKILL);
        reap_within(pid_, 10s);
    }
    // Its helpers (zygotes, renderers) leave shortly after it; make sure none stays.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // kill with signal 0 succeeds while any member of the group exists; it shares the single 10 s
    // deadline with the wait below.
    while (kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // Whatever is still in the group once the deadline has passed is killed outright.
    kill(-pid_, SIGKILL);
    // The crash handlers run in groups of their own and end once the browser has gone.
    while (!processes_mentioning(profile_.path().string()).empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
}

// Up to 100 attempts 100 ms apart, each request limited to patience(5000ms), so a host that lists
// no page fails after about 10 s plus request time.
core::CdpTarget Chromium::first_page() const {
    core::HttpClientOptions options;
    options.timeout = patience(5000ms);
    auto client = core::HttpClient::create(options);
    if (!client) throw std::runtime_error(client.error());
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/json/list";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto response = client->get_blocking(url);
        // A failed request or a status other than 200 is simply retried on the next attempt.
        if (response && response->status == 200) {
            // A body that is not valid JSON, or not an array of objects, throws from Boost.JSON
            // here instead of being retried.
            const bj::value list = bj::parse(response->body);
            for (const auto& entry : list.as_array()) {
                const auto& object = entry.as_object();
                if (object.at("type") != "page") continue;
                // The fields follow CdpTarget's order: id, title, url, type, webSocketDebuggerUrl.
                return core::CdpTarget{std::string(object.at("id").as_string()),
                                       std::string(object.at("title").as_string()),
                                       std::string(object.at("url").as_string()),
                                       std::string(object.at("type").as_string()),
                                       std::string(object.at("webSocketDebuggerUrl").as_string())};
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("chromium lists no page target");
}

}  // namespace lorvanel::testing
