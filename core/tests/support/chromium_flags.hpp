#pragma once
// The flags every headless Chromium of the tests starts with: root needs --no-sandbox, and
// the background-networking flags keep it off this machine's closed network.

#include <array>
#include <string_view>

namespace lorvanel::testing {

inline constexpr std::array<std::string_view, 7> kHeadlessChromiumFlags = {
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
};

}  // namespace lorvanel::testing
