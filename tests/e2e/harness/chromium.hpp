#pragma once
// A headless Chromium of its own for one test: a fresh profile and home under a temporary
// directory, the DevTools endpoint on a port Chromium picks, and an end by pid that leaves
// none of its processes behind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace lorvanel::e2e {

class ChromiumProcess {
  public:
    /// Starts /usr/bin/chromium headless with `urls` as its first tabs (about:blank when
    /// empty) and waits for its DevToolsActivePort. Throws std::runtime_error on failure.
    /// The browser is killed when the calling thread ends, so start it from a thread that
    /// outlives it (the test's own).
    explicit ChromiumProcess(std::vector<std::string> urls = {});
    /// `stop()`.
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    /// The real DevTools port on 127.0.0.1.
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    /// The temporary directory of the profile and the home; every process of this
    /// Chromium names it on its command line.
    const std::filesystem::path& directory() const { return dir_.path(); }
    /// Chromium's own output, for failure messages.
    std::string output() const;

    /// Ends the browser (SIGTERM, then SIGKILL after a grace period) and then every process
    /// still running in its process group or with its profile on the command line, each by
    /// its pid. Returns once none is left. Does nothing the second time.
    void stop();

  private:
    testing::TempDir dir_;
    std::filesystem::path profile_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

/// Pids of running (not zombie) processes in process group `group` or whose command line
/// mentions `marker`.
std::vector<pid_t> processes_of(pid_t group, const std::string& marker);

}  // namespace lorvanel::e2e
