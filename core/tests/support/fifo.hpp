#pragma once
// A FIFO where a file is expected. Opening a FIFO waits until its other end is opened, so a
// call that opens one the ordinary way hangs: `returns_in_time` runs the call on a thread of
// its own, waits for it a bounded time, and then opens the FIFO's other end until the call
// has returned, so that a regression fails instead of hanging the test program.
//
//     t::make_fifo(settings_file());
//     EXPECT_TRUE(t::returns_in_time(settings_file(), [&] { loaded = load_settings(app); }));

#include <chrono>
#include <filesystem>
#include <functional>

namespace lorvanel::testing {

/// Makes a FIFO (mode 0600) at `path`, with any missing parent directories; throws when it
/// cannot.
void make_fifo(const std::filesystem::path& path);

/// Runs `call` on a thread of its own; true when it returned within `patience(limit)`.
/// Either way `call` has returned when this does: while it has not, the FIFO at `fifo` is
/// opened from the other side again and again (and drained), which releases an open, a read
/// or a write that waits on it. An exception escaping `call` is thrown here.
bool returns_in_time(const std::filesystem::path& fifo, const std::function<void()>& call,
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace lorvanel::testing
