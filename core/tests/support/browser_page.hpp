#pragma once
// One page of a real browser driven over the project's own DevTools client from plain test
// code: evaluation, waiting for a condition, navigation and early scripts.
//
//     t::Chromium chromium;
//     auto page = t::BrowserPage::open(chromium.first_page());
//     auto title = (*page)->evaluate("document.title");

#include <chrono>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::testing {

/// One DevTools session to one page, used synchronously. The session closes when dropped
/// (and takes the early scripts it registered with it).
class BrowserPage {
  public:
    static Result<std::unique_ptr<BrowserPage>> open(const core::CdpTarget& target);
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    /// The script's completion value, or the client's error text.
    Result<boost::json::value> evaluate(std::string expression);
    Result<boost::json::value> request(std::string method, boost::json::object params = {});

    /// Evaluates `condition` until it is `true`; an evaluation that fails (a document coming
    /// or going) counts as not yet. Fails with the last value seen once `deadline`, stretched
    /// by the machine's load (`patience`), has passed.
    Result<void> wait_until(std::string condition,
                            std::chrono::milliseconds deadline = std::chrono::seconds(20));

    /// Opens `url` in this page and waits until `ready` holds in the new document.
    Result<void> navigate(const std::string& url, std::string ready = "true");
    /// Reloads the page and waits until `ready` holds in the new document.
    Result<void> reload(std::string ready = "true");

    /// Registers a script to run in every new document of this page; its identifier.
    Result<std::string> add_early_script(std::string source);
    Result<void> remove_early_script(std::string identifier);

  private:
    explicit BrowserPage(std::shared_ptr<core::CdpSession> session)
        : session_(std::move(session)) {}
    Result<void> mark_document();
    Result<void> await_new_document(std::string ready);

    std::shared_ptr<core::CdpSession> session_;
};

}  // namespace lorvanel::testing
