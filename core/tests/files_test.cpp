#include "lorvanel/core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lorvanel/core/process.hpp"
#include "support/env.hpp"
#include "support/fifo.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = lorvanel::core::files;
using files::Placed;
using lorvanel::core::UniqueFd;
using lorvanel::testing::FileSizeLimit;
using lorvanel::testing::make_fifo;
using lorvanel::testing::read_file;
using lorvanel::testing::returns_in_time;
using lorvanel::testing::run_as_unprivileged_user;
using lorvanel::testing::write_file;

// Gives each test its own directory dir_ plus helpers to list it and to read a file's permission
// bits.
class FilesTest : public ::testing::Test {
  protected:
    /// The names in the directory, so that a staging file left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename());
        }
        // Sorted so that comparisons with expected lists do not depend on the order the directory
        // is iterated in.
        std::ranges::sort(found);
        return found;
    }

    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits; a failed stat is recorded as a test failure and then yields 0 from the zeroed struct.
    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // temp_ is declared before dir_ so that it is built first; dir_ is initialized from
    // temp_.path().
    lorvanel::testing::TempDir temp_{"lorvanel-files-"};
    fs::path dir_ = temp_.path();
};

/// Sets the file-creation mask for the guard's lifetime.
class ScopedUmask {
  public:
    // umask is process-wide and returns the previous mask, which is kept here and put back on
    // destruction so later tests see the mask they started with.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

TEST_F(FilesTest, ANewFileGetsTheBytesAndTheModeTheUmaskAllows) {
    // Mask 027 clears group write and every bit for others, so the expected 0640 shows the file
    // got owner read-write and group read, and nothing the mask forbids.
    ScopedUmask mask(027);
    const fs::path file = dir_ / "settings.json";
    ASSERT_TRUE(files::replace_file_atomically(file, "{}"));
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, AReplacedFileKeepsItsModeAndGroup) {
    const fs::path file = dir_ / "config.toml";
    write_file(file, "old");
    ::chmod(file.c_str(), 0604);
    // A group other than the process's own shows that it was carried over.
    const gid_t group = ::getegid() == 0 ? 65534 : ::getegid();
    // A uid of -1 leaves the owner as it is and changes only the group; when running as root the
    // group is 65534 so it differs from the process's group 0.
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), group), 0);

    ASSERT_TRUE(files::replace_file_atomically(file, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
}

TEST_F(FilesTest, ReplacesTheFileALinkNamesAndTheLinkStays) {
    fs::create_directories(dir_ / "dotfiles");
    const fs::path real = dir_ / "dotfiles" / "settings.json";
    write_file(real, "old");
    // A relative link to a link: each is followed from its own directory.
    fs::create_symlink("dotfiles/settings.json", dir_ / "middle.json");
    fs::create_symlink(dir_ / "middle.json", dir_ / "settings.json");

    ASSERT_TRUE(files::replace_file_atomically(dir_ / "settings.json", "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "middle.json"));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"dotfiles", "middle.json", "settings.json"}));
    // The first entry in the link's final directory is the target itself, checked after the top
    // directory still holds its two links and the real directory.
    EXPECT_EQ(fs::directory_iterator(dir_ / "dotfiles")->path().filename(), "settings.json");
}

TEST_F(FilesTest, ALinkThatNamesNothingYetGetsItsFileMade) {
    // The relative link names a file in the same directory that does not exist; replacing through
    // it creates elsewhere.json and leaves the link in place.
    fs::create_symlink("elsewhere.json", dir_ / "settings.json");
    ASSERT_TRUE(files::replace_file_atomically(dir_ / "settings.json", "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.json"));
    EXPECT_EQ(read_file(dir_ / "elsewhere.json"), "new");
}

TEST_F(FilesTest, ALinkLoopIsAnError) {
    fs::create_symlink("b", dir_ / "a");
    fs::create_symlink("a", dir_ / "b");
    // a and b name each other, so resolving either never ends; the error is the system's own text
    // for that case.
    const auto replaced = files::replace_file_atomically(dir_ / "a", "x");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Too many levels of symbolic links");
}

TEST_F(FilesTest, AFileTheUserMayNotWriteIsLeftAlone) {
    // The directory lets anyone make and rename files; only the file's own bits forbid.
    ::chmod(dir_.c_str(), 0777);
    const fs::path file = dir_ / "config.toml";
    write_file(file, "read-only");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ::chmod(file.c_str(), 0444);

    // The child returns 0 for the expected refusal, 1 if the replace succeeded and 2 for any other
    // error, so a failing status tells which happened.
    const int status = run_as_unprivileged_user([&] {
        const auto replaced = files::replace_file_atomically(file, "rewritten");
        if (replaced) return 1;
        return replaced.error() == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file), "read-only");
    EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
}

TEST_F(FilesTest, AWriteThatFailsHalfWayLeavesNoStagingFile) {
    const fs::path file = dir_ / "package.lorvanel";
    write_file(file, "old");
    {
        // A 4096-byte limit against a 100000-byte write makes the write fail partway; the limit
        // ends with this block, before the file is read back below.
        FileSizeLimit limit(4096);
        const auto replaced = files::replace_file_atomically(file, std::string(100000, 'x'));
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "File too large");
    }
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"package.lorvanel"});
}

