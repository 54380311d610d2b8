#pragma once
// The error convention shared by every module: a value or the error text to show.

#include <expected>
#include <string>

namespace lorvanel {

/// A value, or a human-readable error text ("what failed: cause").
template <class T>
using Result = std::expected<T, std::string>;

/// Builds the error side of a Result: `return fail("read " + path + ": " + cause);`
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace lorvanel
