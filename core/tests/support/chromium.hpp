#pragma once
// Headless Chromium as a real DevTools host: started with a fresh profile and a debugging
// port of its own choice, ended by its pid.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "lorvanel/core/cdp.hpp"
#include "support/env.hpp"

namespace lorvanel::testing {

class Chromium {
  public:
    /// Starts /usr/bin/chromium on about:blank and waits for DevToolsActivePort; throws
    /// std::runtime_error when it does not come up within 30 s (stretched by `patience`).
    Chromium();
    /// SIGTERM, then SIGKILL to its process group after 10 s; waits until the group is gone.
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    /// The first target of type "page" in the host's list (the blank page).
    core::CdpTarget first_page() const;

  private:
    TempDir profile_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lorvanel::testing
