/*
 * Tests HttpClient against local TestServer instances that play scripted raw replies made of
 * writes, pauses, waits and connection resets. fetch makes a new client for each call and waits on
 * get through block_on, while fetch_here calls get_blocking on the calling thread, so successive
 * calls reuse that thread's kept handle and connection. The cases cover response fields, how
 * failures split into Send and Body kinds, byte caps, declined bodies, body-chunk callbacks,
 * proxies taken from the environment, and HTTPS with an extra CA. They include checks that a TLS
 * session or a kept connection made under one trust never serves a client under another.
 */
#include "lorvanel/core/http.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lorvanel/core/runtime.hpp"
#include "support/env.hpp"
#include "support/patience.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using lorvanel::core::block_on;
using lorvanel::core::HttpClient;
using lorvanel::core::HttpClientOptions;
using lorvanel::core::HttpError;
using lorvanel::core::HttpErrorKind;
using lorvanel::core::HttpGetOptions;
using lorvanel::core::HttpResponse;
namespace t = lorvanel::testing;

using GetResult = std::expected<HttpResponse, HttpError>;

// An empty ca path means no extra CA, so the client trusts only the system store.
HttpClientOptions limit(std::chrono::milliseconds timeout, std::filesystem::path ca = {}) {
    HttpClientOptions options;
    options.timeout = timeout;
    options.extra_ca_file = std::move(ca);
    return options;
}

HttpGetOptions cap(std::uint64_t bytes) {
    HttpGetOptions options;
    options.max_body_bytes = bytes;
    return options;
}

// Each call makes its own client, so nothing but what the client shares beyond itself can pass
// between calls.
GetResult fetch(const std::string& url, HttpGetOptions options = {},
                HttpClientOptions client_options = limit(5000ms)) {
    auto client = HttpClient::create(std::move(client_options));
    EXPECT_TRUE(client.has_value());
    return block_on(client->get(url, std::move(options)));
}

// Each header line ends in CRLF and an empty line closes the head, so callers append the body
// directly after the result.
std::string head(std::string status_line, std::vector<std::string> headers) {
    std::string text = "HTTP/1.1 " + status_line + "\r\n";
    for (auto& header : headers) text += header + "\r\n";
    return text + "\r\n";
}

// A 200 answer after which the server waits for the connection's next request.
t::RawReply kept_open(std::string body) {
    // The Content-Length lets the client find the end of the body without the server closing, so
    // the connection can be kept for another request.
    return t::RawReply{
        {t::write(head("200 OK", {"Content-Length: " + std::to_string(body.size())}) + body),
         t::keep_open()}};
}

// The transfer on the calling thread, so that successive calls share its kept handle.
GetResult fetch_here(const std::string& url, const HttpGetOptions& options = {},
                     HttpClientOptions client_options = limit(5000ms)) {
    auto client = HttpClient::create(std::move(client_options));
    EXPECT_TRUE(client.has_value());
    return client->get_blocking(url, options);
}

