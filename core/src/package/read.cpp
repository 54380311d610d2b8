// Reading and validating package text and files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "lorvanel/core/files.hpp"
#include "lorvanel/core/package_reads.hpp"
#include "lorvanel/core/text.hpp"
#include "memory/huge_pages.hpp"
#include "package/describe.hpp"

namespace lorvanel::core {
namespace package_detail {

Result<SharedText> SharedTextReader::read(const json::detail::Context& ctx,
                                          const json::Scalar& value) {
    if (value.kind != json::Scalar::Kind::String) {
        return fail(json::invalid_type(value.describe(), expecting));
    }
    if (ctx.in_text(value.string)) return SharedText(value.string, ctx.text_owner);
    return SharedText(std::string(value.string));
}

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

SharedText::SharedText(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    view_ = *owned;
    owner_ = std::move(owned);
}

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
                    package_detail::join_target_keys(package.targets) + ")");
    }
    for (const auto& [key, target] : package.targets) {
        if (!is_valid_theme_id(key)) return fail("invalid target app id: " + key);
        if (text::trim(target.css).empty())
            return fail("targets." + key + ".css must be non-empty");
    }
    return {};
}

enum class ReadFailure { Open, TooLarge };
using Loaded = std::expected<std::pair<std::string_view, std::shared_ptr<const void>>,
                             std::pair<ReadFailure, std::string>>;

std::unexpected<std::pair<ReadFailure, std::string>> failure(ReadFailure kind, int error = 0) {
    return std::unexpected(std::pair{kind, error ? files::error_text(error) : ""});
}

using memory::HugePageBuffer;

// From this size on a read's buffer is a huge-page one, and a run of reads keeps it.
constexpr std::size_t kLargeRead = memory::kHugePageBytes;

// Whether a run of reads is open on this thread, and the buffer it keeps (empty outside one).
thread_local bool t_in_run = false;
thread_local std::unique_ptr<HugePageBuffer> t_spare;

void give_back(HugePageBuffer* buffer) {
    std::unique_ptr<HugePageBuffer> owned(buffer);
    if (t_in_run && owned->capacity() >= kLargeRead &&
        (!t_spare || t_spare->capacity() < owned->capacity())) {
        t_spare.swap(owned);  // the smaller one, if any, is freed
    }
}

std::shared_ptr<HugePageBuffer> read_buffer(std::size_t capacity) {
    if (capacity >= kLargeRead && t_spare && t_spare->capacity() >= capacity) {
        return std::shared_ptr<HugePageBuffer>(t_spare.release(), give_back);
    }
    return std::shared_ptr<HugePageBuffer>(new HugePageBuffer(capacity), give_back);
}

/// Reads the file into memory that the result owns, at most one byte more than the
/// package limit: a file that is not regular (a pipe, a device) or grew after its size was
/// checked is never loaded whole. The result never depends on the file afterwards: a
/// package rewritten in place while it is read gives the bytes read (which then fail to
/// parse, or parse as what was there), and one rewritten later changes nothing in it.
Loaded read_capped(int fd, std::uintmax_t size_hint) {
    std::size_t capacity = std::min<std::uintmax_t>(size_hint, kMaxPackageBytes) + 1;
    // Not zeroed first: read() writes every byte that is kept.
    auto content = read_buffer(capacity);
    std::size_t filled = 0;
    int error = 0;
    auto fill = [&] { error = files::read_into(fd, content->data(), capacity, filled); };
    fill();
    if (!error && filled == capacity && capacity <= kMaxPackageBytes) {
        capacity = kMaxPackageBytes + 1;
        auto larger = read_buffer(capacity);
        std::memcpy(larger->data(), content->data(), filled);
        content = std::move(larger);
        fill();
    }
    if (error) return failure(ReadFailure::Open, error);
    if (filled > kMaxPackageBytes) return failure(ReadFailure::TooLarge);
    const std::string_view text(content->data(), filled);
    return std::pair{text, std::shared_ptr<const void>(std::move(content))};
}

/// The file's bytes and what keeps them alive. A regular file is read at the size it has
/// now; its image texts stay views into what was read.
Loaded load(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failure(ReadFailure::Open, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(ReadFailure::Open, errno);
    if (!S_ISREG(st.st_mode)) return read_capped(fd.get(), 0);
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > kMaxPackageBytes) return failure(ReadFailure::TooLarge);
    return read_capped(fd.get(), size);
}

std::string too_large(const std::filesystem::path& path) {
    return "theme package exceeds 30MB limit: " + path.string();
}

/// Decodes package text whose image texts may stay views into it, kept alive by `owner`
/// (nothing: they are copied).
Result<ThemePackageFile> parse_package(std::string_view content,
                                       const std::shared_ptr<const void>& owner) {
    ThemePackageFile package{};
    json::detail::Context ctx;
    ctx.text_owner = owner;
    json::detail::Reader* root = json::detail::make_reader(ctx, &package);
    if (auto status = json::detail::run_text(text::trim(content), ctx, *root); !status) {
        return fail("invalid theme JSON: " + status.error());
    }
    if (auto valid = validate(package); !valid) return fail(std::move(valid.error()));
    return package;
}

}  // namespace

PackageReadRun::PackageReadRun() : outermost_(!t_in_run) {
    t_in_run = true;
}

PackageReadRun::~PackageReadRun() {
    if (!outermost_) return;
    t_in_run = false;
    t_spare.reset();
}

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

Result<std::uint32_t> deserialize_theme_version(const boost::json::value& value) {
    using Reader = package_detail::VersionReader;
    switch (value.kind()) {
        case boost::json::kind::null:
            return Reader::read(json::Scalar::null());
        case boost::json::kind::bool_:
            return Reader::read(json::Scalar::of_bool(value.get_bool()));
        case boost::json::kind::int64:
            return Reader::read(json::Scalar::of_int64(value.get_int64()));
        case boost::json::kind::uint64:
            return Reader::read(json::Scalar::of_uint64(value.get_uint64()));
        case boost::json::kind::double_:
            return Reader::read(json::Scalar::of_double(value.get_double()));
        case boost::json::kind::string: {
            const auto& string = value.get_string();
            return Reader::read(json::Scalar::of_string({string.data(), string.size()}));
        }
        case boost::json::kind::array:
            return fail(json::invalid_type("sequence", Reader::expecting));
        case boost::json::kind::object:
            return fail(json::invalid_type("map", Reader::expecting));
    }
    return fail(json::invalid_type("map", Reader::expecting));
}

Result<ThemePackageFile> parse_theme_package(std::string_view content) {
    return parse_package(content, nullptr);
}

Result<ThemePackageFile> read_theme_package(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail("stat " + path.string() + ": " + files::error_text(errno));
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxPackageBytes) {
        return fail(too_large(path));
    }
    auto content = load(path);
    if (!content) {
        if (content.error().first == ReadFailure::TooLarge) return fail(too_large(path));
        return fail("read " + path.string() + ": " + content.error().second);
    }
    const auto& [text, owner] = *content;
    // The JSON parser checks the UTF-8 of everything it accepts, so the text needs its own
    // check only when parsing fails and the cause must be told apart.
    auto package = parse_package(text, owner);
    if (!package && !text::is_valid_utf8(text)) {
        return fail("read " + path.string() + ": stream did not contain valid UTF-8");
    }
    if (!package) return fail(package.error() + " (" + path.string() + ")");
    return package;
}

bool is_theme_package_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxPackageBytes) return false;
    auto content = load(path);
    return content && parse_package(content->first, content->second).has_value();
}

}  // namespace lorvanel::core
