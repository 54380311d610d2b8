// Reading and validating package text and files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lorvanel/core/text.hpp"
#include "package/describe.hpp"

namespace lorvanel::core {
namespace package_detail {

Result<std::uint32_t> VersionReader::read(const json::Scalar& value) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    switch (value.kind) {
        case json::Scalar::Kind::String:
            if (auto number = parse_u32_trimmed(value.string)) return *number;
            return fail("invalid theme version " + text::quoted(value.string));
        case json::Scalar::Kind::Int64:
            if (value.int64 < 0) return fail(std::string("version must be non-negative"));
            if (static_cast<std::uint64_t>(value.int64) > max) {
                return fail("version " + std::to_string(value.int64) + " out of u32 range");
            }
            return static_cast<std::uint32_t>(value.int64);
        case json::Scalar::Kind::Uint64:
            if (value.uint64 > max) {
                return fail("version " + std::to_string(value.uint64) + " out of u32 range");
            }
            return static_cast<std::uint32_t>(value.uint64);
        default:
            return fail(json::invalid_type(value.describe(), expecting));
    }
}

}  // namespace package_detail

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::uint32_t> digits_value(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string join_keys(const std::map<std::string, ThemeTargetIn>& targets) {
    std::string joined;
    for (const auto& [key, target] : targets) {
        if (!joined.empty()) joined += ", ";
        joined += key;
    }
    return joined;
}

Result<void> validate(const ThemePackageFile& package) {
    const std::string_view format = text::trim(package.format);
    if (format.size() != 8 || !text::equals_ascii_ci(format, "lorvanel")) {
        return fail("unsupported package format " + text::quoted(package.format) +
                    " (expected lorvanel)");
    }
    if (package.schemaVersion != 1) {
        return fail("unsupported schemaVersion " + std::to_string(package.schemaVersion) +
                    " (expected 1)");
    }
    if (!is_valid_theme_id(package.theme.id)) return fail("invalid theme id: " + package.theme.id);
    if (text::trim(package.theme.displayName).empty()) {
        return fail(std::string("theme.displayName must be a non-empty string"));
    }
    if (package.targets.empty()) {
        return fail(std::string("theme package must support at least one app target"));
    }
    if (!package.targets.contains("codex")) {
        return fail("theme package missing required target `codex` (found: " +
                    join_keys(package.targets) + ")");
    }
    for (const auto& [key, target] : package.targets) {
        if (!is_valid_theme_id(key)) return fail("invalid target app id: " + key);
        if (text::trim(target.css).empty())
            return fail("targets." + key + ".css must be non-empty");
    }
    return {};
}

enum class ReadFailure { Open, TooLarge };

/// Reads at most one byte more than the package limit, so a file that grew after its
/// size was checked is never loaded whole.
std::expected<std::string, std::pair<ReadFailure, std::string>> read_limited(
    const std::filesystem::path& path, std::uintmax_t size_hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::pair{ReadFailure::Open, std::strerror(errno)});
    // One byte more than the limit, so that a file grown since its size was read shows.
    const std::size_t capacity = std::min<std::uintmax_t>(size_hint, kMaxPackageBytes) + 1;
    std::string content;
    std::size_t filled = 0;
    int error = 0;
    auto fill = [&](char* data, std::size_t size) {
        while (filled < size) {
            const ssize_t n = ::read(fd, data + filled, size - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    };
    // The buffer is not zeroed first: read() writes every byte that is kept.
    content.resize_and_overwrite(capacity, fill);
    if (!error && filled == capacity && capacity <= kMaxPackageBytes) {
        // The file grew past its announced size: read on, up to the limit.
        content.resize_and_overwrite(kMaxPackageBytes + 1, fill);
    }
    if (error) {
        ::close(fd);
        return std::unexpected(std::pair{ReadFailure::Open, std::strerror(error)});
    }
    ::close(fd);
    if (filled > kMaxPackageBytes) {
        return std::unexpected(std::pair{ReadFailure::TooLarge, std::string()});
    }
    return content;
}

std::string too_large(const std::filesystem::path& path) {
    return "theme package exceeds 30MB limit: " + path.string();
}

}  // namespace

bool is_valid_theme_id(std::string_view id) {
    if (id.empty() || !is_ascii_alnum(id.front())) return false;
    return std::ranges::all_of(id.substr(1),
                               [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::optional<std::uint32_t> parse_u32_trimmed(std::string_view input) {
    const std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return std::nullopt;
    const std::string_view unsigned_part = trimmed.starts_with('+') ? trimmed.substr(1) : trimmed;
    if (!unsigned_part.empty() && std::ranges::all_of(unsigned_part, is_ascii_digit)) {
        if (auto value = digits_value(unsigned_part)) return value;
    }
    const auto first = std::ranges::find_if(trimmed, is_ascii_digit);
    if (first == trimmed.end()) return std::nullopt;
    const auto last = std::find_if_not(first, trimmed.end(), is_ascii_digit);
    return digits_value(std::string_view(first, last));
}

Result<ThemePackageFile> parse_theme_package(std::string_view content) {
    auto package = json::decode<ThemePackageFile>(text::trim(content));
    if (!package) return fail("invalid theme JSON: " + package.error());
    if (auto valid = validate(*package); !valid) return fail(std::move(valid.error()));
    return package;
}

Result<ThemePackageFile> read_theme_package(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec && ec != std::errc::is_a_directory) {
        return fail("stat " + path.string() + ": " + ec.message());
    }
    if (!ec && size > kMaxPackageBytes) return fail(too_large(path));
    auto content = read_limited(path, ec ? 0 : size);
    if (!content) {
        if (content.error().first == ReadFailure::TooLarge) return fail(too_large(path));
        return fail("read " + path.string() + ": " + content.error().second);
    }
    // The JSON parser checks the UTF-8 of everything it accepts, so the text needs its own
    // check only when parsing fails and the cause must be told apart.
    auto package = parse_theme_package(*content);
    if (!package && !text::is_valid_utf8(*content)) {
        return fail("read " + path.string() + ": stream did not contain valid UTF-8");
    }
    if (!package) return fail(package.error() + " (" + path.string() + ")");
    return package;
}

bool is_theme_package_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPackageBytes) return false;
    auto content = read_limited(path, size);
    return content && parse_theme_package(*content).has_value();
}

}  // namespace lorvanel::core
