#include "lorvanel/core/launch.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/files.hpp"
#include "lorvanel/core/http.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/process.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

const std::string kProcessPattern = "/ChatGPT.app/Contents/MacOS/ChatGPT";
const std::string kQuitRequest = "tell application id \"com.openai.codex\" to quit";
const std::string kBundleQuery = "kMDItemCFBundleIdentifier == \"com.openai.codex\"";
constexpr std::string_view kExecutableInBundle = "Contents/MacOS/ChatGPT";
constexpr std::string_view kAppNotFound =
    "Codex/ChatGPT app not found (looked for com.openai.codex / ChatGPT.app)";

constexpr int kPortChecks = 20;
constexpr auto kPortPause = 250ms;
constexpr auto kQuitPause = 800ms;
constexpr auto kQuitWait = 15s;
constexpr auto kQuitPoll = 250ms;
constexpr auto kAfterQuitPause = 500ms;
constexpr int kEndpointAttempts = 90;
constexpr std::uint64_t kEndpointAttemptMs = 400;
constexpr auto kEndpointPause = 400ms;
// The failure text promises about 35 s; 90 attempts with their pauses can take far longer
// when the port accepts and stalls, so no attempt starts after this.
constexpr auto kEndpointWait = 35s;
constexpr auto kSettlePause = 1200ms;
constexpr std::chrono::milliseconds kVersionLimit{1500};

// What "/json/version" of a DevTools endpoint names for certain.
struct BrowserEndpoint {
    std::string webSocketDebuggerUrl;
};

}  // namespace

template <>
struct json::Describe<BrowserEndpoint> {
    static constexpr std::string_view name = "BrowserEndpoint";
    static constexpr bool array_form = false;
    static constexpr auto members =
        std::tuple{json::field("webSocketDebuggerUrl", &BrowserEndpoint::webSocketDebuggerUrl)};
};

namespace {

using files::error_text;

bool is_existing_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

/// Bundle directories that the metadata index knows for the host's identifier. Lines that
/// are not absolute paths are skipped: joined with the executable's relative path they
/// would name whatever lies there under the current directory.
std::vector<fs::path> bundles_from_metadata() {
    std::vector<fs::path> bundles;
    auto found = run_tool("mdfind", {kBundleQuery});
    if (!found || found->exit_code != 0) return bundles;
    std::string listing = text::decode_utf8_lossy(found->stdout_bytes);
    std::string_view rest = listing;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        fs::path bundle(text::trim(line));
        if (bundle.is_absolute()) bundles.push_back(std::move(bundle));
    }
    return bundles;
}

std::vector<fs::path> executable_candidates() {
    std::vector<fs::path> candidates;
    candidates.push_back(fs::path("/Applications/ChatGPT.app") / kExecutableInBundle);
    // An empty or relative HOME would make this a path under the current directory.
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
        candidates.push_back(fs::path(home) / "Applications/ChatGPT.app" / kExecutableInBundle);
    }
    for (auto& bundle : bundles_from_metadata()) {
        candidates.push_back(bundle / kExecutableInBundle);
    }
    return candidates;
}

