#pragma once
// Keeps the recorded theme (`appliedThemeId`) on the host's pages while the application
// runs. An early script ends with the DevTools session that registered it, so a host page
// that reloads after Lorvanel was closed, or one that opens after an Apply, would otherwise
// stay bare while the library calls the theme "Applied". After each monitor probe that
// listed pages, the keeper checks every page with the verify script and brings the theme
// (and its early script) to those that lack it, as Apply does.
//
//     ThemeKeeper keeper(app);                   // one per monitor
//     keeper.keep(port, std::move(pages));       // after a probe; returns at once
//
// The commands that change the theme take turns with it through `ThemeChanges`: a keeping
// run starts only while no command holds or waits for a turn and stops before its next page
// once one waits, so a command waits for one page at most and a finished Restore is never
// undone. The recorded theme is the one the commands last set in `AppState`.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/app/theme_changes.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app {

class AppHandle;
struct AppState;

class ThemeKeeper {
  public:
    explicit ThemeKeeper(std::shared_ptr<AppHandle> app);
    ~ThemeKeeper();
    ThemeKeeper(const ThemeKeeper&) = delete;
    ThemeKeeper& operator=(const ThemeKeeper&) = delete;

    /// Starts a keeping run over `pages` (the app:// pages that the probe of `port` listed)
    /// as a task of its own, unless one is going or a command holds or waits for a turn.
    /// Returns at once.
    void keep(std::uint16_t port, std::vector<core::CdpTarget> pages);

    /// One keeping run, awaited (what `keep` starts; for tests). Skips like `keep`.
    boost::asio::awaitable<void> keep_now(std::uint16_t port, std::vector<core::CdpTarget> pages);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lorvanel::app
