// The twelve commands by name, and the task that answers each call once.

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <utility>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/apply_restore.hpp"
#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/app/remote_catalog.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/app/theme_changes.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/runtime.hpp"

namespace lorvanel::app {
namespace {

namespace asio = boost::asio;
namespace core = lorvanel::core;
namespace log = lorvanel::core::log;
using commands::ArgSpec;
using commands::ArgType;
using commands::CommandArgs;
using commands::Need;

// One call's inputs, built by run_body and kept in that coroutine's frame while the body runs, so
// a body may lend references into it to blocking work it awaits.
struct CommandCall {
    std::shared_ptr<AppHandle> app;
    /// Set for the commands that take the managed state.
    std::shared_ptr<AppState> state;
    // Decoded against the ArgSpec list of the command's table row, so the names a body reads are
    // the ones its row declares.
    CommandArgs args;
};

using Body = asio::awaitable<CommandReply> (*)(CommandCall& call);

// One row of kCommands: the name the shell calls, its argument specs, whether run_body must fetch
// the managed state first, and the body to run.
struct Command {
    std::string_view name;
    std::span<const ArgSpec> args;
    // When true, run_body fails the call if the app has no state; when false, call.state stays
    // null for the body.
    bool takes_state;
    Body body;
};

// ---- bodies ----
// Library file work runs on the blocking pool, so a large package never holds up a worker.

asio::awaitable<CommandReply> retrieve_local_theme_list_body(CommandCall& call) {
    // The lambda takes call by reference; that holds because the listing is awaited here, before
    // run_body's frame, which owns call, ends.
    auto listing = core::run_blocking([&] { return retrieve_local_theme_list(*call.app); });
    co_return co_await std::move(listing);
}

asio::awaitable<CommandReply> fetch_remote_theme_catalog_body(CommandCall& call) {
    auto fetching = fetch_remote_theme_catalog(call.app, call.args.flag("force"));
    co_return co_await std::move(fetching);
}

asio::awaitable<CommandReply> resolve_cached_image_body(CommandCall& call) {
    auto resolving = resolve_cached_image(call.app, call.args.text("url"));
    co_return co_await std::move(resolving);
}

asio::awaitable<CommandReply> cdp_status_body(CommandCall& call) {
    // Answers without suspending; call.state is not null here because the row sets takes_state and
    // run_body checked it.
    co_return commands::cdp_status(*call.state);
}

asio::awaitable<CommandReply> set_window_appearance_body(CommandCall& call) {
    auto setting = commands::set_window_appearance(call.app, call.args.flag("dark"));
    co_return co_await std::move(setting);
}

asio::awaitable<CommandReply> get_cdp_port_body(CommandCall& call) {
    co_return commands::get_cdp_port(*call.state);
}

asio::awaitable<CommandReply> set_cdp_port_body(CommandCall& call) {
    auto setting = commands::set_cdp_port(call.app, call.state, call.args.port("port"));
    co_return co_await std::move(setting);
}

asio::awaitable<CommandReply> apply_theme_body(CommandCall& call) {
    // theme_url is marked Need::Optional in kApplyArgs, so it is read with optional_text while
    // theme_id is read with text.
    auto applying = apply_theme(call.app, call.state, call.args.text("theme_id"),
                                call.args.optional_text("theme_url"));
    co_return co_await std::move(applying);
}

asio::awaitable<CommandReply> restore_theme_body(CommandCall& call) {
    auto restoring = restore_theme(call.app, call.state);
    co_return co_await std::move(restoring);
}

asio::awaitable<CommandReply> download_theme_body(CommandCall& call) {
    auto downloading = download_theme(call.app, call.args.text("theme_url"));
    co_return co_await std::move(downloading);
}

asio::awaitable<CommandReply> install_theme_body(CommandCall& call) {
    // A reference into call.args that the blocking lambda captures; it stays valid because the
    // result is awaited below, while call is still alive.
    const std::string& content = call.args.text("content");
    auto installing = core::run_blocking([&] { return install_theme(*call.app, content); });
    co_return co_await std::move(installing);
}

asio::awaitable<CommandReply> delete_theme_body(CommandCall& call) {
    const std::string& theme_id = call.args.text("theme_id");
    // It may clear the applied theme: after the commands that change it before it.
    auto entering = command_turn(call.state);
    // Bound to a named local so the turn lives until this coroutine returns, after the deletion
    // has completed.
    const auto turn = co_await std::move(entering);
    auto deleting = core::run_blocking([&] { return delete_theme(*call.app, theme_id); });
    co_return co_await std::move(deleting);
}

// ---- the table ----

constexpr ArgSpec kForceArgs[] = {{"force", ArgType::Boolean, Need::Optional}};
constexpr ArgSpec kUrlArgs[] = {{"url", ArgType::String}};
constexpr ArgSpec kDarkArgs[] = {{"dark", ArgType::Boolean}};
constexpr ArgSpec kPortArgs[] = {{"port", ArgType::Port}};
constexpr ArgSpec kApplyArgs[] = {{"theme_id", ArgType::String},
                                  {"theme_url", ArgType::String, Need::Optional}};
constexpr ArgSpec kThemeUrlArgs[] = {{"theme_url", ArgType::String}};
// The body never reads `file_name`, but a call without it is refused all the same.
constexpr ArgSpec kInstallArgs[] = {{"file_name", ArgType::String}, {"content", ArgType::String}};
constexpr ArgSpec kThemeIdArgs[] = {{"theme_id", ArgType::String}};

// Lookup is by exact name; there are twelve rows here, and a row added needs the array size raised
// with it.
const std::array<Command, 12> kCommands{{
    {"retrieve_local_theme_list", {}, true, &retrieve_local_theme_list_body},
    {"fetch_remote_theme_catalog", kForceArgs, true, &fetch_remote_theme_catalog_body},
    {"resolve_cached_image", kUrlArgs, false, &resolve_cached_image_body},
    {"cdp_status", {}, true, &cdp_status_body},
    {"set_window_appearance", kDarkArgs, false, &set_window_appearance_body},
    {"get_cdp_port", {}, true, &get_cdp_port_body},
    {"set_cdp_port", kPortArgs, true, &set_cdp_port_body},
    {"apply_theme", kApplyArgs, true, &apply_theme_body},
    {"restore_theme", {}, true, &restore_theme_body},
    {"download_theme", kThemeUrlArgs, true, &download_theme_body},
    {"install_theme", kInstallArgs, false, &install_theme_body},
    {"delete_theme", kThemeIdArgs, false, &delete_theme_body},
}};

// Linear search over the rows by name; an unknown name gives nullptr, which invoke_handler turns
// into false, and a duplicated name would find only its first row.
const Command* find_command(std::string_view name) {
    auto found = std::ranges::find(kCommands, name, &Command::name);
    return found == kCommands.end() ? nullptr : &*found;
}

// ---- one call ----

/// Answers a call exactly once. A call whose task ends without an answer (its frame
/// destroyed by a stopping runtime) is answered with an error on the way out.
class ReplyOnce {
  public:
    // command is only viewed, not copied; the table names it is given view static text, so the
    // view outlives this object.
    ReplyOnce(std::string_view command, ReplyChannel channel)
        : command_(command), channel_(std::move(channel)) {}
    // Moving takes the channel and leaves the source empty, so only the moved-to object can answer
    // or report a missing answer.
    ReplyOnce(ReplyOnce&& other) noexcept
        : command_(other.command_), channel_(std::exchange(other.channel_, nullptr)) {}
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    // Runs only while a channel is still held, that is when the task ended without a send; the
    // call is then logged and answered with an error.
    ~ReplyOnce() {
        if (!channel_) return;
        log::error(commands::kLogTarget,
                   "command " + std::string(command_) + " ended without a reply");
        send(fail("command " + std::string(command_) + " ended without a reply"));
    }

