#include "wkg_handle.hpp"

#include <chrono>
#include <future>

#include "gtk_utils.hpp"
#include "lorvanel/shell/bridge.hpp"

namespace lorvanel::shell::detail {

namespace {

const std::string kWindowGone = "window not found";

}  // namespace

void post_to_main(std::function<void()> fn) {
    auto* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

ShellHandle::ShellHandle(std::optional<std::filesystem::path> resource_dir)
    : resource_dir_(std::move(resource_dir)) {}

template <class T, class F>
T ShellHandle::on_main(F fn, T when_gone) const {
    if (std::this_thread::get_id() == main_thread_id()) return port_ ? fn(*port_) : when_gone;
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    auto self = std::const_pointer_cast<ShellHandle>(shared_from_this());
    post_to_main([self, promise, fn, when_gone] {
        promise->set_value(self->port_ ? fn(*self->port_) : when_gone);
    });
    // A main loop that has stopped never answers; the window is gone then.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return when_gone;
    return answer.get();
}

Result<std::filesystem::path> ShellHandle::home_dir() const {
    return app::resolve_home_dir();
}

Result<std::filesystem::path> ShellHandle::resource_dir() const {
    if (!resource_dir_) return fail("unknown path");
    return *resource_dir_;
}

Result<void> ShellHandle::emit(std::string_view event, std::string payload_json) {
    auto script = event_script(event, payload_json);
    if (!script) return fail(script.error());
    auto self = shared_from_this();
    post_to_main([self, script = std::move(*script)] {
        if (self->port_) self->port_->evaluate(script);
    });
    return {};
}

bool ShellHandle::manage(std::shared_ptr<app::AppState> state) {
    std::lock_guard lock(mutex_);
    if (state_) return false;
    state_ = std::move(state);
    return true;
}

std::shared_ptr<app::AppState> ShellHandle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool ShellHandle::has_main_window() const {
    return on_main<bool>([](WindowPort&) { return true; }, false);
}

Result<void> ShellHandle::set_window_background(app::Rgba colour) {
    return on_main<Result<void>>(
        [colour](WindowPort& port) { return port.set_window_background(colour); },
        fail(kWindowGone));
}

Result<void> ShellHandle::set_webview_background(app::Rgba colour) {
    return on_main<Result<void>>(
        [colour](WindowPort& port) { return port.set_webview_background(colour); },
        fail(kWindowGone));
}

}  // namespace lorvanel::shell::detail
