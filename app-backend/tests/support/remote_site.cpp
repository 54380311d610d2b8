/*
 * Runs a scripted HTTPS test site. Routes map a request target to a canned RawReply. answer,
 * called by the server for each request, counts the hit and hands back a copy of the route or a
 * 404. One mutex guards routes and counts, so tests may add routes and read counts while the
 * server runs. The free functions build raw response text, and the image helpers make bodies that
 * begin with a file signature.
 */
#include "support/remote_site.hpp"

#include <memory>

namespace lorvanel::app::testing {

namespace t = lorvanel::testing;

const t::TlsFiles& site_certificates() {
    // Made once and kept until the process ends; the directory goes with it.
    static const auto dir = std::make_unique<t::TempDir>();
    // Function-local statics are built once even when first calls race; dir is declared first, so
    // the certificates are written into a directory that already exists.
    static const t::TlsFiles files = t::make_test_certificates(dir->path());
    return files;
}

RemoteSite::RemoteSite()
    : server_([this](const t::Request& request) -> t::Reply { return answer(request); },
              site_certificates()) {}

void RemoteSite::route(const std::string& path, RawReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

std::string RemoteSite::url(std::string_view path) const {
    return server_.url(path);
}

std::size_t RemoteSite::hits(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto found = hits_.find(path);
    return found == hits_.end() ? 0 : found->second;
}

std::size_t RemoteSite::total_hits() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [path, count] : hits_) total += count;
    return total;
}

RawReply RemoteSite::answer(const t::Request& request) {
    std::lock_guard lock(mutex_);
    // Targets with no route are counted too, so total_hits also sees stray requests.
    ++hits_[request.target];
    auto found = routes_.find(request.target);
    if (found == routes_.end()) return reply_with_length(404, "no such page");
    return found->second;
}

namespace {

std::string head(int status, const t::Headers& headers, std::string_view length_header) {
    // The reason phrase is arbitrary; only the status number comes from the caller.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    text += length_header;
    text += "Connection: close\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

std::string with_signature(std::string signature, std::size_t size) {
    if (signature.size() < size) {
        for (std::size_t i = signature.size(); i < size; ++i) {
            // The filler cycles through 'a' to 'w' by position: an 8-byte signature padded to 10
            // bytes gains 'i' and 'j'.
            signature.push_back(static_cast<char>('a' + i % 23));
        }
    }
    return signature;
}

}  // namespace

RawReply reply_with_length(int status, std::string body, t::Headers headers) {
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // A 12-byte body, such as the 404 text, yields "Content-Length: 12".
    return RawReply{{t::write(head(status, headers, length) + body)}};
}

RawReply reply_until_close(int status, std::string body, t::Headers headers) {
    return RawReply{{t::write(head(status, headers, "") + body)}};
}

RawReply head_then_stall(int status, std::uint64_t length, t::Headers headers) {
    const std::string announced = "Content-Length: " + std::to_string(length) + "\r\n";
    return RawReply{
        {t::write(head(status, headers, announced)), t::pause(std::chrono::minutes(5))}};
}

RawReply delayed(std::chrono::milliseconds pause, RawReply reply) {
    reply.steps.insert(reply.steps.begin(), t::pause(pause));
    return reply;
}

std::string png_bytes(std::size_t size) {
    return with_signature(std::string("\x89PNG\r\n\x1A\n", 8), size);
}
std::string jpeg_bytes(std::size_t size) {
    return with_signature(std::string("\xFF\xD8\xFF", 3), size);
}
std::string gif_bytes(std::size_t size) {
    return with_signature("GIF89a", size);
}
std::string webp_bytes(std::size_t size) {
    return with_signature(std::string("RIFF\x10\x00\x00\x00WEBP", 12), size);
}

}  // namespace lorvanel::app::testing
