#pragma once
// Ownership helpers for GLib objects, and handing work to the main thread.

#include <glib-object.h>

#include <functional>
#include <memory>
#include <thread>

namespace lorvanel::shell::detail {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

/// Queues `fn` on the default main context; it runs on the next main-loop iteration, never
/// inline, whichever thread calls this.
void post_to_main(std::function<void()> fn);

/// The thread that opened the display.
std::thread::id main_thread_id();

}  // namespace lorvanel::shell::detail
