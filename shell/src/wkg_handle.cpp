/*
 * Routes window work from any thread to the GLib main loop. post_to_main queues a one-shot idle
 * callback on the default context. visit_main records each visit under the mutex by id and posts
 * its run, so close can answer visits still queued without a window, and the posted run then finds
 * nothing. on_main turns one visit into an asio awaitable: the step's answer is posted to the
 * awaiting task's executor. port_ is only touched on the main thread.
 */
#include "wkg_handle.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "gtk_utils.hpp"
#include "lorvanel/shell/bridge.hpp"

namespace lorvanel::shell::detail {

namespace asio = boost::asio;

namespace {

// The window's colour, then the webview's; without the window nothing is set.
Result<bool> set_background(WindowPort* port, app::Rgba colour) {
    // With no window attached, before attach or after close, the answer is false rather than an
    // error.
    if (!port) return false;
    if (auto set = port->set_window_background(colour); !set) return fail(std::move(set.error()));
    if (auto set = port->set_webview_background(colour); !set) return fail(std::move(set.error()));
    return true;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
    auto* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once; the destroy notify then frees the heap function.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The attached context keeps the source alive; this drops only the creation reference.
    g_source_unref(source);
}

ShellHandle::ShellHandle(std::optional<std::filesystem::path> resource_dir)
    : resource_dir_(std::move(resource_dir)) {}

void ShellHandle::visit_main(Visit visit) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        // Answered at once on the calling thread, outside the lock, so the visit may call back
        // into the handle.
        visit(nullptr);
        return;
    }
    const auto id = next_visit_++;
    visits_.emplace(id, std::move(visit));
    lock.unlock();
    // The posted task holds a shared reference, so the handle lives until it has run.
    post_to_main([self = shared_from_this(), id] {
        Visit visit;
        {
            std::lock_guard lock(self->mutex_);
            auto queued = self->visits_.find(id);
            if (queued == self->visits_.end()) return;  // answered by `close`
            visit = std::move(queued->second);
            self->visits_.erase(queued);
        }
        // Run after the lock is released, on the main thread, where port_ may be read.
        visit(self->port_);
    });
}

void ShellHandle::close() {
    port_ = nullptr;
    std::unordered_map<std::uint64_t, Visit> queued;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queued.swap(visits_);
    }
    // Answered after the lock is dropped, so a visit that queues another one finds closed_ set and
    // is answered at once.
    for (auto& [id, visit] : queued) visit(nullptr);
}

template <class T>
asio::awaitable<T> ShellHandle::on_main(std::move_only_function<T(WindowPort*)> step) {
    auto self = shared_from_this();
    auto initiate = [self, step = std::move(step)](auto handler) mutable {
        self->visit_main(
            [step = std::move(step), handler = std::move(handler)](WindowPort* port) mutable {
                // Posted, never run inside this call: a visit that finds the window gone runs
                // in the task's own initiation.
                auto executor = asio::get_associated_executor(handler);
                // step runs wherever the visit runs: the main thread, or the thread that closes or
                // initiates. Only its answer crosses to the task's executor.
                asio::post(executor, [handler = std::move(handler), answer = step(port)]() mutable {
                    std::move(handler)(std::move(answer));
                });
            });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(std::move(initiate),
                                                                        asio::use_awaitable);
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
        // Skipped when the window is gone by the time the idle callback runs.
        if (self->port_) self->port_->evaluate(script);
    });
    return {};
}

bool ShellHandle::manage(std::shared_ptr<app::AppState> state) {
    std::lock_guard lock(mutex_);
    // Only the first state is kept; a second call answers false and leaves the first in place.
    if (state_) return false;
    state_ = std::move(state);
    return true;
}

std::shared_ptr<app::AppState> ShellHandle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Result<bool> ShellHandle::set_main_background_on_main_thread(app::Rgba colour) {
    if (std::this_thread::get_id() != main_thread_id()) {
        return fail("set_main_background_on_main_thread called off the main thread");
    }
    return set_background(port_, colour);
}

asio::awaitable<Result<bool>> ShellHandle::set_main_background(app::Rgba colour) {
    return on_main<Result<bool>>(
        [colour](WindowPort* port) { return set_background(port, colour); });
}

}  // namespace lorvanel::shell::detail
