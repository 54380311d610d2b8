#pragma once
// A loopback HTTPS site for download tests: replies scripted per path, trusted through a
// throw-away CA made once per test program.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "support/test_server.hpp"

namespace lorvanel::app::testing {

using lorvanel::testing::RawReply;

/// The CA and server certificate of every site in this process.
const lorvanel::testing::TlsFiles& site_certificates();

class RemoteSite {
  public:
    RemoteSite();
    RemoteSite(const RemoteSite&) = delete;
    RemoteSite& operator=(const RemoteSite&) = delete;

    /// Answers GET `path` with `reply` from now on; other paths get 404.
    void route(const std::string& path, RawReply reply);
    /// "https://127.0.0.1:{port}{path}".
    std::string url(std::string_view path) const;
    /// Requests received for `path`.
    std::size_t hits(std::string_view path) const;
    std::size_t total_hits() const;
    /// The CA file to trust.
    static std::filesystem::path ca_file() { return site_certificates().ca_certificate; }

  private:
    RawReply answer(const lorvanel::testing::Request& request);

    mutable std::mutex mutex_;
    std::map<std::string, RawReply, std::less<>> routes_;
    std::map<std::string, std::size_t, std::less<>> hits_;
    lorvanel::testing::TestServer server_;  // last: it stops before the routes go
};

// ---- replies ----

/// Status, the given headers with Content-Length and the body.
RawReply reply_with_length(int status, std::string body, lorvanel::testing::Headers headers = {});
/// Status and headers without Content-Length; the body ends when the connection closes.
RawReply reply_until_close(int status, std::string body, lorvanel::testing::Headers headers = {});
/// Only the head, announcing `length` bytes, then silence for a long time.
RawReply head_then_stall(int status, std::uint64_t length, lorvanel::testing::Headers headers = {});
/// `reply` after a pause.
RawReply delayed(std::chrono::milliseconds pause, RawReply reply);

// ---- images ----

/// At least `size` bytes (and at least the signature) starting with the signature of
/// each type; the rest is filler.
std::string png_bytes(std::size_t size = 64);
std::string jpeg_bytes(std::size_t size = 64);
std::string gif_bytes(std::size_t size = 64);
std::string webp_bytes(std::size_t size = 64);

}  // namespace lorvanel::app::testing
