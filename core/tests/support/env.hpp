#pragma once
// Process environment and small file helpers shared by the test programs.

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvanel::testing {

/// Sets (or, with none, unsets) an environment variable for the guard's lifetime.
/// Environment changes are process-wide: make them before any thread starts.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

/// A fresh private directory under the system temp dir (`prefix` then six random
/// characters), removed with everything in it.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "lorvanel-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// A whole file's bytes; "" when it cannot be opened or a read fails part way (never
/// throws).
std::string read_file(const std::filesystem::path& file);
/// Creates or replaces a file, making missing parent directories; throws when it cannot.
void write_file(const std::filesystem::path& file, std::string_view bytes);

/// Files cannot grow past `bytes` while the guard lives: writes beyond it fail with EFBIG
/// ("File too large") instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

/// Runs `body` in a forked child that, when the tests run as root, first becomes the
/// unprivileged user `nobody` (65534), so that permission bits bind it; gives the child's
/// exit status (what `body` returned, 0–255), or -1 when the child did not exit normally.
/// `body` must not touch gtest: report through the status.
int run_as_unprivileged_user(const std::function<int()>& body);

}  // namespace lorvanel::testing
