#include "support/chromium.hpp"
#include "support/chromium_flags.hpp"
#include "support/patience.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "lorvanel/core/http.hpp"

extern char** environ;

namespace lorvanel::testing {

namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

// True while some process's command line mentions `needle` (the profile's unique path).
bool any_process_mentions(const std::string& needle) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
        if (command.find(needle) != std::string::npos) return true;
    }
    return false;
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

Chromium::Chromium() {
    const std::string profile = "--user-data-dir=" + profile_.path().string();
    const std::string log = (profile_.path() / "chromium.log").string();
    std::vector<std::string> argv = {"/usr/bin/chromium"};
    argv.insert(argv.end(), kHeadlessChromiumFlags.begin(), kHeadlessChromiumFlags.end());
    argv.insert(argv.end(), {profile, "--remote-debugging-port=0", "about:blank"});
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that its helpers can be ended with it if it hangs.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Its home is inside the profile, so that nothing (crash database, caches) lands in
    // the real one.
    const auto home = profile_.path() / "home";
    std::filesystem::create_directories(home);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
            entry.starts_with("XDG_CACHE_HOME=") || entry.starts_with("TMPDIR="))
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
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("could not start chromium");

    const auto active_port = profile_.path() / "DevToolsActivePort";
    const auto until = std::chrono::steady_clock::now() + patience(30s);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream file(active_port);
        std::string line;
        if (file && std::getline(file, line) && !line.empty() && file.peek() != EOF) {
            port_ = static_cast<std::uint16_t>(std::stoul(line));
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    wait_for_exit(pid_, 10s);
    throw std::runtime_error("chromium did not write DevToolsActivePort");
}

Chromium::~Chromium() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, 10s)) {
        kill(-pid_, SIGKILL);
        wait_for_exit(pid_, 10s);
    }
    // Its helpers (zygotes, renderers) leave shortly after it; make sure none stays.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    kill(-pid_, SIGKILL);
    // The crash handlers run in groups of their own and end once the browser has gone.
    while (any_process_mentions(profile_.path().string()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
}

core::CdpTarget Chromium::first_page() const {
    core::HttpClientOptions options;
    options.timeout = patience(5000ms);
    auto client = core::HttpClient::create(options);
    if (!client) throw std::runtime_error(client.error());
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/json/list";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto response = client->get_blocking(url);
        if (response && response->status == 200) {
            const bj::value list = bj::parse(response->body);
            for (const auto& entry : list.as_array()) {
                const auto& object = entry.as_object();
                if (object.at("type") != "page") continue;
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