std::optional<fs::path> find_host_executable() {
    for (auto& candidate : executable_candidates()) {
        if (is_existing_file(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

/// The launch log, opened for appending. Only a regular file will do: the open of a FIFO
/// placed there would wait for a reader for ever, and the host's output has to be kept.
Result<UniqueFd> open_for_append(const fs::path& path) {
    return files::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

/// Best effort: a header that cannot be written does not stop the launch.
void append_header(const fs::path& log_path, std::uint16_t port, const fs::path& executable) {
    auto fd = open_for_append(log_path);
    if (!fd) return;
    std::string header = "\n--- launch " + unix_time_stamp() + " port=" + std::to_string(port) +
                         " exe=" + executable.string() + " ---\n";
    files::write_best_effort(fd->get(), header);
}

/// Starts the host with its output appended to the log; the host is not waited for. The
/// executable is looked for now unless it was found already.
Result<void> start_host(std::uint16_t port, const fs::path& log_path,
                        std::optional<fs::path> executable) {
    if (!executable) executable = find_host_executable();
    if (!executable) return fail(std::string(kAppNotFound));
    if (!is_existing_file(*executable)) {
        return fail("ChatGPT executable missing: " + executable->string());
    }

    std::error_code ignored;
    fs::create_directories(log_path.parent_path(), ignored);
    auto opened = open_for_append(log_path);
    if (!opened) return fail("open launch log: " + opened.error());
    UniqueFd log = std::move(*opened);
    UniqueFd log_for_errors(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
    if (!log_for_errors) return fail("clone launch log: " + error_text(errno));

    append_header(log_path, port, *executable);

    std::vector<std::string> args = {"--remote-debugging-address=127.0.0.1",
                                     "--remote-debugging-port=" + std::to_string(port)};
    auto started = spawn_detached(*executable, args, {log.get(), log_for_errors.get()});
    if (!started) {
        return fail("failed to launch ChatGPT (" + executable->string() + "): " + started.error());
    }
    return {};
}

std::string port_taken(std::uint16_t port) {
    return "port " + std::to_string(port) + " is already in use by another process";
}

/// Up to 20 pauses of 250 ms while `port` is taken; true when it is free then.
awaitable<bool> wait_for_free_port(std::uint16_t port) {
    for (int check = 0; check < kPortChecks && is_port_in_use(port); ++check) {
        co_await sleep_for(kPortPause);
    }
    co_return !is_port_in_use(port);
}

/// A DevTools endpoint answers on `port`: its "/json/version" names the browser's socket.
awaitable<bool> answers_as_devtools(std::uint16_t port) {
    std::string target = "/json/version";
    auto getting = get_loopback(port, std::move(target), kVersionLimit);
    auto response = co_await std::move(getting);
    const bool answered = response && response->body_read &&
                          json::decode<BrowserEndpoint>(response->body).has_value();
    co_return answered;
}

/// Whether the host, once quit, can have `port` again: it is free, or a DevTools endpoint
/// holds it (a host runs, and the endpoint is taken to be that host's, going with it), or
/// it comes free within the launch's own wait.
awaitable<bool> port_usable_after_quit(std::uint16_t port) {
    if (!is_port_in_use(port)) co_return true;
    auto asking = answers_as_devtools(port);
    const bool devtools = co_await std::move(asking);
    if (devtools) co_return true;
    auto waiting = wait_for_free_port(port);
    const bool freed = co_await std::move(waiting);
    co_return freed;
}

/// The launch once `port` is free, with the executable found already or looked for now.
awaitable<Result<std::string>> launch_with(std::uint16_t port, std::optional<fs::path> launch_log,
                                           std::optional<fs::path> executable) {
    auto waiting = wait_for_free_port(port);
    if (const bool free = co_await std::move(waiting); !free) co_return fail(port_taken(port));

    fs::path log_path = effective_launch_log_path(launch_log);
    // The executable search may run mdfind, which blocks for as long as it takes.
    auto started = co_await run_blocking([port, &log_path, &executable] {
        return start_host(port, log_path, std::move(executable));
    });
    if (!started) co_return fail(started.error());

    auto waiting_since = Clock::now();
    for (int attempt = 0; attempt < kEndpointAttempts; ++attempt) {
        if (attempt > 0 && Clock::now() - waiting_since >= kEndpointWait) break;
        auto listing = list_page_targets(port, kEndpointAttemptMs);
        auto targets = co_await std::move(listing);
        if (targets) {
            co_await sleep_for(kSettlePause);
            co_return "Launched ChatGPT with --remote-debugging-port=" + std::to_string(port);
        }
        co_await sleep_for(kEndpointPause);
    }
    co_return fail("ChatGPT launched but CDP on port " + std::to_string(port) +
                   " not ready within ~35s (see " + log_path.string() + ")");
}

}  // namespace

bool is_host_running() {
    auto found = run_tool("pgrep", {"-f", kProcessPattern});
    return found && found->exit_code == 0 && !found->stdout_bytes.empty();
}

bool is_port_in_use(std::uint16_t port) {
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(tcp::acceptor::max_listen_connections, error);
    return error.failed();
}

std::string unix_time_stamp() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return "unix:" + std::to_string(seconds < 0 ? 0 : seconds);
}

fs::path effective_launch_log_path(const std::optional<fs::path>& given) {
    if (given) return *given;
    fs::path base;
    if (const char* home = std::getenv("HOME")) {
        base = home;
    } else if (const char* profile = std::getenv("USERPROFILE")) {
        base = profile;
    } else {
        std::error_code error;
        base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
    }
    return base / ".lorvanel" / "codex-launch.log";
}

awaitable<bool> is_host_running_async() {
    co_return co_await run_blocking([] { return is_host_running(); });
}

awaitable<Result<std::string>> restart_host_with_cdp(std::uint16_t port,
                                                     std::optional<fs::path> launch_log) {
    auto probing = is_host_running_async();
    if (const bool running = co_await std::move(probing); !running) {
        auto launching = launch_with(port, std::move(launch_log), std::nullopt);
        co_return co_await std::move(launching);
    }
    // A host that could not be started again is not quit: the launch's checks of the port
    // and of the executable come first, and the executable found is the one launched.
    auto checking = port_usable_after_quit(port);
    if (const bool usable = co_await std::move(checking); !usable) {
        co_return fail(port_taken(port));
    }
    auto finding = run_blocking([] { return find_host_executable(); });
    auto executable = co_await std::move(finding);
    if (!executable) co_return fail(std::string(kAppNotFound));

    // Ask politely, then insist; neither outcome matters, only whether the host goes.
    co_await run_blocking([] {
        (void)run_tool("osascript", {"-e", kQuitRequest});
        (void)run_tool("pkill", {"-f", kProcessPattern});
    });
    co_await sleep_for(kQuitPause);
    auto deadline = Clock::now() + kQuitWait;
    while (Clock::now() < deadline && co_await is_host_running_async()) {
        co_await sleep_for(kQuitPoll);
    }
    co_await sleep_for(kAfterQuitPause);
    auto launching = launch_with(port, std::move(launch_log), std::move(executable));
    co_return co_await std::move(launching);
}

awaitable<Result<std::string>> launch_host_with_cdp(std::uint16_t port,
                                                    std::optional<fs::path> launch_log) {
    auto launching = launch_with(port, std::move(launch_log), std::nullopt);
    co_return co_await std::move(launching);
}

}  // namespace lorvanel::core