TEST_F(FilesTest, ADirectoryIsNotReplaced) {
    fs::create_directories(dir_ / "settings.json" / "inside");
    // A directory at the target path, even one with contents, is refused rather than replaced; the
    // contents must survive.
    const auto replaced = files::replace_file_atomically(dir_ / "settings.json", "x");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir_ / "settings.json" / "inside"));
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, AMissingDirectoryIsTheSystemsText) {
    const auto replaced = files::replace_file_atomically(dir_ / "missing" / "f", "x");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "No such file or directory");
}

TEST_F(FilesTest, AnInPlaceWriteTruncatesFirst) {
    const fs::path file = dir_ / "staged";
    // Writing "short" over "longer text" must leave exactly "short", with no tail left from the
    // longer contents.
    ASSERT_TRUE(files::write_file(file, "longer text"));
    ASSERT_TRUE(files::write_file(file, "short"));
    EXPECT_EQ(read_file(file), "short");
    const auto failed = files::write_file(dir_ / "missing" / "f", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST_F(FilesTest, ExclusiveCreationPlacesOnceAndNeverReplaces) {
    const fs::path file = dir_ / "config.before.toml";
    // The first call creates the file with mode 0600; the second, with other bytes and mode 0644,
    // reports AlreadyPresent and changes neither.
    auto first = files::create_file_exclusively(file, "original", 0600);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Placed::Created);
    EXPECT_EQ(mode_of(file), 0600u);
    auto second = files::create_file_exclusively(file, "themed", 0644);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Placed::AlreadyPresent);
    EXPECT_EQ(read_file(file), "original");
    EXPECT_EQ(names(), std::vector<std::string>{"config.before.toml"});
}

TEST_F(FilesTest, ExclusiveCreationCountsAnyLinkAsPresent) {
    fs::create_symlink("nowhere", dir_ / "config.before.toml");
    // The link names nothing, yet it counts as present: nowhere is not created, so the link was
    // not followed.
    auto placed = files::create_file_exclusively(dir_ / "config.before.toml", "x", 0644);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, Placed::AlreadyPresent);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FilesTest, ExclusiveCreationFailingHalfWayLeavesNothing) {
    {
        // A 16-byte limit against 1000 bytes fails the write; afterwards the directory is empty,
        // with no partial target and no staging file.
        FileSizeLimit limit(16);
        auto placed = files::create_file_exclusively(dir_ / "backup", std::string(1000, 'x'), 0644);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error(), "File too large");
    }
    EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, RacingExclusiveCreatorsPlaceExactlyOneWholeFile) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    // Each round gives a fresh path; go releases all four threads at once so their calls overlap
    // as closely as possible.
    for (int round = 0; round < kRounds; ++round) {
        const fs::path file = dir_ / ("backup-" + std::to_string(round));
        std::atomic<int> created{0};
        std::atomic<int> winner{-1};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                auto placed =
                    files::create_file_exclusively(file, std::string(4096, 'a' + t), 0644);
                if (placed && *placed == Placed::Created) {
                    ++created;
                    winner = t;
                }
            });
        }
        go = true;
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(created.load(), 1) << "round " << round;
        ASSERT_EQ(read_file(file), std::string(4096, 'a' + winner.load())) << "round " << round;
    }
    // One file per round and nothing else: 300 names for 300 rounds.
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kRounds));  // no staging file left
}

