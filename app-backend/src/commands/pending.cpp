// Placeholder until the command table lands: every name is unknown.


#include "lorvanel/app/commands.hpp"

namespace lorvanel::app {

bool invoke_handler(std::shared_ptr<AppHandle>, std::string, std::string, ReplyChannel) {
    return false;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace lorvanel::app
