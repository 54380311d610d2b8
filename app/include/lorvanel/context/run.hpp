#pragma once
// The process entry of the `lorvanel` executable.

#include <filesystem>
#include <functional>

#include "lorvanel/context/app_context.hpp"

namespace lorvanel::context {

/// The fixed line written to standard error when the application context cannot be built.
inline constexpr std::string_view kContextPanicLine =
    "lorvanel: the generated application context panicked during creation";
/// The exit status that goes with it.
inline constexpr int kContextPanicStatus = 101;

/// Where the shipped resources (the built-in `themes`) are: "../share/lorvanel" beside the
/// executable when that exists (an installed tree), else the executable's own directory
/// (the build tree).
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);

/// Where the window's icon lies in the icon themes' layout: "../share/icons" beside the
/// executable in an installed tree (where desktops look for the desktop entry's icon),
/// else the "icons" folder beside the executable.
std::filesystem::path icon_theme_dir_for(const std::filesystem::path& executable);

/// What the command line asks for.
struct Arguments {
    /// "--automation": WebKitWebDriver started the process, and its session may control
    /// the window. Without it, nothing can.
    bool automation = false;
};

/// The recognised arguments; any other is ignored.
Arguments parse_arguments(int argc, const char* const* argv);

/// Start-up: TLS, the log filter, the shell with its link opener, updater configuration and
/// log writer, the invoke handler and the setup hook, the context built on a thread with an
/// 8 MiB stack, then the event loop. Ends the process when the window closes; returns an
/// exit status only when start-up fails (101 when the context cannot be built).
int run(std::function<AppContext()> build_context = build_app_context, Arguments arguments = {});

}  // namespace lorvanel::context
