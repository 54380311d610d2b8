#include "lorvanel/core/page_scripts.hpp"

namespace lorvanel::core {

// Values go in at the slots of the template itself: inserted text is never searched, so
// a value holding "{}" (CSS, the apply script) is not filled in again.
std::vector<std::string_view> script_slot_parts(std::string_view script,
                                                std::initializer_list<std::string_view> values) {
    std::vector<std::string_view> parts;
    parts.reserve(2 * values.size() + 1);
    std::size_t from = 0;
    for (auto value : values) {
        const auto at = script.find("{}", from);
        if (at == std::string_view::npos) break;
        parts.push_back(script.substr(from, at - from));
        parts.push_back(value);
        from = at + 2;
    }
    parts.push_back(script.substr(from));
    return parts;
}

std::string fill_script_slots(std::string_view script,
                              std::initializer_list<std::string_view> values) {
    const auto parts = script_slot_parts(script, values);
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (auto part : parts) out.append(part);
    return out;
}

}  // namespace lorvanel::core
