// Image bytes (the four recognised types, data URLs, cache file names) and the download
// settings shared with the catalog.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <boost/beast/core/detail/base64.hpp>

#include "image_cache/preview_cache.hpp"
#include "lorvanel/app/image_cache.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {
namespace {

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails only when the system gives no randomness, which hashing and base64 do not use.
        if (sodium_init() < 0) std::abort();
    });
}

bool has_prefix(std::string_view bytes, std::string_view prefix) {
    return bytes.starts_with(prefix);
}

}  // namespace

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (has_prefix(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (has_prefix(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (bytes.size() >= 12 && has_prefix(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
        return "image/webp";
    }
    if (has_prefix(bytes, "GIF87a"sv) || has_prefix(bytes, "GIF89a"sv)) return "image/gif";
    return std::nullopt;
}

std::optional<std::string_view> image_mime_from_content_type(std::string_view content_type) {
    std::string lowered = core::text::to_ascii_lower(content_type);
    std::string_view value = lowered;
    value = value.substr(0, value.find(';'));
    value = core::text::trim(value);
    if (value == "image/png") return "image/png";
    if (value == "image/jpeg" || value == "image/jpg") return "image/jpeg";
    if (value == "image/gif") return "image/gif";
    if (value == "image/webp") return "image/webp";
    return std::nullopt;
}

// Beast's encoder, not libsodium's: libsodium's runs in constant time, which secrets need
// and images do not, and is about five times slower (measured here: 20 MB in 134 ms
// against 26 ms), which a catalog of large previews feels on every call.
std::string to_data_url(std::string_view mime, std::string_view bytes) {
    std::string url = data_url_head(mime, bytes.size());
    append_base64(url, bytes);
    return url;
}

std::string data_url_head(std::string_view mime, std::uint64_t bytes) {
    namespace base64 = boost::beast::detail::base64;
    std::string head;
    head.reserve(std::string_view("data:;base64,").size() + mime.size() +
                 base64::encoded_size(static_cast<std::size_t>(bytes)));
    head.append("data:").append(mime).append(";base64,");
    return head;
}

void append_base64(std::string& out, std::string_view bytes) {
    namespace base64 = boost::beast::detail::base64;
    const std::size_t start = out.size();
    // g++ 12 hands the callback the capacity rather than the size asked for.
    out.resize_and_overwrite(
        start + base64::encoded_size(bytes.size()), [&](char* at, std::size_t) {
            return start + base64::encode(at + start, bytes.data(), bytes.size());
        });
}

std::string preview_file_name(std::string_view url) {
    ensure_sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(url.data()),
                       url.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

}  // namespace lorvanel::app
