#include "lorvanel/app/theme_changes.hpp"

#include "lorvanel/app/settings.hpp"

namespace lorvanel::app {

namespace asio = boost::asio;

asio::awaitable<ThemeChanges::CommandTurn> ThemeChanges::command() {
    // Counted before the wait, so that a keeping run between two pages sees it and stops.
    waiting_.fetch_add(1);
    struct Uncount {
        std::atomic<int>& waiting;
        ~Uncount() { waiting.fetch_sub(1); }
    } uncount{waiting_};
    auto locking = turns_.lock();
    co_return CommandTurn(co_await std::move(locking));
}

std::optional<core::AsyncMutex::Guard> ThemeChanges::try_keeping() {
    if (commands_waiting() > 0) return std::nullopt;
    return turns_.try_lock();
}

asio::awaitable<std::optional<ThemeChanges::CommandTurn>> command_turn(
    const std::shared_ptr<AppState>& state) {
    if (!state || !state->theme_changes) co_return std::nullopt;
    auto waiting = state->theme_changes->command();
    co_return co_await std::move(waiting);
}

}  // namespace lorvanel::app
