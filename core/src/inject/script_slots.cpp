#include "lorvanel/core/page_scripts.hpp"

namespace lorvanel::core {

// Values go in at the slots of the template itself: inserted text is never searched, so
// a value holding "{}" (CSS, the apply script) is not filled in again.
std::string fill_script_slots(std::string_view script,
                              std::initializer_list<std::string_view> values) {
    std::size_t size = script.size();
    for (auto value : values) size += value.size();
    std::string out;
    out.reserve(size);
    std::size_t from = 0;
    for (auto value : values) {
        const auto at = script.find("{}", from);
        if (at == std::string_view::npos) break;
        out.append(script, from, at - from);
        out.append(value);
        from = at + 2;
    }
    out.append(script, from);
    return out;
}

}  // namespace lorvanel::core
