/*
 * Decides where a navigation goes. A new-window or ctrl/shift request never loads in the view: it
 * goes to the system handler only for http, https, mailto or tel, and is refused otherwise. Every
 * other request loads only on the app origin.
 */
#include "lorvanel/shell/navigation.hpp"

#include <array>

#include "lorvanel/core/text.hpp"
#include "lorvanel/shell/bridge.hpp"

namespace lorvanel::shell {

bool opens_in_system_handler(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view scheme = uri.substr(0, colon);
    static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
    for (auto allowed : kSchemes) {
        // Compared without regard to case, so "MailTo:x" also matches.
        if (core::text::equals_ascii_ci(scheme, allowed)) return true;
    }
    return false;
}

NavigationVerdict navigation_verdict(const NavigationRequest& request) {
    if (request.new_window || request.ctrl_or_shift) {
        return opens_in_system_handler(request.uri) ? NavigationVerdict::OpenExternally
                                                    : NavigationVerdict::Refuse;
    }
    return is_app_origin(request.uri) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
}

}  // namespace lorvanel::shell
