#pragma once
// A small W3C WebDriver client for window tests: starts WebKitWebDriver on a free loopback
// port, opens a session that starts the application itself, and runs script in its page.
//
//     WebDriver driver({.binary = app, .args = {"--automation"}, .env = env});
//     auto title = driver.execute("return document.title");
//     driver.screenshot_to(dir / "library.png");
//
// The driver ends the application when the session is deleted; the destructor deletes the
// session, then ends the driver by its pid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace lorvanel::e2e {

struct WebDriverOptions {
    std::filesystem::path binary;
    std::vector<std::string> args;
    /// The whole environment of the driver, and so of the application ("NAME=value").
    std::vector<std::string> env;
    /// Where the driver's own output goes.
    std::filesystem::path log_file;
};

class WebDriver {
  public:
    /// Starts the driver and a session; throws std::runtime_error when either fails.
    explicit WebDriver(WebDriverOptions options);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    /// Runs `body` as a function body with `args` as `arguments`; its returned value, or
    /// throws with the driver's error text.
    boost::json::value execute(const std::string& body, boost::json::array args = {});
    /// The same for a body that calls `arguments[arguments.length - 1]` with its result.
    boost::json::value execute_async(const std::string& body, boost::json::array args = {});
    /// Polls `condition` (an expression) until it is true, for at most `limit` stretched by
    /// the machine's load; false when it never was. Script errors count as false.
    bool wait_for(const std::string& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// The window's content as PNG bytes.
    std::string screenshot();
    void screenshot_to(const std::filesystem::path& file);
    /// The first element that the CSS `selector` finds: clicked, or given `text` as its
    /// value with the input events a user's typing sends. Throw when there is none.
    void click(const std::string& selector);
    void type(const std::string& selector, const std::string& text);
    /// The driver's element send keys: a file input takes a path. Throws with the driver's
    /// error text.
    void send_keys(const std::string& selector, const std::string& text);

    /// Deletes the session (the driver then ends the application). Idempotent.
    void end_session();

  private:
    std::string element(const std::string& selector);
    boost::json::value call(const std::string& method, const std::string& path,
                            const boost::json::value& body);

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string session_;
};

}  // namespace lorvanel::e2e
