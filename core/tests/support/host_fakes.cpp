/*
 * Provides fake command-line tools and fake host processes for tests. FakeTools writes shell
 * scripts named pgrep, pkill, osascript and mdfind into a temporary bin directory and sets PATH to
 * that directory alone, so each call is appended to calls.log. FakeHost writes an executable
 * script that records its pid, arguments and open descriptors, then execs either the program from
 * LORVANEL_FAKE_HOST or a long sleep. RunningFakeHost spawns that program on a free loopback port.
 * HeldTool makes one tool block until it is released. The readers use lines_of, so a log line
 * still being written is ignored.
 */
#include "support/host_fakes.hpp"
#include "support/patience.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lorvanel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program path fixed at build time through LORVANEL_FAKE_HOST; spawn_process needs it to be
// absolute.
constexpr std::string_view kFakeHostProgram = LORVANEL_FAKE_HOST;

void write_script(const fs::path& file, std::string_view text) {
    write_file(file, text);
    // The permissions are rwxr-xr-x (0755), so the shell can run the script, and so can users
    // other than its owner.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Empty fields are kept: "a\n\nb" gives "a", "", "b", and "a\n" gives "a", "".
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        auto end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// The complete lines of a file that a child may still be writing: what follows the last
// line feed is a line not written whole yet (a call's arguments, a pid's last digits).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    auto written = split(text, '\n');
    // split always returns at least one part; the last is the text after the final line feed.
    // "12\n34" keeps only "12", and "12\n" drops only "".
    written.pop_back();
    for (auto& line : written) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// Wraps text in single quotes and turns each ' into '\'' ; for example, it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

FakeTools::FakeTools()
    : bin_(root_.path() / "bin"), log_(root_.path() / "calls.log"), path_("PATH", bin_.string()) {
    fs::create_directories(bin_);
    write_file(log_, "");
    auto marker = shell_quote(running_marker().string());
    // pgrep reports the fixed pid 4242 while the marker file exists and fails otherwise; pkill
    // removes the marker.
    set_body("pgrep", "if [ -e " + marker + " ]; then echo 4242; exit 0; fi\nexit 1\n");
    set_body("pkill", "/bin/rm -f " + marker + "\n");
    set_body("osascript", "exit 0\n");
    set_body("mdfind", "exit 0\n");
}

void FakeTools::set_body(const std::string& tool, std::string_view body) {
    // One line per call: the tool's name, then each argument after a unit separator.
    std::string script = "#!/bin/sh\n{ printf '%s' " + shell_quote(tool) +
                         "; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; echo; } >> " +
                         shell_quote(log_.string()) + "\n";
    script += body;
    write_script(bin_ / tool, script);
}

void FakeTools::remove(const std::string& tool) {
    fs::remove(bin_ / tool);
}

fs::path FakeTools::running_marker() const {
    return root_.path() / "host-running";
}

void FakeTools::set_host_running(bool running) {
    if (running) {
        write_file(running_marker(), "");
    } else {
        fs::remove(running_marker());
    }
}

void FakeTools::set_running_host(int pid) {
    set_host_running(true);
    // pkill then kills the real pid before removing the marker.
    set_body("pkill", "kill " + std::to_string(pid) + "\n/bin/rm -f " +
                          shell_quote(running_marker().string()) + "\n");
}

std::vector<ToolCall> FakeTools::calls() const {
    std::vector<ToolCall> calls;
    for (const auto& line : lines_of(read_file(log_))) {
        auto fields = split(line, '\037');
        // split always gives at least one field, the tool's name; the rest are its arguments.
        ToolCall call{fields.front(), {}};
        call.args.assign(fields.begin() + 1, fields.end());
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> FakeTools::tools_called() const {
    std::vector<std::string> tools;
    for (auto& call : calls()) tools.push_back(std::move(call.tool));
    return tools;
}

FakeHost::FakeHost(fs::path executable, FakeHostBehaviour behaviour)
    : executable_(std::move(executable)) {
    auto state = [this](std::string_view name) {
        return shell_quote((state_.path() / name).string());
    };
    std::string script = "#!/bin/sh\n";
    // pids grows by one line for each run, while args is overwritten, so it holds only the last
    // run.
    script += "echo $$ >> " + state("pids") + "\n";
    script += "printf '%s\\n' \"$@\" > " + state("args") + "\n";
    // Listed by a child so that no redirection of this shell shows up in the list.
    script += "/bin/sh -c '/bin/ls -l /proc/$PPID/fd > \"$1\"' lister " + state("fds") + "\n";
    script += "echo " + shell_quote(kStdoutLine) + "\n";
    script += "echo " + shell_quote(kStderrLine) + " >&2\n";
    if (behaviour == FakeHostBehaviour::DevTools) {
        // Each run gets its own profile, such as "profile-1234", under state_, where stop_all
        // later finds its helpers; exec keeps the pid that was logged.
        script += "exec " + shell_quote(kFakeHostProgram) + " --user-data-dir=" + state("profile") +
                  "-$$ \"$@\"\n";
    } else {
        // exec keeps the logged pid alive for up to 600 s.
        script += "exec /bin/sleep 600\n";
    }
    write_script(executable_, script);
}

FakeHost::~FakeHost() {
    stop_all();
}

std::vector<int> FakeHost::pids() const {
    std::vector<int> pids;
    for (const auto& line : lines_of(read_file(state_.path() / "pids"))) {
        pids.push_back(std::stoi(line));
    }
    return pids;
}

std::vector<std::string> FakeHost::last_args() const {
    return lines_of(read_file(state_.path() / "args"));
}

std::vector<std::pair<int, std::string>> FakeHost::last_descriptors() const {
    // `ls -l` lines end in "{number} -> {target}".
    std::vector<std::pair<int, std::string>> descriptors;
    for (const auto& line : lines_of(read_file(state_.path() / "fds"))) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The search backwards from just before the arrow finds the space before the descriptor
        // number, so a line ending in "3 -> /dev/null" gives (3, "/dev/null").
        auto start = line.rfind(' ', arrow - 1);
        descriptors.emplace_back(std::stoi(line.substr(start + 1, arrow - start - 1)),
                                 line.substr(arrow + 4));
    }
    return descriptors;
}

bool FakeHost::stop_all() {
    bool stopped = true;
    for (int pid : pids()) {
        ::kill(pid, SIGTERM);
        if (wait_until_gone(pid, 10s)) continue;
        ::kill(pid, SIGKILL);
        // The wait comes first so that it runs even once stopped is already false; the result is
        // false if any pid outlives SIGKILL.
        stopped = wait_until_gone(pid, 5s) && stopped;
    }
    // Chromium's helpers carry the profile path on their command lines.
    for (int pid : processes_mentioning(state_.path().string())) {
        ::kill(pid, SIGTERM);
        if (!wait_until_gone(pid, 5s)) ::kill(pid, SIGKILL);
    }
    return stopped;
}

RunningFakeHost::RunningFakeHost() : port_(free_loopback_port()) {
    std::vector<std::string> args = {
        std::string(kFakeHostProgram), "--user-data-dir=" + (profile_.path() / "profile").string(),
        "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=" + std::to_string(port_)};
    pid_ = spawn_process(args);
    if (pid_ < 0) throw std::runtime_error("cannot start the fake host");

    auto deadline = std::chrono::steady_clock::now() + patience(30s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port_)) return;
        // A non-zero result means the child has ended and been reaped, or cannot be waited on.
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            throw std::runtime_error("the fake host ended before opening its port");
        }
        std::this_thread::sleep_for(20ms);
    }
    // The constructor is about to throw, so no destructor will end the process.
    end_process(pid_);
    throw std::runtime_error("the fake host did not open its port");
}

