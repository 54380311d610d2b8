#pragma once
// Stand-ins for the host application's surroundings: fake `pgrep`, `pkill`, `osascript` and
// `mdfind` on a PATH that holds nothing else (so no real tool, least of all the real
// `pkill`, can ever be reached), a fake host executable that records how it was started and
// then runs the host stand-in (headless Chromium behind a target list of app:// pages), or
// nothing at all, and that stand-in started by the test itself.
//
// They change process-wide state (environment variables): create them on the test's own
// thread while no code under test runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/env.hpp"

namespace lorvanel::testing {

/// `text` in single quotes for /bin/sh.
std::string shell_quote(std::string_view text);

/// One run of a fake tool.
struct ToolCall {
    std::string tool;
    std::vector<std::string> args;
    bool operator==(const ToolCall&) const = default;
};

/// The fake tools. Each records its call in one shared log, then runs its body, a piece of
/// /bin/sh text (builtins and absolute paths only: PATH holds nothing else). By default:
/// `pgrep` prints a pid and exits with 0 while the marker `running_marker()` exists and
/// exits with 1 otherwise, `pkill` removes the marker, `osascript` and `mdfind` print
/// nothing and exit with 0.
class FakeTools {
  public:
    FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    /// Replaces a tool's body.
    void set_body(const std::string& tool, std::string_view body);
    /// Takes a tool away, so that starting it fails.
    void remove(const std::string& tool);
    /// Makes the default `pgrep` find (or not find) a host.
    void set_host_running(bool running);
    /// A host runs as process `pid`: `pgrep` finds it, and `pkill` ends it (by that pid) as
    /// the real tool ends the real host, then finds nothing any more.
    void set_running_host(int pid);
    std::filesystem::path running_marker() const;

    /// Every call so far, in order.
    std::vector<ToolCall> calls() const;
    /// The tools called so far, in order.
    std::vector<std::string> tools_called() const;

    const std::filesystem::path& bin_dir() const { return bin_; }

  private:
    TempDir root_;
    std::filesystem::path bin_;
    std::filesystem::path log_;
    ScopedEnv path_;
};

/// Holds one fake tool inside its run until `release` (or, as a safety net, 30 s): while it
/// is held, whatever thread started it stays blocked. Tells whether it let go by itself.
class HeldTool {
  public:
    HeldTool(FakeTools& tools, const std::string& tool, int exit_code);
    HeldTool(const HeldTool&) = delete;
    HeldTool& operator=(const HeldTool&) = delete;

    /// Waits until the tool has been started; false when it was not within 60 s.
    bool wait_started() const;
    /// True once the tool gave up waiting for `release` and ended by itself.
    bool gave_up() const;
    void release();

  private:
    const FakeTools& tools_;
    std::string tool_;
    TempDir dir_;
};

/// What the fake host does once it has recorded its start.
enum class FakeHostBehaviour {
    /// Runs the host stand-in with the arguments it was given.
    DevTools,
    /// Sleeps and never opens a DevTools endpoint.
    Silent,
};

/// A fake host executable at `executable` (a script). Each start writes a line to standard
/// output and one to standard error, records its pid, its arguments and its open
/// descriptors, and becomes the host by exec, so the recorded pid is the host's. The
/// destructor ends every host it started, by pid, and what Chromium started beside it.
class FakeHost {
  public:
    static constexpr std::string_view kStdoutLine = "fake host: standard output";
    static constexpr std::string_view kStderrLine = "fake host: standard error";

    FakeHost(std::filesystem::path executable, FakeHostBehaviour behaviour);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    /// The pids of the hosts started so far, in order.
    std::vector<int> pids() const;
    /// The arguments of the last start.
    std::vector<std::string> last_args() const;
    /// The last start's open descriptors: number and what it points at.
    std::vector<std::pair<int, std::string>> last_descriptors() const;
    const std::filesystem::path& executable() const { return executable_; }

    /// Ends every host started so far (SIGTERM, then SIGKILL when one lingers) and waits
    /// until the processes are gone; false when one could not be ended.
    bool stop_all();

  private:
    std::filesystem::path executable_;
    TempDir state_;
};

/// The host stand-in started by the test on a free loopback port, ended by its pid.
class RunningFakeHost {
  public:
    /// Waits until the port accepts connections; throws when it does not.
    RunningFakeHost();
    ~RunningFakeHost();
    RunningFakeHost(const RunningFakeHost&) = delete;
    RunningFakeHost& operator=(const RunningFakeHost&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    TempDir profile_;
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lorvanel::testing
