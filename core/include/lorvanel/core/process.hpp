#pragma once
// Starting other programs without a shell: the program is looked up on the executable search
// path (`PATH`) unless its name holds a slash, and every argument travels as a word of its
// own. Children inherit no descriptor besides their standard input, output and error, and
// start with every signal unblocked and SIGPIPE at its default action.
//
//     auto run = run_tool("pgrep", {"-f", pattern});   // blocks until pgrep has ended
//     if (run && run->exit_code == 0 && !run->stdout_bytes.empty()) ...
//
// Tests point these calls at fake tools by putting a directory of scripts first on `PATH`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lorvanel/core/files.hpp"  // UniqueFd
#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// Sets SIGPIPE to be ignored in the whole process, so that a write to a closed pipe or
/// socket fails with EPIPE instead of ending the process; start-up calls it once, before
/// any thread starts. Children started here get SIGPIPE's default action back before they
/// run their program.
void ignore_sigpipe();

/// What a tool left behind once it ended.
struct ToolOutput {
    /// The exit status; none when a signal ended the tool.
    std::optional<int> exit_code;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

/// Runs `program` with `args` to completion on the calling thread: standard input reads
/// as empty, standard output and standard error are captured whole. Fails with the system's
/// error text when the program cannot be started (for example when it is not found).
Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args);

/// Where a detached child's standard output and error go; the descriptors stay the
/// caller's to close. Standard input, the environment and the working directory are
/// inherited.
struct DetachedOutput {
    int stdout_fd = 1;
    int stderr_fd = 2;
};

/// Starts `executable` (a path, not searched on `PATH`) with `args` and does not wait for
/// it; the child is reaped when it ends, so it never stays behind as a zombie, and SIGCHLD
/// handling is left as it is. Returns the child's process id, or the system's error text.
Result<int> spawn_detached(const std::filesystem::path& executable,
                           const std::vector<std::string>& args, DetachedOutput output);

}  // namespace lorvanel::core
