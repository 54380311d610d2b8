#pragma once
#include <string>

namespace lorvanel::core::json::detail {

/// Shortest text that reads back as the same double; whole values keep a ".0"
/// ("7.0", "1e300", "0.5", "-0.0"). Non-finite values are written as "NaN", "inf", "-inf".
std::string format_double(double value);

}  // namespace lorvanel::core::json::detail
