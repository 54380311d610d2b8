#pragma once
// The stand-in host's shell page (core/tests/fixtures/host-shell.html), which every browser
// test themes: where it is, and the conditions that say it has drawn itself.
//
//     auto page = t::BrowserPage::open(target);
//     (*page)->navigate(t::host_shell_fixture_url("view=settings"), t::kHostShellSettled);

#include <filesystem>
#include <string>
#include <string_view>

namespace lorvanel::testing {

/// The fixture's file in the source tree.
std::filesystem::path host_shell_fixture();

/// Its `file://` URL, with `query` (without the `?`) when one is given.
std::string host_shell_fixture_url(std::string_view query = {});

/// The page has rendered the host's shell (its sidebar and views).
inline constexpr std::string_view kHostShellRendered =
    "Boolean(window.fixture && window.fixture.rendered)";

/// The shell has rendered and the document has finished loading (images included), so what
/// the page draws can be measured.
inline constexpr std::string_view kHostShellSettled =
    "window.fixture !== undefined && fixture.rendered && document.readyState === 'complete'";

}  // namespace lorvanel::testing
