#pragma once
// The turns of everything that changes the theme on the host: the commands (apply, restore,
// the applied-id step of delete, the host step of saving a port) and the keeping of the
// applied theme. Commands go one at a time in the order they asked, so each starts from
// what the one before left; a keeping run starts only while no command holds or waits for a
// turn, and gives way between two pages as soon as one waits.
//
//     auto turn = co_await command_turn(state);    // in a command; held to its end
//     if (auto keeping = changes.try_keeping()) {  // in the keeper
//         for (page : pages) { if (changes.commands_waiting() > 0) break; … }
//     }

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app {

struct AppState;

class ThemeChanges {
  public:
    /// Held by a command while it runs; the next waiting command (or keeping) goes on
    /// when it is dropped.
    class CommandTurn {
      public:
        /// No turn (what an awaitable's result starts as).
        CommandTurn() = default;
        CommandTurn(CommandTurn&&) noexcept = default;
        CommandTurn& operator=(CommandTurn&&) = delete;

      private:
        friend class ThemeChanges;
        explicit CommandTurn(core::AsyncMutex::Guard guard) : guard_(std::move(guard)) {}
        std::optional<core::AsyncMutex::Guard> guard_;
    };

    ThemeChanges() = default;
    ThemeChanges(const ThemeChanges&) = delete;
    ThemeChanges& operator=(const ThemeChanges&) = delete;

    /// Waits for the command's turn: after the commands that asked before it, and after
    /// the page that a keeping run is on.
    boost::asio::awaitable<CommandTurn> command();

    /// For the keeper: its turn when no command holds or waits for one, else nothing.
    /// Never waits.
    std::optional<core::AsyncMutex::Guard> try_keeping();

    /// The commands waiting for their turn; a keeping run stops before its next page while
    /// there are any.
    int commands_waiting() const { return waiting_.load(); }

  private:
    core::AsyncMutex turns_;
    std::atomic<int> waiting_{0};
};

/// A command's turn, or none without a managed state (tests that run a command alone).
boost::asio::awaitable<std::optional<ThemeChanges::CommandTurn>> command_turn(
    const std::shared_ptr<AppState>& state);

}  // namespace lorvanel::app
