#pragma once
// The fake host: headless Chromium showing fixture pages that look like the host's shell,
// behind a loopback proxy whose "/json/list" gives those pages app:// URLs (Chromium cannot
// show app:// pages itself) with their real webSocketDebuggerUrl. Everything else passes
// through the proxy unchanged.
//
//     FakeHost host({{"view=home-icon"}, {"view=chat"}});
//     auto report = co_await inject_theme({.port = host.port(), ...});
//     ASSERT_TRUE(host.reload(0));
//     EXPECT_TRUE(host.wait_for(0, "document.documentElement.classList.contains('x')"));
//
// Each test starts its own; the destructor ends Chromium and leaves no process behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/result.hpp"
#include "support/browser_page.hpp"
#include "support/chromium.hpp"
#include "support/test_server.hpp"

namespace lorvanel::e2e {

/// A built-in theme package from themes/.
std::filesystem::path builtin_theme(std::string_view file_name);

/// A package built and made into the apply payload, ready to inject.
struct PreparedTheme {
    core::ResolvedThemeMeta meta;
    std::string payload;
    /// The built theme, kept only when asked for.
    std::optional<core::BuiltTheme> theme;
};
/// Throws std::runtime_error when the package does not build.
PreparedTheme prepare_theme(const std::filesystem::path& package, bool keep_theme = false);

/// Closes every session that `early_scripts` holds, which ends their early scripts, and
/// empties it: the next run opens its pages afresh.
void close_registered_sessions(core::EarlyScriptRegistry& early_scripts);

struct FixturePage {
    /// The fixture's query, without "?": layout=…, view=…, delay=….
    std::string query;
};

class FakeHost {
  public:
    /// Starts Chromium with one tab per page and waits until every page has rendered its
    /// shell. Throws std::runtime_error on failure.
    explicit FakeHost(std::vector<FixturePage> pages = {FixturePage{}});
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    /// The proxy's port: the DevTools port the system under test is given.
    std::uint16_t port() const { return proxy_->port(); }
    const testing::Chromium& chromium() const { return chromium_; }

    std::size_t page_count() const { return pages_.size(); }
    /// Opens one more page, as a host window opened later, and waits until it has rendered
    /// its shell; its index. Throws std::runtime_error on failure.
    std::size_t open_page(FixturePage page = {});
    /// Page `index` as the proxy lists it: its app:// URL and real websocket URL.
    core::CdpTarget target(std::size_t index) const;
    /// "app://-/index.html" followed by "?" and the page's query when it has one.
    static std::string app_url(std::string_view query);

    /// The harness's own DevTools session with page `index`, for assertions.
    testing::BrowserPage& page(std::size_t index) { return *pages_.at(index).session; }

    /// Evaluates `script` in page `index`.
    Result<boost::json::value> evaluate(std::size_t index, std::string_view script);
    /// Evaluates a script that gives a boolean; false also when it fails.
    bool check(std::size_t index, std::string_view script);
    /// Polls `condition` until it gives true, for at most `limit`; the error tells the last
    /// value seen.
    Result<void> wait_for(std::size_t index, std::string_view condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// Reloads page `index` and waits until its new document has rendered the shell.
    Result<void> reload(std::size_t index);

    /// Registers, over the harness's session, an early script that runs before any other
    /// in each new document of page `index` and records every value assigned to
    /// `window.__LORVANEL_EARLY_GENERATION__` in `window.__harnessGenerations`.
    Result<void> record_early_generations(std::size_t index);

  private:
    struct Page {
        std::string id;
        std::string query;
        std::string ws_url;
        std::unique_ptr<testing::BrowserPage> session;
    };
    Page create_page(std::string query);
    void attach(std::size_t index);

    testing::Chromium chromium_;
    std::string fixture_url_;
    std::vector<Page> pages_;
    std::unique_ptr<testing::TestServer> proxy_;
};

}  // namespace lorvanel::e2e