TEST_F(FilesTest, WritesToAClosedPipeFailQuietlyOnceSigpipeIsIgnored) {
    // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE instead of ending
    // the process with a signal.
    lorvanel::core::ignore_sigpipe();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    read_end.reset();
    // write_all reports the errno value; write_best_effort returns nothing, so surviving the call
    // is all there is to check.
    EXPECT_EQ(files::write_all(write_end.get(), "line\n"), EPIPE);
    files::write_best_effort(write_end.get(), "line\n");  // the process lives on
}

// ---- opening only regular files ----

TEST_F(FilesTest, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
    write_file(dir_ / "file", "bytes");
    fs::create_symlink(dir_ / "file", dir_ / "link");
    fs::create_symlink("nowhere", dir_ / "dangling");
    fs::create_directory(dir_ / "directory");
    // The FIFO has no writer, so a plain blocking open of it for reading would wait indefinitely.
    make_fifo(dir_ / "fifo");
    struct Case {
        const char* name;
        fs::path path;
        std::string read;  // the bytes, or "error: " and the error text
    };
    const Case cases[] = {
        {"a regular file", dir_ / "file", "bytes"},
        {"a link to one", dir_ / "link", "bytes"},
        {"a FIFO", dir_ / "fifo", "error: not a regular file"},
        {"a character device", "/dev/null", "error: not a regular file"},
        {"a directory", dir_ / "directory", "error: Is a directory"},
        {"a dangling link", dir_ / "dangling", "error: No such file or directory"},
        {"nothing", dir_ / "missing", "error: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lorvanel::Result<std::string> read;
        // returns_in_time must report that the read finished in time; a read that waited on the
        // FIFO would fail here rather than hang the whole test.
        ASSERT_TRUE(
            returns_in_time(dir_ / "fifo", [&] { read = files::read_regular_file(c.path); }));
        EXPECT_EQ(read ? *read : "error: " + read.error(), c.read);
    }
}

TEST_F(FilesTest, AFifoIsNotOpenedForAppendingWithOrWithoutAReader) {
    const fs::path fifo = dir_ / "fifo";
    make_fifo(fifo);
    // O_CREAT is included so that a missing path would be made; a FIFO must still be refused, not
    // opened.
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    lorvanel::Result<UniqueFd> opened;
    ASSERT_TRUE(
        returns_in_time(fifo, [&] { opened = files::open_regular_file(fifo, append, 0666); }));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "not a regular file");

    // A non-blocking read-only open of a FIFO returns at once, and leaves the FIFO with a reader,
    // where a blocking write-only open would no longer wait.
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    opened = files::open_regular_file(fifo, append, 0666);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "not a regular file");

    // A regular file is made and handed over blocking, as a child's output expects.
    opened = files::open_regular_file(dir_ / "log", append, 0666);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    // write_all returns 0 on success, the errno value otherwise.
    EXPECT_EQ(files::write_all(opened->get(), "line\n"), 0);
    EXPECT_EQ(read_file(dir_ / "log"), "line\n");
}

TEST(FilesText, ErrorTextsAndDisplayedPaths) {
    EXPECT_EQ(files::error_text(ENOENT), "No such file or directory");
    // A path holding a byte that is not valid UTF-8 is shown with that byte swapped for the bytes
    // expected here, and the rest of the path kept as it is.
    EXPECT_EQ(files::display(fs::path("/tmp/a\xff"
                                      "b")),
              "/tmp/a\xEF\xBF\xBD"
              "b");
}

}  // namespace
