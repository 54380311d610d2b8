#pragma once
// Calling commands through `invoke_handler` as the shell does, with a reply channel that
// records every answer and notices when the handler's side drops it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvanel/app/commands.hpp"

namespace lorvanel::app::testing {

/// The replies of one call. The channel it hands out may be copied freely; once the last
/// copy is gone the call is over, answered or not.
class ReplyProbe {
  public:
    ReplyProbe();

    ReplyChannel channel();

    /// Waits until every copy of the channel is gone (at most `limit`); false on time-out.
    bool wait_released(std::chrono::milliseconds limit = std::chrono::minutes(5)) const;
    /// Waits until at least one reply came (at most `limit`).
    bool wait_answered(std::chrono::milliseconds limit = std::chrono::minutes(5)) const;

    std::vector<CommandReply> replies() const;
    bool released() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

/// What one call answered, or what went wrong with the answering itself.
struct CallOutcome {
    /// False when the name was refused.
    bool accepted = false;
    std::vector<CommandReply> replies;
    /// The handler's side let go of the channel (answered or not) within the limit.
    bool released = false;

    /// The one reply; throws std::logic_error when there was not exactly one.
    const CommandReply& reply() const;
};

/// Calls `name` and waits until the call is over.
CallOutcome call_command(std::shared_ptr<AppHandle> app, std::string_view name,
                         std::string_view args_json);

/// `ok` for a success with this JSON text, `err` for a failure with this text: one string
/// for comparisons in tables.
std::string describe(const CommandReply& reply);

}  // namespace lorvanel::app::testing
