/*
 * Turns a double into the shortest text that reads back as the same value, always marking whole
 * numbers as floating point.
 */
#include "lorvanel/core/json.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lorvanel::core::json {

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // Whole values get ".0" appended: 7 is written as "7" and becomes "7.0", while "0.5" already
    // has a point and stays as it is.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

}  // namespace lorvanel::core::json
