#pragma once
// Theme injection: the apply payload built from a theme, the runs that inject it into every
// host page and take it out again, and the record of the early scripts that re-apply it in
// a page's new documents.
//
//     EarlyScriptRegistry early_scripts;         // one per application (its AppState)
//     auto payload = build_apply_payload(theme);
//     const auto meta = resolve_theme_meta(theme);
//     auto report = co_await inject_theme(
//         {.port = port, .payload = *payload, .meta = meta, .early_scripts = early_scripts});
//     ...
//     auto removed = co_await remove_theme_from_targets(early_scripts, port, 120'000);
//
// A page's early script lives only as long as the DevTools session that registered it, so a
// themed page keeps that session open (in the registry) until the next run or a removal
// replaces it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/locked.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/result.hpp"

namespace lorvanel::core {

/// The theme as the page scripts see it.
struct ResolvedThemeMeta {
    std::string id;
    std::string displayName;
    std::string brandTitle;
    std::string brandSubtitle;
    std::string signature;
    std::string tagline;
    std::string projectPrefix;
    std::string projectLabel;
    std::string ribbon;
    std::uint32_t version = 0;
};

ResolvedThemeMeta resolve_theme_meta(const BuiltTheme& theme);

/// Compact JSON: {"id","displayName","version","copy":{the seven brand texts}} in that order.
Result<std::string> theme_meta_json(const ResolvedThemeMeta& meta);

/// The apply script filled with the codex target's CSS, the images as data URLs (a 1×1
/// PNG stands in as "hero" when the theme has none) and the theme meta, each at its
/// placeholder of the template and never read again: a sheet or brand text that names a
/// placeholder goes in as written.
Result<std::string> build_apply_payload(const BuiltTheme& theme);

/// A page's early script and the open session that registered it; the script runs in the
/// page's new documents only while that session stays open.
struct EarlyScript {
    std::string identifier;
    std::shared_ptr<CdpSession> session;
    /// The theme it applies, "{id}@{version}".
    std::string generation;
    /// The address of the document it was registered in (`PAGE_SCOPE_SCRIPT`); it themes
    /// only top-level documents at that address.
    std::string scope;
};

/// Page target id → its early script. The application keeps one (in its state) and hands it
/// to every run; the lock is held only for one look-up, replacement or take, never across a
/// wait. Code that fails (throws) while holding the lock breaks it for good: it then reads
/// as empty and keeps nothing.
class EarlyScriptRegistry {
  public:
    using Entries = std::map<std::string, EarlyScript, std::less<>>;

    EarlyScriptRegistry() = default;
    EarlyScriptRegistry(const EarlyScriptRegistry&) = delete;
    EarlyScriptRegistry& operator=(const EarlyScriptRegistry&) = delete;

    std::optional<EarlyScript> look_up(std::string_view target_id) const;

    /// Holds `entries` from now on. Returns the entries that left, whose sessions nothing
    /// else holds any more: the caller closes them (outside the lock). A broken registry
    /// stores nothing and hands `entries` back as well.
    Entries replace(Entries entries);

    /// Holds `script` for `target_id` from now on. Returns the entry it replaced; a broken
    /// registry stores nothing and hands `script` back. The caller closes what comes back
    /// unless it still uses that session.
    std::optional<EarlyScript> put(const std::string& target_id, EarlyScript script);

    /// The entries held, leaving the registry empty.
    Entries take();

    /// The entry of `target_id`, which leaves the registry.
    std::optional<EarlyScript> take(std::string_view target_id);

    /// A copy of the entries held.
    Entries entries() const;

