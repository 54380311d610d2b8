#pragma once
// A value behind a mutex that breaks for good when code fails while holding it.
//
//     Locked<Status> status{Status{}};
//     status.with([](Status& held) { held.connected = true; });  // false when broken
//     Status copy = status.get_or(Status{});                      // the fallback when broken
//
// Code that throws while holding the lock (from `fn`, or while copying the value) breaks it:
// from then on every access is skipped, readers get their fallback and writes are dropped,
// so a half-changed value is never seen. The exception itself passes on to the caller.

#include <mutex>
#include <utility>

namespace lorvanel::core {

template <class T>
class Locked {
  public:
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    /// Runs `fn(value)` under the lock and returns true; false without calling `fn` when
    /// the lock is broken. An exception from `fn` breaks the lock and passes on.
    template <class F>
    bool with(F&& fn) {
        return run(value_, std::forward<F>(fn));
    }
    /// The same for reading: `fn` gets the value as const.
    template <class F>
    bool with(F&& fn) const {
        return run(value_, std::forward<F>(fn));
    }

    /// A copy of the value, or `fallback` when the lock is broken.
    T get_or(T fallback) const {
        std::lock_guard lock(mutex_);
        if (broken_) return fallback;
        try {
            return value_;
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    /// Replaces the value; false (nothing stored) when the lock is broken.
    bool set(T value) {
        return with([&](T& held) { held = std::move(value); });
    }

    bool broken() const {
        std::lock_guard lock(mutex_);
        return broken_;
    }

  private:
    template <class V, class F>
    bool run(V& value, F&& fn) const {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        try {
            std::forward<F>(fn)(value);
        } catch (...) {
            broken_ = true;
            throw;
        }
        return true;
    }

    mutable std::mutex mutex_;
    T value_;
    mutable bool broken_ = false;
};

}  // namespace lorvanel::core
