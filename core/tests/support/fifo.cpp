/*
 * Makes FIFOs and guards calls that may block on them. returns_in_time runs the call on its own
 * thread and waits a bounded time. If the call has not returned by then, it keeps opening and
 * draining the FIFO's other end until the call returns, then joins the thread and rethrows any
 * exception.
 */
#include "support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/process.hpp"
#include "support/patience.hpp"

namespace lorvanel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // An existing file at path makes mkfifo fail with EEXIST, which is thrown.
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::system_category(), "mkfifo " + path.string());
    }
}

bool returns_in_time(const fs::path& fifo, const std::function<void()>& call,
                     std::chrono::milliseconds limit) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // The thread captures by reference; this is safe only because it is always joined before
    // returning.
    std::thread runner([&] {
        try {
            call();
            finished.set_value();
        } catch (...) {
            finished.set_exception(std::current_exception());
        }
    });
    const bool in_time = done.wait_for(patience(limit)) == std::future_status::ready;
    if (!in_time) {
        // A writer released here may write once this end is closed again.
        core::ignore_sigpipe();
        while (done.wait_for(10ms) != std::future_status::ready) {
            // O_RDWR lets the open return without waiting for a peer on Linux, and O_NONBLOCK
            // keeps the read from blocking on an empty FIFO. Opening releases a waiting open, and
            // draining releases a writer blocked on a full pipe.
            core::UniqueFd peer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            char buffer[4096];
            while (peer && ::read(peer.get(), buffer, sizeof buffer) > 0) {
            }
        }
    }
    runner.join();
    // After the join, get rethrows whatever call threw.
    done.get();
    return in_time;
}

}  // namespace lorvanel::testing
