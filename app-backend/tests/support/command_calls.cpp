/*
 * Drives one command through invoke_handler with a recording reply channel and reports how the
 * call ended. ReplyProbe keeps its replies and a released flag in a Shared block that every
 * channel copy also owns, so replies that arrive after the probe is gone still land somewhere. A
 * Token owned only by the channel copies sets released when the last copy dies. Each reply or
 * release wakes the waiters on one condition variable. call_command waits for release before
 * reading the replies, so the outcome holds every reply the handler sent.
 */
#include "support/command_calls.hpp"

#include <stdexcept>

namespace lorvanel::app::testing {

struct ReplyProbe::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<CommandReply> replies;
    bool released = false;
};

namespace {

/// Lives as long as some copy of the channel; its end marks the call released.
class Token {
  public:
    explicit Token(std::function<void()> on_release) : on_release_(std::move(on_release)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    // Runs when the last channel copy drops its token, on whatever thread that happens, which is
    // why the callback takes the lock.
    ~Token() { on_release_(); }

  private:
    std::function<void()> on_release_;
};

}  // namespace

ReplyProbe::ReplyProbe() : shared_(std::make_shared<Shared>()) {}

ReplyChannel ReplyProbe::channel() {
    auto shared = shared_;
    auto token = std::make_shared<Token>([shared] {
        std::lock_guard lock(shared->mutex);
        shared->released = true;
        shared->changed.notify_all();
    });
    return [shared, token](CommandReply reply) {
        std::lock_guard lock(shared->mutex);
        shared->replies.push_back(std::move(reply));
        shared->changed.notify_all();
    };
}

bool ReplyProbe::wait_released(std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    // wait_for checks the predicate again on return, so a release that lands right at the limit
    // still answers true.
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->released; });
}

bool ReplyProbe::wait_answered(std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, limit, [&] { return !shared_->replies.empty(); });
}

std::vector<CommandReply> ReplyProbe::replies() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->replies;
}

bool ReplyProbe::released() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->released;
}

const CommandReply& CallOutcome::reply() const {
    // A refused name throws before the count is looked at; two replies give "expected one reply,
    // got 2".
    if (!accepted) throw std::logic_error("the command name was refused");
    if (replies.size() != 1) {
        throw std::logic_error("expected one reply, got " + std::to_string(replies.size()));
    }
    return replies.front();
}

CallOutcome call_command(std::shared_ptr<AppHandle> app, std::string_view name,
                         std::string_view args_json) {
    ReplyProbe probe;
    CallOutcome outcome;
    outcome.accepted =
        invoke_handler(std::move(app), std::string(name), std::string(args_json), probe.channel());
    outcome.released = probe.wait_released();
    outcome.replies = probe.replies();
    return outcome;
}

std::string describe(const CommandReply& reply) {
    // A success carrying true reads "ok true".
    return reply ? "ok " + *reply : "err " + reply.error();
}

}  // namespace lorvanel::app::testing
