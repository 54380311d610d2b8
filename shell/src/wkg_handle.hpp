#pragma once
// The application handle of one shell window. Window work always runs on the main thread:
// a call from another thread is queued there as one visit, and an awaiting task resumes on
// its own executor once the visit has run. Nothing here waits for the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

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
    Result<bool> set_main_background_on_main_thread(app::Rgba colour) override;
    boost::asio::awaitable<Result<bool>> set_main_background(app::Rgba colour) override;

    /// Main thread: the window this handle reaches.
    void attach(WindowPort* port) { port_ = port; }
    /// Main thread: the window is gone for good. The visits still queued are answered at
    /// once without it, and so is every later one, so that no task waits for a main loop
    /// that may never run again.
    void close();

  private:
    using Visit = std::move_only_function<void(WindowPort*)>;

    /// Runs `visit` once: on the main thread with the window (none before it is attached),
    /// or without it once the window is gone for good.
    void visit_main(Visit visit);
    /// `step` in one visit; its answer resumes the awaiting task on the task's executor.
    template <class T>
    boost::asio::awaitable<T> on_main(std::move_only_function<T(WindowPort*)> step);

    std::optional<std::filesystem::path> resource_dir_;
    WindowPort* port_ = nullptr;  // main thread only
    mutable std::mutex mutex_;    // guards everything below
    std::shared_ptr<app::AppState> state_;
    bool closed_ = false;
    std::uint64_t next_visit_ = 0;
    std::unordered_map<std::uint64_t, Visit> visits_;  // queued and not yet run
};

}  // namespace lorvanel::shell::detail
