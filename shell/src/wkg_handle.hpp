#pragma once
// The application handle of one shell window. Window work always runs on the main thread;
// calls from other threads are queued there, and the synchronous ones wait for the answer.

#include <memory>
#include <mutex>
#include <optional>

#include "lorvanel/app/app_handle.hpp"

namespace lorvanel::shell::detail {

/// What the handle reaches in the window; main thread only.
class WindowPort {
  public:
    virtual ~WindowPort() = default;
    virtual void evaluate(const std::string& script) = 0;
    virtual Result<void> set_window_background(app::Rgba colour) = 0;
    virtual Result<void> set_webview_background(app::Rgba colour) = 0;
};

class ShellHandle final : public app::AppHandle, public std::enable_shared_from_this<ShellHandle> {
  public:
    explicit ShellHandle(std::optional<std::filesystem::path> resource_dir);

    Result<std::filesystem::path> home_dir() const override;
    Result<std::filesystem::path> resource_dir() const override;
    Result<void> emit(std::string_view event, std::string payload_json) override;
    bool manage(std::shared_ptr<app::AppState> state) override;
    std::shared_ptr<app::AppState> state() const override;
    bool has_main_window() const override;
    Result<void> set_window_background(app::Rgba colour) override;
    Result<void> set_webview_background(app::Rgba colour) override;

    /// Main thread: the window this handle reaches, or none once it is gone.
    void attach(WindowPort* port) { port_ = port; }

  private:
    /// Runs `fn(port)` on the main thread and answers its result.
    template <class T, class F>
    T on_main(F fn, T when_gone) const;

    std::optional<std::filesystem::path> resource_dir_;
    WindowPort* port_ = nullptr;  // main thread only
    mutable std::mutex mutex_;    // guards state_
    std::shared_ptr<app::AppState> state_;
};

}  // namespace lorvanel::shell::detail
