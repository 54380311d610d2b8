#pragma once
// An application handle for tests: paths from the process's HOME, a resource directory
// chosen by the test, and every emitted event and window call recorded.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lorvanel/app/app_handle.hpp"

namespace lorvanel::app::testing {

struct EmittedEvent {
    std::string name;
    std::string payload_json;
    bool operator==(const EmittedEvent&) const = default;
};

class TestAppHandle final : public AppHandle {
  public:
    Result<std::filesystem::path> home_dir() const override;
    Result<std::filesystem::path> resource_dir() const override;
    Result<void> emit(std::string_view event, std::string payload_json) override;
    bool manage(std::shared_ptr<AppState> state) override;
    std::shared_ptr<AppState> state() const override;
    Result<bool> set_main_background_on_main_thread(Rgba colour) override;
    boost::asio::awaitable<Result<bool>> set_main_background(Rgba colour) override;

    std::vector<EmittedEvent> events() const;
    /// The payloads of one event name, in order.
    std::vector<std::string> payloads(std::string_view event) const;

    // ---- set-up by the test ----
    /// Makes `home_dir` fail with "unknown path" (by default it answers resolve_home_dir()).
    void set_home_unknown(bool unknown);
    /// Unset (the default): `resource_dir` fails with "unknown path".
    void set_resource_dir(std::optional<std::filesystem::path> dir);
    /// Without a main window the background calls set nothing and answer false.
    void set_main_window(bool present);
    /// Makes the window's or the webview's step of the background calls fail with this
    /// text (none: succeed).
    void fail_window_background(std::optional<std::string> error);
    void fail_webview_background(std::optional<std::string> error);
    /// Runs inside every `emit`, after the event is recorded, outside the handle's lock.
    void on_emit(std::function<void(const EmittedEvent&)> hook);

    std::vector<Rgba> window_backgrounds() const;
    std::vector<Rgba> webview_backgrounds() const;

  private:
    Result<bool> set_background(Rgba colour);

    mutable std::mutex mutex_;
    bool home_unknown_ = false;
    std::optional<std::filesystem::path> resource_dir_;
    std::vector<EmittedEvent> events_;
    std::function<void(const EmittedEvent&)> on_emit_;
    std::shared_ptr<AppState> state_;
    bool main_window_ = true;
    std::optional<std::string> window_error_;
    std::optional<std::string> webview_error_;
    std::vector<Rgba> window_backgrounds_;
    std::vector<Rgba> webview_backgrounds_;
};

}  // namespace lorvanel::app::testing
