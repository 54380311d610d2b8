#pragma once
// The keeper's decision for one page it has checked: a pure function of the check and of
// how long the page has been seen bare while its early script is registered.

#include <chrono>

#include "lorvanel/core/inject.hpp"

namespace lorvanel::app {

/// What a keeping run does with one page.
enum class KeepStep {
    /// The page carries the theme and its early script: nothing to do.
    leave,
    /// The page is bare but its early script is registered: a new document may still be
    /// waiting for the host's shell before the script themes it.
    wait_for_early_script,
    /// The page carries the theme without its early script: register only the script.
    add_early_script,
    /// The page is bare: inject the theme as Apply does.
    inject,
    /// The page shows no host page (a web page it went to): it gets nothing, and the early
    /// script kept for it goes.
    drop_early_script,
};

/// How long a bare page with a registered early script is given before it is injected.
inline constexpr std::chrono::seconds kEarlyScriptGrace{20};

/// `bare_for`: how long the page has been bare with its early script registered (zero when
/// this check is the first to see it so).
KeepStep keep_step(const core::PageThemeCheck& check, std::chrono::steady_clock::duration bare_for);

}  // namespace lorvanel::app