  private:
    Locked<Entries> entries_{Entries{}};
};

/// One injection run. `payload`, `meta` and `early_scripts` are borrowed until the run ends.
struct InjectRequest {
    /// Listing budget and every session's time limit; the probe window is this clamped
    /// to 2 to 8 seconds.
    std::uint64_t timeout_ms = 120'000;
    std::uint16_t port = 0;
    /// The filled apply script (`build_apply_payload`).
    std::string_view payload;
    const ResolvedThemeMeta& meta;
    /// Where the pages' early scripts are recorded, and found again.
    EarlyScriptRegistry& early_scripts;
};

/// What a successful run did, page by page in target order.
struct InjectReport {
    std::string mode = "once";
    std::uint16_t port = 0;
    std::string themeId;
    std::vector<TargetReport> targets;
};

/// Injects the payload into every app:// page target, one page after the other: probe,
/// replace the page's early script, evaluate, verify up to 8 times. Every listed page gets
/// a report; a page that could not be opened, failed to evaluate or failed verification
/// fails the run with "theme apply failed: {reports as JSON}". At the end the registry
/// holds exactly this run's registrations.
boost::asio::awaitable<Result<InjectReport>> inject_theme(const InjectRequest& request);

/// Empties the registry, then in every app:// page target removes the early script
/// registered there and runs the remove script. Fails with "restore completed with
/// failures: {reports as JSON}" when a page could not be opened or cleaned. The listing
/// ends early when `give_up` says so; when it fails, the registry is emptied and its
/// sessions closed all the same (their early scripts end) before its error is answered.
boost::asio::awaitable<Result<void>> remove_theme_from_targets(EarlyScriptRegistry& early_scripts,
                                                               std::uint16_t port,
                                                               std::uint64_t timeout_ms,
                                                               ListingGiveUp give_up = {});

/// True when a document's address (`PAGE_SCOPE_SCRIPT`'s value) is one of the host's own
/// pages: an app: page, or a file: page (a local document). Web pages, the about: documents
/// of frames and data: or blob: documents never are.
bool is_host_page_scope(std::string_view scope);

/// How one page stands against a theme.
struct PageThemeCheck {
    /// The verify script passed for the theme.
    bool carried = false;
    /// The registry holds the theme's early script for the page, with its session open: the
    /// page's next document gets the theme too.
    bool early_script = false;
    /// The page shows one of the host's pages, and the address its early script (if any)
    /// was registered for. When false the page was not verified: it gets nothing.
    bool host_page = true;
    /// The page's address (`PAGE_SCOPE_SCRIPT`).
    std::string scope;
};

/// Reads the page's address, then (on a host page) runs the verify script for `meta` in the
/// page, through its early script's session while that is open, else through a session of
/// its own that it closes again.
boost::asio::awaitable<Result<PageThemeCheck>> check_page_theme(
    const EarlyScriptRegistry& early_scripts, const CdpTarget& target,
    const ResolvedThemeMeta& meta, std::uint64_t timeout_ms);

/// Removes the page's registered early script, if any, through its session, and ends that
/// session; the other pages' entries are left alone. True when there was one.
boost::asio::awaitable<bool> drop_early_script(EarlyScriptRegistry& early_scripts,
                                               const CdpTarget& target);

/// Removes every registered early script through its session and ends the sessions,
/// leaving the registry empty; how many there were.
boost::asio::awaitable<std::size_t> drop_early_scripts(EarlyScriptRegistry& early_scripts);

/// Registers the request's early script in a page that carries the theme already, without
/// evaluating the payload there; the page's entry in the registry is replaced (its former
/// script removed) and the others are left alone. Fails without registering anything when
/// the page does not show a host page (`is_host_page_scope`).
boost::asio::awaitable<Result<void>> add_early_script_to_page(const CdpTarget& target,
                                                              const InjectRequest& request);

/// Injects into one page as `inject_theme` does (probe, early script, evaluate, verify) and
/// puts its early script into the registry in place of the page's former one, leaving the
/// other pages' entries alone. Fails with "theme apply failed: {the page's report}".
boost::asio::awaitable<Result<TargetReport>> inject_page_theme(const CdpTarget& target,
                                                               const InjectRequest& request);

}  // namespace lorvanel::core
