#pragma once
// The twelve commands the front end may call, dispatched by name with a JSON argument
// object. Each call runs as one task of its own on the runtime and is answered once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

class AppHandle;

/// The success value's JSON text, or the error text.
using CommandReply = Result<std::string>;
using ReplyChannel = std::function<void(CommandReply)>;

/// Starts the command's task and returns true; returns false, and does nothing else,
/// for a name that is not one of the twelve. `args_json` is the call's argument object.
bool invoke_handler(std::shared_ptr<AppHandle> app, std::string name, std::string args_json,
                    ReplyChannel reply);

/// "Command {} not found": the shell's rejection text for an unknown name.
std::string command_not_found_text(std::string_view name);

}  // namespace lorvanel::app
