#pragma once
// Screenshots of a whole X display (the window with its frame), taken outside the webview
// by a child process that is ended by its pid when it does not finish in time.
//
//     if (auto error = grab_screen(":7", dir / "library.png"); !error.empty()) ADD_FAILURE() <<
//     error;

#include <chrono>
#include <filesystem>
#include <string>

namespace lorvanel::e2e {

/// Writes the screen of `display` to `file` as a PNG; what went wrong, or nothing. Gives up
/// (and ends the child) after `limit` stretched by the machine's load.
std::string grab_screen(const std::string& display, const std::filesystem::path& file,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace lorvanel::e2e
