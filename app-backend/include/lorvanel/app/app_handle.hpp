#pragma once
// What the backend needs from the running application: where home and the bundled
// resources are, the page (events), the managed state and the main window. The shell
// implements it; tests use a recording fake. Tasks hold it as std::shared_ptr<AppHandle>.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app {

struct AppState;

/// The application identifier, the last part of the application's directories.
inline constexpr std::string_view kAppIdentifier = "com.lorvanel.lrv";

/// An opaque colour, 8 bits per channel.
struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

/// The home directory: `HOME` when it is set and not empty, otherwise the home directory
/// that the user database records for the current user. Fails with "unknown path" when
/// neither gives one.
Result<std::filesystem::path> resolve_home_dir();

/// The home directory that the user database records for the current user, whatever
/// `HOME` says; "unknown path" when it records none.
Result<std::filesystem::path> user_database_home_dir();

/// The application's directories below a home directory, by the platform's layout. On
/// Linux they follow the XDG base directory rules, where an empty or relative variable
/// counts as unset:
///   user_data  $XDG_DATA_HOME, else home + ".local/share"
///   app_data   user_data + the application identifier (also the local-data directory)
///   log        $XDG_STATE_HOME, else home + ".local/state"; + the application identifier
/// On macOS: home + "Library/Application Support", that + the identifier, and
/// home + "Library/Logs" + the identifier. The variables are read on every call.
struct AppDirs {
    std::filesystem::path user_data;
    std::filesystem::path app_data;
    std::filesystem::path app_local_data;
    std::filesystem::path log;
};

/// Builds the paths only; creates nothing.
AppDirs app_dirs(const std::filesystem::path& home);

/// Every member may be called from any thread, unless its note says otherwise.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    /// The home directory every application path starts from; "unknown path" when there
    /// is none. The shell answers `resolve_home_dir()`.
    virtual Result<std::filesystem::path> home_dir() const = 0;
    /// The directory of the resources shipped with the application.
    virtual Result<std::filesystem::path> resource_dir() const = 0;

    /// Sends `event` with a JSON payload to every page; does nothing while there is none.
    /// Must not log: the log writer calls it for every record.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

    /// Registers the managed state once. Returns false, and drops `state`, when a state
    /// is registered already.
    virtual bool manage(std::shared_ptr<AppState> state) = 0;
    /// The managed state; nullptr before `manage`.
    virtual std::shared_ptr<AppState> state() const = 0;

    /// Sets the background colour of the window labelled "main", then, when that
    /// succeeded, of the webview labelled "main" that it hosts. Answers false, setting
    /// nothing, when there is no such window (also once it is gone); fails with the
    /// shell's text of the step that failed. On the main thread only, where the window is
    /// reached at once: the setup hook.
    virtual Result<bool> set_main_background_on_main_thread(Rgba colour) = 0;
    /// The same for a task on the runtime, in one visit to the main thread: the task waits
    /// without holding a runtime thread and goes on on its own executor. It cannot be
    /// cancelled, and always ends: the main loop runs the visit, or the window's end
    /// answers it as without a window.
    virtual boost::asio::awaitable<Result<bool>> set_main_background(Rgba colour) = 0;
};

}  // namespace lorvanel::app
