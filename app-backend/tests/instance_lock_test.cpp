/*
 * Tests the single-instance lock. The first test checks where its path lies for each kind of
 * XDG_RUNTIME_DIR value. The others check that the first taker holds the lock and writes its pid,
 * that a later taker sees that pid without writing, that a holder with no pid is reported without
 * one, and that anything but a regular file of the user is refused. Each test runs under a
 * temporary home owned by the fixture, and most take the lock by a fixed path rather than through
 * instance_lock_path.
 */
#include "lorvanel/app/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/environment.hpp"
#include "support/fifo.hpp"

namespace app = lorvanel::app;
namespace fs = std::filesystem;
using app::testing::read_file;
using app::testing::write_file;

namespace {

// Both takers run in this one process, so the file should always hold this pid and a newline.
const std::string kOwnPid = std::to_string(::getpid()) + "\n";

class InstanceLockTest : public testing::Test {
  protected:
    // The "run" folder does not exist at the start; the first case of the second test shows that
    // take creates it.
    fs::path lock_file() const { return home_.path() / "run" / "com.lorvanel.lrv.lock"; }

    app::testing::TempHome home_;
};

// Only an absolute XDG_RUNTIME_DIR is used; unset, empty or relative values fall back to the app's
// folder under .local/state in the home.
TEST_F(InstanceLockTest, ThePathIsInTheRuntimeDirElseInTheLogDir) {
    const auto log_dir = home_.path() / ".local" / "state" / "com.lorvanel.lrv";
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
        fs::path expected;
    };
    for (const auto& c : {
             Case{"unset", std::nullopt, log_dir / "com.lorvanel.lrv.lock"},
             Case{"empty", "", log_dir / "com.lorvanel.lrv.lock"},
             Case{"relative", "run/user", log_dir / "com.lorvanel.lrv.lock"},
             Case{"absolute", "/run/user/1000", "/run/user/1000/com.lorvanel.lrv.lock"},
         }) {
        app::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
        // value_or("") turns a missing path into an empty one, so a failure shows as a mismatch
        // instead of a throw.
        EXPECT_EQ(app::instance_lock_path().value_or(""), c.expected) << c.name;
    }
}

TEST_F(InstanceLockTest, TheFirstTakerWritesItsPidAndASecondSeesIt) {
    struct Case {
        const char* name;
        std::optional<std::string> left_behind;  // the file before the start; none: no file
    };
    for (const auto& c : {Case{"no file, no folder", std::nullopt},
                          Case{"left by a crashed process", "999999999\n"}}) {
        // The stale pid does not block taking, and the first taker overwrites it.
        if (c.left_behind) write_file(lock_file(), *c.left_behind);
        {
            // The inner block destroys both takers before again is taken, which is what releases
            // the lock.
            auto first = app::InstanceLock::take(lock_file());
            ASSERT_TRUE(first) << c.name << ": " << first.error();
            EXPECT_TRUE(first->held()) << c.name;
            EXPECT_EQ(read_file(lock_file()), kOwnPid) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(lock_file().c_str(), &st), 0);
            // The mode is checked only when take created the file, since a leftover file keeps the
            // mode write_file gave it.
            if (!c.left_behind) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
            }

            // Another open of the file is another taker, as a second process would be.
            auto second = app::InstanceLock::take(lock_file());
            ASSERT_TRUE(second) << c.name << ": " << second.error();
            EXPECT_FALSE(second->held()) << c.name;
            // The refused taker learns the holder's pid from the file's content.
            EXPECT_EQ(second->holder(), ::getpid()) << c.name;
            EXPECT_EQ(read_file(lock_file()), kOwnPid) << c.name << ": the second wrote nothing";
        }
        auto again = app::InstanceLock::take(lock_file());
        ASSERT_TRUE(again) << c.name;
        EXPECT_TRUE(again->held()) << c.name << ": released with the first";
        // Clears the run folder so the next case again starts with no file and no folder.
        fs::remove_all(lock_file().parent_path());
    }
}

TEST_F(InstanceLockTest, AHolderThatWroteNoPidIsReportedWithoutOne) {
    write_file(lock_file(), "");
    int holder = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock on a separate open of the file conflicts with take even in the same process, so this
    // descriptor acts as a foreign holder.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto second = app::InstanceLock::take(lock_file());
    ::close(holder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->held());
    EXPECT_EQ(second->holder(), std::nullopt);
    EXPECT_EQ(read_file(lock_file()), "");
    // already_running_text appends the pid in parentheses only when one is known.
    EXPECT_EQ(app::already_running_text(second->holder()), "Lorvanel is already running");
    EXPECT_EQ(app::already_running_text(4242), "Lorvanel is already running (pid 4242)");
}

// Each case puts something other than a regular file of the user at the path and expects take to
// fail with "<path>: <reason>".
TEST_F(InstanceLockTest, OnlyARegularFileOfTheUserIsLocked) {
    const auto elsewhere = home_.path() / "elsewhere";
    write_file(elsewhere, "keep\n");
    struct Case {
        const char* name;
        std::function<void()> place;
        std::string error;
    };
    for (const auto& c : {
             Case{"a link", [&] { fs::create_symlink(elsewhere, lock_file()); },
                  "Too many levels of symbolic links"},
             Case{"a FIFO", [&] { lorvanel::testing::make_fifo(lock_file()); },
                  "not a regular file"},
             Case{"a folder", [&] { fs::create_directories(lock_file()); }, "Is a directory"},
             Case{"another user's file",
                  [&] {
                      write_file(lock_file(), "");
                      ASSERT_EQ(::chown(lock_file().c_str(), 65534, 65534), 0);
                  },
                  "owned by another user"},
         }) {
        // Only root can give a file away.
        if (c.error == "owned by another user" && ::geteuid() != 0) continue;
        fs::create_directories(lock_file().parent_path());
        c.place();
        auto lock = app::InstanceLock::take(lock_file());
        ASSERT_FALSE(lock) << c.name;
        EXPECT_EQ(lock.error(), lock_file().string() + ": " + c.error) << c.name;
        fs::remove_all(lock_file().parent_path());
    }
    // The link case must not have written through the link into the file it points to.
    EXPECT_EQ(read_file(elsewhere), "keep\n");
}

}  // namespace
