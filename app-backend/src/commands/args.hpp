#pragma once
// Decoding a command's argument object: each key the command reads, in its table order,
// with the strict reader's texts for wrong types and values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::commands {

enum class ArgType : std::uint8_t {
    String,
    Boolean,
    /// An unsigned 16-bit integer.
    Port,
};

enum class Need : std::uint8_t {
    Required,
    /// Null and absent both mean none (false for a boolean).
    Optional,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    Need need = Need::Required;
};

/// The decoded values by key. Asking for a key the command does not declare is a
/// programming error and throws std::logic_error.
class CommandArgs {
  public:
    /// One decoded key; `given` is false for an optional key that was null or absent.
    struct Value {
        bool given = false;
        std::string text;
        bool flag = false;
        std::uint16_t port = 0;
    };

    void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::uint16_t port(std::string_view key) const;

  private:
    const Value& find(std::string_view key) const;
    std::vector<std::pair<std::string_view, Value>> values_;
};

/// "invalid args `{key}` for command `{command}`: {cause}" for the first key that fails.
/// A command without arguments never looks at the text.
Result<CommandArgs> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                std::string_view args_json);

}  // namespace lorvanel::app::commands
