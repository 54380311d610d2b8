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
// Apply and restore take turns with it through `ThemeChanges`: a keeping run starts only
// while no command is under way, and a command waits for a running one to end, so a
// finished Restore is never undone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app {

class AppHandle;
struct AppState;

/// The turns of apply, restore and the keeper. One lives in `AppState`.
class ThemeChanges {
  public:
    /// Held by a command while it runs; lets keeping runs start again when dropped.
    class CommandTurn {
      public:
        /// No turn (what an awaitable needs to start with).
        CommandTurn() = default;
        CommandTurn(CommandTurn&& other) noexcept;
        CommandTurn& operator=(CommandTurn&&) = delete;
        ~CommandTurn();

      private:
        friend class ThemeChanges;
        explicit CommandTurn(ThemeChanges* changes) : changes_(changes) {}
        ThemeChanges* changes_ = nullptr;
    };

    /// For apply and restore: marks the command as under way, then waits until a keeping
    /// run that is going has ended. Commands never wait for each other.
    boost::asio::awaitable<CommandTurn> command();

    /// For the keeper: its turn when no command is under way and no other keeping run is
    /// going, else nothing. Never waits.
    std::optional<core::AsyncMutex::Guard> try_keeping();

  private:
    core::AsyncMutex keeping_;
    std::atomic<int> commands_{0};
};

/// A command's turn, or none without a managed state (tests that run a command alone).
boost::asio::awaitable<std::optional<ThemeChanges::CommandTurn>> command_turn(
    const std::shared_ptr<AppState>& state);

class ThemeKeeper {
  public:
    explicit ThemeKeeper(std::shared_ptr<AppHandle> app);
    ~ThemeKeeper();
    ThemeKeeper(const ThemeKeeper&) = delete;
    ThemeKeeper& operator=(const ThemeKeeper&) = delete;

    /// Starts a keeping run over `pages` (the app:// pages that the probe of `port` listed)
    /// as a task of its own, unless one is going or a command is under way. Returns at once.
    void keep(std::uint16_t port, std::vector<core::CdpTarget> pages);

    /// One keeping run, awaited (what `keep` starts; for tests). Skips like `keep`.
    boost::asio::awaitable<void> keep_now(std::uint16_t port, std::vector<core::CdpTarget> pages);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lorvanel::app