// status_text joins the code and its phrase; codes without a known phrase, such as 599 or 0, get
// the placeholder text.
TEST(HttpStatus, ReasonPhrases) {
    EXPECT_EQ(lorvanel::core::reason_phrase(200), "OK");
    EXPECT_EQ(lorvanel::core::reason_phrase(404), "Not Found");
    EXPECT_EQ(lorvanel::core::status_text(404), "404 Not Found");
    EXPECT_EQ(lorvanel::core::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(lorvanel::core::status_text(599), "599 <unknown status code>");
    EXPECT_EQ(lorvanel::core::reason_phrase(0), "<unknown status code>");
}

// A nullopt content_type or content_length means the response carries no such header or no
// announced length.
struct ResponseCase {
    std::string name;
    t::RawReply reply;
    int status;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    std::string body;
};

TEST(HttpClient, ReadsStatusHeadersAndBody) {
    // The plain case shows the Content-Type value trimmed of its surrounding spaces; the chunked
    // case pauses between chunks, so the body spans more than one read.
    const std::vector<ResponseCase> cases = {
        {"plain", t::respond(200, "hello", {{"Content-Type", " text/plain; charset=utf-8 "}}), 200,
         "text/plain; charset=utf-8", 5, "hello"},
        {"first content type wins",
         t::RawReply{{t::write(head("200 OK", {"Content-Type: image/png", "content-type: text/html",
                                               "Content-Length: 2", "Connection: close"}) +
                               "ab")}},
         200, "image/png", 2, "ab"},
        {"error status keeps its body", t::respond(404, "<html>missing</html>"), 404, std::nullopt,
         20, "<html>missing</html>"},
        {"unknown status", t::respond(599, ""), 599, std::nullopt, 0, ""},
        {"chunked body has no announced length",
         t::RawReply{{t::write(head("200 OK", {"Transfer-Encoding: chunked", "Connection: close"})),
                      t::write("3\r\nabc\r\n"), t::pause(20ms), t::write("2\r\nde\r\n0\r\n\r\n")}},
         200, std::nullopt, std::nullopt, "abcde"},
        {"compressed body stays compressed",
         t::respond(200, std::string("\x1f\x8b\x08\x00", 4), {{"Content-Encoding", "gzip"}}), 200,
         std::nullopt, 4, std::string("\x1f\x8b\x08\x00", 4)},
        {"no length, body ends with the connection",
         t::RawReply{{t::write(head("200 OK", {"Connection: close"}) + "until close")}}, 200,
         std::nullopt, std::nullopt, "until close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the request list checked below holds only this case's
        // request.
        t::TestServer server([&](const t::Request&) { return c.reply; });
        auto response = fetch(server.url("/x"));
        ASSERT_TRUE(response.has_value()) << response.error().detail;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->content_type, c.content_type);
        EXPECT_EQ(response->content_length, c.content_length);
        EXPECT_EQ(response->body, c.body);
        EXPECT_TRUE(response->body_read);
        EXPECT_FALSE(response->body_over_limit);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/x");
        // No Accept-Encoding is sent, and the gzip-labelled body above comes back byte for byte as
        // served.
        EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
    }
}

TEST(HttpClient, FollowsRedirectsAndReportsTheFinalResponse) {
    // The redirect has its own body and Content-Type; the result must carry only the final 200
    // response's status, type and body.
    t::TestServer server([](const t::Request& request) {
        if (request.target == "/old")
            return t::Reply(
                t::respond(302, "moved", {{"Location", "/new"}, {"Content-Type", "text/html"}}));
        return t::Reply(t::respond(200, "{}", {{"Content-Type", "application/json"}}));
    });
    auto response = fetch(server.url("/old"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_type, "application/json");
    EXPECT_EQ(response->body, "{}");
}

// Proxies come from the environment; loopback hosts never go through one.
TEST(HttpClient, SendsThroughTheEnvironmentsProxyExceptToLoopback) {
    t::TestServer proxy([](const t::Request&) { return t::respond(200, "from the proxy"); });
    t::TestServer direct([](const t::Request&) { return t::respond(200, "direct"); });
    const std::string proxy_url = proxy.url("");
    // Both spellings of each variable are set or cleared, so the outcome does not depend on which
    // spelling the client reads or what the environment held before.
    t::ScopedEnv lower("http_proxy", proxy_url);
    t::ScopedEnv upper("HTTP_PROXY", proxy_url);
    t::ScopedEnv no_lower("no_proxy", std::nullopt);
    t::ScopedEnv no_upper("NO_PROXY", std::nullopt);

    struct Case {
        std::string url;
        std::string body;
        std::string proxy_target;  // empty: the proxy saw nothing
    };
    // Names under .invalid cannot resolve, so a body from them can only come through the proxy,
    // which sees the whole URL as the request target.
    const std::vector<Case> cases = {
        {"http://themes.lorvanel.invalid/index.json", "from the proxy",
         "http://themes.lorvanel.invalid/index.json"},
        {direct.url("/local"), "direct", ""},
        {"http://themes.lorvanel.invalid/again.json", "from the proxy",
         "http://themes.lorvanel.invalid/again.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Counted before each fetch so that each case checks only the requests it caused itself.
        const std::size_t seen_before = proxy.requests().size();
        auto response = fetch(c.url);
        ASSERT_TRUE(response.has_value()) << response.error().detail;
        EXPECT_EQ(response->body, c.body);
        const auto seen = proxy.requests();
        if (c.proxy_target.empty()) {
            EXPECT_EQ(seen.size(), seen_before);
        } else {
            ASSERT_EQ(seen.size(), seen_before + 1);
            EXPECT_EQ(seen.back().target, c.proxy_target);
        }
    }
}

std::uint16_t closed_port() {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, which is read and then released, so a connection to
    // it is normally refused.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

TEST(HttpClient, NothingListeningIsASendError) {
    const auto port = closed_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json/list";
    auto response = fetch(url);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpErrorKind::Send);
    // The message quotes the URL; the underlying reason goes to detail, which must not be empty.
    EXPECT_EQ(response.error().message(), "error sending request for url (" + url + ")");
    EXPECT_FALSE(response.error().detail.empty());
}

struct FailureCase {
    std::string name;
    t::RawReply reply;
    HttpErrorKind kind;
};

TEST(HttpClient, TellsSendFailuresFromBodyFailures) {
    // With a 400 ms limit, every 60-second pause ends in a timeout. Failures before the whole head
    // has arrived are Send errors; those after it (a stall, a short body, a reset, or zz, which is
    // not a hex chunk size) are Body errors.
    const std::vector<FailureCase> cases = {
        {"reset before the head", t::RawReply{{t::reset()}}, HttpErrorKind::Send},
        {"stall before the head", t::RawReply{{t::pause(60s)}}, HttpErrorKind::Send},
        {"half a head, then a stall",
         t::RawReply{{t::write("HTTP/1.1 200 OK\r\nContent-Le"), t::pause(60s)}},
         HttpErrorKind::Send},
        {"body stalls past the time limit",
         t::RawReply{{t::write(head("200 OK", {"Content-Length: 10"}) + "abc"), t::pause(60s)}},
         HttpErrorKind::Body},
        {"body shorter than announced",
         t::RawReply{
             {t::write(head("200 OK", {"Content-Length: 10", "Connection: close"}) + "abc")}},
         HttpErrorKind::Body},
        {"reset in the body",
         t::RawReply{{t::write(head("200 OK", {"Content-Length: 10"}) + "abc"), t::pause(20ms),
                      t::reset()}},
         HttpErrorKind::Body},
        {"broken chunk",
         t::RawReply{{t::write(head("200 OK", {"Transfer-Encoding: chunked", "Connection: close"}) +
                               "zz\r\nabc\r\n")}},
         HttpErrorKind::Body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::TestServer server([&](const t::Request&) { return c.reply; });
        auto response = fetch(server.url("/x"), {}, limit(400ms));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, c.kind) << response.error().detail;
        if (c.kind == HttpErrorKind::Body) {
            EXPECT_EQ(response.error().message(), "request or response body error");
        }
    }
}

struct CapCase {
    std::string name;
    t::RawReply reply;
    std::uint64_t cap;
    bool over;
    std::size_t kept;
};

TEST(HttpClient, ByteCapStopsAsSoonAsMoreArrives) {
    const std::string hundred(100, 'x');
    // The stalls would outlast the client's time limit: a capped transfer must not wait.
    const std::vector<CapCase> cases = {
        {"exactly the cap", t::respond(200, hundred), 100, false, 100},
        {"one byte more, announced",
         t::RawReply{
             {t::write(head("200 OK", {"Content-Length: 200"}) + hundred + "y"), t::pause(60s)}},
         100, true, 100},
        {"one byte more, chunked",
         t::RawReply{{t::write(head("200 OK", {"Transfer-Encoding: chunked"}) + "65\r\n" + hundred +
                               "y\r\n"),
                      t::pause(60s)}},
         100, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::TestServer server([&](const t::Request&) { return c.reply; });
        // The 30-second limit is far longer than the test should take, so a client that waited for
        // the stall to end instead of stopping at the cap would be noticed.
        auto response = fetch(server.url("/x"), cap(c.cap), limit(30s));
        ASSERT_TRUE(response.has_value()) << response.error().detail;
        EXPECT_EQ(response->body_over_limit, c.over);
        EXPECT_EQ(response->body.size(), c.kept);
        EXPECT_GE(response->body_bytes_received, c.kept);
        if (c.over) {
            // The kept body is cut at the cap, while body_bytes_received counts what arrived,
            // which is more than the cap.
            EXPECT_GT(response->body_bytes_received, c.cap);
        }
    }
}

TEST(HttpClient, DeclinedBodyIsNotRead) {
    t::TestServer server([](const t::Request&) {
        return t::RawReply{{t::write(head("500 Internal Server Error",
                                          {"Content-Length: 100000", "Content-Type: text/html"}) +
                                     "partial"),
                            t::pause(60s)}};
    });
    HttpGetOptions options;
    int asked = 0;
    // Called once with the head; returning false for 500 means the body is never read, so the
    // 60-second stall after "partial" is never waited on.
    options.read_body_if = [&](const lorvanel::core::HttpResponseHead& head) {
        ++asked;
        EXPECT_EQ(head.status, 500);
        EXPECT_EQ(head.content_length, 100000u);
        EXPECT_EQ(head.content_type, "text/html");
        return head.status >= 200 && head.status < 300;
    };
    auto response = fetch(server.url("/x"), std::move(options), limit(30s));
    ASSERT_TRUE(response.has_value()) << response.error().detail;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(response->status, 500);
    EXPECT_FALSE(response->body_read);
    EXPECT_TRUE(response->body.empty());
}

// What a body-chunk callback saw, written from the transfer's thread.
struct ChunkLog {
    std::mutex mutex;
    std::uint64_t bytes = 0;
    std::vector<std::optional<std::uint64_t>> totals;

    lorvanel::core::HttpBodyChunkCallback callback() {
        return [this](std::uint64_t length, std::optional<std::uint64_t> total) {
            std::lock_guard lock(mutex);
            bytes += length;
            totals.push_back(total);
        };
    }
    std::uint64_t seen() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

struct ChunkCase {
    std::string name;
    std::string head;
    std::string first;
    std::string rest;
    std::optional<std::uint64_t> total;
    std::string body;
};

// A thread's transfers take turns on one handle: nothing of one request's options may
// reach the next, over the same kept connection or not.
TEST(HttpClient, NextRequestOnTheThreadKeepsNoneOfTheLastOnesOptions) {
    const std::string body(1000, 'b');
    t::TestServer server([&](const t::Request&) { return kept_open(body); });
    std::size_t chunks = 0;
    HttpGetOptions first = cap(10);
    first.on_body_chunk = [&](std::uint64_t, std::optional<std::uint64_t>) { ++chunks; };
    // Options under test: a cap of 10 with a counting chunk callback, then a body declined
    // outright; the two plain requests after them must be untouched by either.
    auto capped = fetch_here(server.url("/a"), first);
    ASSERT_TRUE(capped.has_value()) << capped.error().detail;
    EXPECT_TRUE(capped->body_over_limit);
    const std::size_t chunks_of_first = chunks;

    HttpGetOptions declining;
    declining.read_body_if = [](const lorvanel::core::HttpResponseHead&) { return false; };
    auto declined = fetch_here(server.url("/b"), declining);
    ASSERT_TRUE(declined.has_value()) << declined.error().detail;
    EXPECT_FALSE(declined->body_read);

    for (const char* path : {"/c", "/d"}) {
        SCOPED_TRACE(path);
        auto whole = fetch_here(server.url(path));
        ASSERT_TRUE(whole.has_value()) << whole.error().detail;
        EXPECT_TRUE(whole->body_read);
        EXPECT_FALSE(whole->body_over_limit);
        EXPECT_EQ(whole->body, body);
    }
    // No chunk reports after the first request means its callback was not carried on to the later
    // ones.
    EXPECT_EQ(chunks, chunks_of_first);
    // Four requests reach the server; the second, third and fourth run on the thread's kept
    // handle, whether or not over the first request's connection.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, ReportsBodyChunksWhileTheTransferRuns) {
    // The first part carries exactly three body bytes in both cases ("abc" after the head, or one
    // 3-byte chunk), matching the server's wait for seen() to reach 3.
    const std::vector<ChunkCase> cases = {
        {"announced length", head("200 OK", {"Content-Length: 10", "Connection: close"}), "abc",
         "defghij", 10, "abcdefghij"},
        {"chunked", head("200 OK", {"Transfer-Encoding: chunked", "Connection: close"}),
         "3\r\nabc\r\n", "4\r\ndefg\r\n0\r\n\r\n", std::nullopt, "abcdefg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkLog log;
        // The rest is sent only once the first part has been reported, so a client that
        // reported chunks only at the end would run into its time limit here.
        t::TestServer server([&](const t::Request&) {
            return t::RawReply{{t::write(c.head + c.first),
                                t::wait_until([&] { return log.seen() >= 3; }), t::write(c.rest)}};
        });
        HttpGetOptions options;
        options.on_body_chunk = log.callback();
        auto response = fetch(server.url("/x"), std::move(options), limit(t::patience(30s)));
        ASSERT_TRUE(response.has_value()) << response.error().detail;
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(log.bytes, c.body.size());
        // The body arrives in two parts, so there are at least two reports; each carries the
        // announced total, 10 here, or nullopt when the body is chunked.
        ASSERT_GE(log.totals.size(), 2u);
        for (const auto& total : log.totals) EXPECT_EQ(total, c.total);
    }
}

TEST(HttpClient, ChunkCallbackSeesOnlyTheBodyItKeeps) {
    struct Case {
        std::string name;
        std::function<t::RawReply(ChunkLog&)> reply;
        HttpGetOptions options;
        std::uint64_t reported;
    };
    const std::string hundred(100, 'x');
    HttpGetOptions declining;
    declining.read_body_if = [](const auto&) { return false; };
    // The first case sends 100 bytes, waits until all 100 are reported, then sends 100 more, which
    // crosses the cap of 150; only the first 100 may ever be reported.
    const std::vector<Case> cases = {
        {"the chunk that crosses the cap",
         [&](ChunkLog& log) {
             return t::RawReply{{t::write(head("200 OK", {"Content-Length: 200"}) + hundred),
                                 t::wait_until([&log] { return log.seen() == 100; }),
                                 t::write(hundred), t::pause(60s)}};
         },
         cap(150), 100},
        {"a declined body", [&](ChunkLog&) { return t::respond(200, hundred); }, declining, 0},
        {"a followed redirect's body",
         [&](ChunkLog&) {
             // The 302's 100-byte body is not reported; only the 2 bytes of the final "ok" reach
             // the callback.
             return t::respond(302, hundred, {{"Location", "/final"}});
         },
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkLog log;
        t::TestServer server([&](const t::Request& request) {
            if (request.target == "/final") return t::respond(200, "ok");
            return c.reply(log);
        });
        // c is const, so its options are copied before the callback is put in.
        auto options = c.options;
        options.on_body_chunk = log.callback();
        auto response = fetch(server.url("/x"), std::move(options), limit(t::patience(30s)));
        ASSERT_TRUE(response.has_value()) << response.error().detail;
        EXPECT_EQ(log.seen(), c.reported);
    }
}

// The certificates are made once for the whole suite; files_ is deleted before dir_, the reverse
// of the order they were created in.
class HttpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new t::TempDir();
        files_ = new t::TlsFiles(t::make_test_certificates(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete files_;
        delete dir_;
    }
    /// Client options that trust the extra CA, or only the system store.
    static HttpClientOptions trusting_extra_ca(bool trusted) {
        return limit(5000ms, trusted ? files_->ca_certificate : std::filesystem::path());
    }
    /// One step of a trust sequence: served ("secure", counted in `served`) or refused at
    /// the handshake; either way the server has answered `served` requests.
    static void expect_trust_step(const GetResult& response, bool passes, std::size_t& served,
                                  const t::TestServer& server) {
        if (passes) {
            ASSERT_TRUE(response.has_value()) << response.error().detail;
            EXPECT_EQ(response->body, "secure");
            ++served;
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind, HttpErrorKind::Send);
        }
        // After a refused handshake the count of requests must not grow, showing the connection
        // failed before any request was read.
        EXPECT_EQ(server.requests().size(), served);
    }
    static t::TempDir* dir_;
    static t::TlsFiles* files_;
};
t::TempDir* HttpsTest::dir_ = nullptr;
t::TlsFiles* HttpsTest::files_ = nullptr;

TEST_F(HttpsTest, TrustsTheExtraCa) {
    t::TestServer server([](const t::Request&) { return t::respond(200, "secure"); }, *files_);
    auto response = fetch(server.url("/catalog"), {}, limit(5000ms, files_->ca_certificate));
    ASSERT_TRUE(response.has_value()) << response.error().detail;
    EXPECT_EQ(response->body, "secure");

    // The same server reached by the name localhost must pass as well as by its address, so the
    // certificate check covers both forms.
    auto localhost = "https://localhost:" + std::to_string(server.port()) + "/catalog";
    auto by_name = fetch(localhost, {}, limit(5000ms, files_->ca_certificate));
    ASSERT_TRUE(by_name.has_value()) << by_name.error().detail;
}

TEST_F(HttpsTest, RejectsAnUnknownIssuer) {
    t::TestServer server([](const t::Request&) { return t::respond(200, "secure"); }, *files_);
    // Without the extra CA only the system store is trusted, and the test CA is not in it.
    auto response = fetch(server.url("/catalog"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpErrorKind::Send);
    EXPECT_EQ(server.requests().size(), 0u);
}

// Transfers share TLS sessions: a session made while the extra CA was trusted must never
// let a client without it skip the check of the server's certificate.
TEST_F(HttpsTest, ASessionMadeUnderTheExtraCaIsNotResumedWithoutIt) {
    t::TestServer server([](const t::Request&) { return t::respond(200, "secure"); }, *files_);
    const std::string url = server.url("/catalog");
    struct Step {
        std::string name;
        bool trust_extra_ca;
        bool passes;
    };
    // Trust alternates so that each refused step follows a session made under the CA, and a
    // resumed session would have let it pass.
    const std::vector<Step> steps = {
        {"first handshake, CA trusted", true, true},
        {"same server, CA not trusted", false, false},
        {"CA trusted again", true, true},
        {"not trusted, after a session was made again", false, false},
    };
    std::size_t served = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto response = fetch(url, {}, trusting_extra_ca(step.trust_extra_ca));
        ASSERT_NO_FATAL_FAILURE(expect_trust_step(response, step.passes, served, server));
    }
}

// A thread keeps its last connection for the next request to the same server, but only
// under the trust it was made with: without the extra CA the certificate is checked anew.
TEST_F(HttpsTest, AConnectionIsReusedOnlyUnderTheTrustItWasMadeWith) {
    t::TestServer server([](const t::Request&) { return kept_open("secure"); }, *files_);
    const std::string url = server.url("/catalog");
    struct Step {
        std::string name;
        bool trust_extra_ca;
        bool passes;
        std::optional<std::size_t> connections;  // accepted by the server so far
    };
    // Trusted steps share one accepted connection; the untrusted step has to open a second one,
    // and its handshake fails. Whether the last step reuses a connection is left unchecked.
    const std::vector<Step> steps = {
        {"first request, CA trusted", true, true, 1},
        {"next request on the open connection", true, true, 1},
        {"CA not trusted", false, false, 2},
        {"CA trusted again", true, true, std::nullopt},
    };
    std::size_t served = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto response = fetch_here(url, {}, trusting_extra_ca(step.trust_extra_ca));
        ASSERT_NO_FATAL_FAILURE(expect_trust_step(response, step.passes, served, server));
        if (step.connections) EXPECT_EQ(server.connections(), *step.connections);
    }
}

TEST_F(HttpsTest, RedirectsLeaveHttpsOnlyWhenAllowed) {
    t::TestServer plain([](const t::Request&) { return t::respond(200, "plain"); });
    t::TestServer secure(
        [&](const t::Request& request) {
            if (request.target == "/to-http")
                return t::respond(302, "", {{"Location", plain.url("/landing")}});
            if (request.target == "/to-https")
                return t::respond(302, "", {{"Location", "/landing"}});
            return t::respond(200, "secure");
        },
        *files_);
    t::TestServer plain_redirect([&](const t::Request&) {
        return t::respond(302, "", {{"Location", plain.url("/x")}});
    });

    struct Case {
        std::string name;
        std::string url;
        bool https_only;
        std::optional<std::string> body;  // none: refused
        std::size_t plain_requests;
    };
    // https_redirects_only forbids only leaving HTTPS: a plain-HTTP start may still go to plain
    // HTTP, and a refused redirect never reaches the plain server.
    const std::vector<Case> cases = {
        {"HTTPS to HTTP, allowed", secure.url("/to-http"), false, "plain", 1},
        {"HTTPS to HTTP, refused", secure.url("/to-http"), true, std::nullopt, 0},
        {"HTTPS to HTTPS", secure.url("/to-https"), true, "secure", 0},
        {"HTTP to HTTP", plain_redirect.url("/from-http"), true, "plain", 1},
    };
    std::size_t plain_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = limit(5000ms, files_->ca_certificate);
        options.https_redirects_only = c.https_only;
        auto response = fetch(c.url, {}, options);
        if (c.body) {
            ASSERT_TRUE(response.has_value()) << response.error().detail;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, *c.body);
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind, HttpErrorKind::Send);
            // A refused redirect reads like any send error, quoting the URL first requested rather
            // than the redirect target.
            EXPECT_EQ(response.error().message(), "error sending request for url (" + c.url + ")");
        }
        const auto plain_now = plain.requests().size();
        EXPECT_EQ(plain_now - plain_before, c.plain_requests);
        plain_before = plain_now;
    }
}

TEST(HttpClientCreate, FailsOnAnUnreadableCaFile) {
    auto client = HttpClient::create(limit(1000ms, "/nonexistent/ca.pem"));
    ASSERT_FALSE(client.has_value());
    // The message names the CA path and ends with the system's text for the failure to read it.
    EXPECT_EQ(client.error(), "read CA file /nonexistent/ca.pem: No such file or directory");
}

}  // namespace