    // The channel is taken out before it is called, so a second send, or the destructor after a
    // send, finds it empty and does nothing.
    void send(CommandReply reply) noexcept {
        ReplyChannel channel = std::exchange(channel_, nullptr);
        if (!channel) return;
        try {
            channel(std::move(reply));
        } catch (...) {
            // The channel belongs to the shell; there is no one left to tell.
        }
    }

  private:
    std::string_view command_;
    ReplyChannel channel_;
};

asio::awaitable<CommandReply> run_body(const Command& command, std::shared_ptr<AppHandle> app,
                                       std::string args_json) {
    // A decoding failure ends the call with the decoder's own text, before any state lookup or
    // body runs.
    auto args = commands::decode_args(command.name, command.args, args_json);
    if (!args) co_return fail(std::move(args.error()));
    // state starts null and is filled only for commands whose row takes the state.
    CommandCall call{.app = std::move(app), .state = nullptr, .args = std::move(*args)};
    if (command.takes_state) {
        // Example: get_cdp_port on an app whose state() gives null answers "state not managed for
        // command get_cdp_port".
        call.state = call.app->state();
        if (!call.state)
            co_return fail("state not managed for command " + std::string(command.name));
    }
    // call lives in this frame until the body's awaitable finishes, which keeps references that
    // bodies took into it valid.
    auto running = command.body(call);
    co_return co_await std::move(running);
}

// reply is taken by value, so it lives in this coroutine's frame; if the runtime destroys the
// frame before a send, its destructor answers instead.
asio::awaitable<void> run_command(const Command& command, std::shared_ptr<AppHandle> app,
                                  std::string args_json, ReplyOnce reply) {
    // The exception is kept and handled after the try block, so one log line and one error reply
    // cover a throw from decoding, state lookup or the body.
    std::exception_ptr error;
    try {
        auto running = run_body(command, std::move(app), std::move(args_json));
        CommandReply outcome = co_await std::move(running);
        // A normal end sends the outcome once; the co_return then skips the failure path below.
        reply.send(std::move(outcome));
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    const std::string cause = core::describe_exception(error);
    log::error(commands::kLogTarget, "command " + std::string(command.name) + " failed: " + cause);
    // Example: a body of set_cdp_port that throws answers "command set_cdp_port failed: " followed
    // by describe_exception's text for that exception.
    reply.send(fail("command " + std::string(command.name) + " failed: " + cause));
}

}  // namespace

// true means the name was found and a task spawned, whose answer comes later through reply; false
// means the name is unknown and reply is never called.
bool invoke_handler(std::shared_ptr<AppHandle> app, std::string name, std::string args_json,
                    ReplyChannel reply) {
    const Command* command = find_command(name);
    if (command == nullptr) return false;
    // The channel moves into a ReplyOnce before the task starts, so a normal end, a throw or a
    // destroyed frame each answers it through ReplyOnce.
    core::spawn(run_command(*command, std::move(app), std::move(args_json),
                            ReplyOnce(command->name, std::move(reply))),
                commands::kLogTarget);
    return true;
}

std::string command_not_found_text(std::string_view name) {
    // Example: the name "foo" gives "Command foo not found".
    return "Command " + std::string(name) + " not found";
}

}  // namespace lorvanel::app
