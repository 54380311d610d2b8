#include "cdp_monitor/keep_step.hpp"

namespace lorvanel::app {

KeepStep keep_step(const core::PageThemeCheck& check,
                   std::chrono::steady_clock::duration bare_for) {
    if (!check.host_page) return KeepStep::drop_early_script;
    if (check.carried) return check.early_script ? KeepStep::leave : KeepStep::add_early_script;
    // A new document's early script waits up to 15 s for the host's shell.
    if (check.early_script && bare_for < kEarlyScriptGrace) return KeepStep::wait_for_early_script;
    return KeepStep::inject;
}

}  // namespace lorvanel::app
