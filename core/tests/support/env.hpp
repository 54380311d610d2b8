#pragma once
// Process environment and small file helpers shared by the test programs.

#include <filesystem>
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

/// A whole file's bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& file);
/// Creates or replaces a file, making missing parent directories; throws when it cannot.
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace lorvanel::testing