RunningFakeHost::~RunningFakeHost() {
    if (pid_ > 0) end_process(pid_);
    // Processes that still name this profile path on their command lines are ended as well.
    for (int pid : processes_mentioning(profile_.path().string())) {
        ::kill(pid, SIGTERM);
        if (!wait_until_gone(pid, 5s)) ::kill(pid, SIGKILL);
    }
}

HeldTool::HeldTool(FakeTools& tools, const std::string& tool, int exit_code)
    : tools_(tools), tool_(tool) {
    const std::string release = shell_quote((dir_.path() / "release").string());
    const std::string gave_up = shell_quote((dir_.path() / "gave-up").string());
    // The script checks for the release file every 0.02 s. After 1500 checks, about 30 s of
    // sleeping, it writes gave-up and stops waiting. Either way it exits with exit_code.
    tools.set_body(tool, "i=0\nwhile [ ! -e " + release + " ]; do\n" +
                             "  i=$((i + 1)); if [ $i -gt 1500 ]; then : > " + gave_up +
                             "; break; fi\n  /bin/sleep 0.02\ndone\nexit " +
                             std::to_string(exit_code) + "\n");
}

bool HeldTool::wait_started() const {
    // A fixed 60 s, not stretched by patience; the call is logged before the body starts waiting,
    // so it shows up at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto called = tools_.tools_called();
        if (std::find(called.begin(), called.end(), tool_) != called.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool HeldTool::gave_up() const {
    return fs::exists(dir_.path() / "gave-up");
}

void HeldTool::release() {
    // Creating the file lets the waiting loop exit at its next check, within about 20 ms.
    write_file(dir_.path() / "release", "");
}

}  // namespace lorvanel::testing
