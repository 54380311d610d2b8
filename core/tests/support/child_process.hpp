#pragma once
// Helper processes that tests start themselves (Chromium, the host stand-in): started with
// posix_spawn, found by their command lines, ended by their pids.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanel::testing {

struct SpawnOptions {
    /// Where standard output and standard error go (created or truncated); /dev/null when
    /// empty. Standard input is always /dev/null.
    std::filesystem::path output;
    /// A process group of its own, so that its helpers can be ended with it.
    bool own_group = false;
    /// The child's whole environment, as NAME=value entries; the test's own when none.
    std::optional<std::vector<std::string>> environment;
};

/// Starts `argv[0]`, an absolute path; gives its pid, or -1 when it could not be started.
pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

/// Waits up to `limit` until our child `pid` has ended and reaps it; true once it has (or
/// when it is not our child).
bool reap_within(pid_t pid, std::chrono::milliseconds limit);

/// Ends our own child: SIGTERM, then SIGKILL when it lingers for 10 s, and reaps it.
void end_process(pid_t pid);

/// True once no process exists with this pid (a zombie still exists), waiting up to `limit`.
bool wait_until_gone(int pid, std::chrono::milliseconds limit);

/// The pids of live processes other than this one whose command line contains `needle`.
std::vector<int> processes_mentioning(std::string_view needle);

/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

}  // namespace lorvanel::testing
