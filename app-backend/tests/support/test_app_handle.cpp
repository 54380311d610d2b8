/*
 * Fakes the application handle for tests. One mutex guards the recorded events, the window
 * backgrounds and the settings a test chooses, and every accessor returns copies. Both background
 * entry points share set_background, so the coroutine variant finishes without suspending. manage
 * keeps only the first state it is given.
 */
#include "support/test_app_handle.hpp"

namespace lorvanel::app::testing {

Result<std::filesystem::path> TestAppHandle::home_dir() const {
    std::lock_guard lock(mutex_);
    // Checked first, so a set flag wins over whatever resolve_home_dir would answer.
    if (home_unknown_) return fail("unknown path");
    return resolve_home_dir();
}

Result<std::filesystem::path> TestAppHandle::resource_dir() const {
    std::lock_guard lock(mutex_);
    if (!resource_dir_) return fail("unknown path");
    return *resource_dir_;
}

Result<void> TestAppHandle::emit(std::string_view event, std::string payload_json) {
    EmittedEvent emitted{std::string(event), std::move(payload_json)};
    // The hook is copied under the lock and run after the lock is released, so a hook may call
    // events() or emit again without deadlocking.
    std::function<void(const EmittedEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(emitted);
        hook = on_emit_;
    }
    if (hook) hook(emitted);
    return {};
}

bool TestAppHandle::manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    // A second state is refused, and the first one stays.
    if (state_) return false;
    state_ = std::move(state);
    return true;
}

std::shared_ptr<AppState> TestAppHandle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Result<bool> TestAppHandle::set_background(Rgba colour) {
    std::lock_guard lock(mutex_);
    // A missing main window is a success with false, and nothing is recorded.
    if (!main_window_) return false;
    if (window_error_) return fail(*window_error_);
    window_backgrounds_.push_back(colour);
    // A webview failure comes after the window colour was recorded: with
    // fail_webview_background("x") the call fails with x, window_backgrounds gains the colour and
    // webview_backgrounds does not.
    if (webview_error_) return fail(*webview_error_);
    webview_backgrounds_.push_back(colour);
    return true;
}

Result<bool> TestAppHandle::set_main_background_on_main_thread(Rgba colour) {
    return set_background(colour);
}

boost::asio::awaitable<Result<bool>> TestAppHandle::set_main_background(Rgba colour) {
    co_return set_background(colour);
}

std::vector<EmittedEvent> TestAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> TestAppHandle::payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const EmittedEvent& emitted : events_) {
        // Names must match exactly; payloads keep the order of emission.
        if (emitted.name == event) found.push_back(emitted.payload_json);
    }
    return found;
}

void TestAppHandle::set_home_unknown(bool unknown) {
    std::lock_guard lock(mutex_);
    home_unknown_ = unknown;
}

void TestAppHandle::set_resource_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

void TestAppHandle::set_main_window(bool present) {
    std::lock_guard lock(mutex_);
    main_window_ = present;
}

void TestAppHandle::fail_window_background(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    window_error_ = std::move(error);
}

void TestAppHandle::fail_webview_background(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    webview_error_ = std::move(error);
}

void TestAppHandle::on_emit(std::function<void(const EmittedEvent&)> hook) {
    std::lock_guard lock(mutex_);
    on_emit_ = std::move(hook);
}

std::vector<Rgba> TestAppHandle::window_backgrounds() const {
    std::lock_guard lock(mutex_);
    return window_backgrounds_;
}

std::vector<Rgba> TestAppHandle::webview_backgrounds() const {
    std::lock_guard lock(mutex_);
    return webview_backgrounds_;
}

}  // namespace lorvanel::app::testing
