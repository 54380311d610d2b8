// Injection and removal runs over every host page, one page after the other.

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include <boost/json/object.hpp>

#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/page_scripts.hpp"
#include "lorvanel/core/runtime.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core {

bool is_host_page_scope(std::string_view scope) {
    // The host's pages are app: documents; a file: page is a local document (the stand-in
    // host's pages are files), never a web site.
    return scope.starts_with("app: ") || scope.starts_with("file: ");
}

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

// What the engine reads of the page scripts' results.
struct ProbeResult {
    json::Loose<bool> compatible;
};

struct VerifyResult {
    json::Loose<bool> pass;
    json::Loose<bool> installed;
    json::Loose<bool> stylePresent;
};

}  // namespace

template <>
struct json::Describe<ProbeResult> {
    static constexpr std::string_view name = "ProbeResult";
    static constexpr bool array_form = false;
    static constexpr auto members = std::tuple{field("compatible", &ProbeResult::compatible)};
};

template <>
struct json::Describe<VerifyResult> {
    static constexpr std::string_view name = "VerifyResult";
    static constexpr bool array_form = false;
    static constexpr auto members =
        std::tuple{field("pass", &VerifyResult::pass), field("installed", &VerifyResult::installed),
                   field("stylePresent", &VerifyResult::stylePresent)};
};

namespace {

constexpr std::string_view kLogTarget = "lorvanel_core::inject";
constexpr auto kProbePause = 300ms;
constexpr auto kFirstVerifyPause = 400ms;
constexpr auto kVerifyPause = 350ms;
constexpr int kVerifyAttempts = 8;
constexpr std::uint64_t kMinProbeWindowMs = 2'000;
constexpr std::uint64_t kMaxProbeWindowMs = 8'000;

using Session = std::shared_ptr<CdpSession>;

bj::value failed_result(std::string error) {
    return bj::object{{"error", std::move(error)}, {"pass", false}};
}

/// True when `flag` of the record read from a page script's result is the boolean true; a
/// result that is no object, or a flag of another kind, counts as false.
template <class Record>
bool is_set(const bj::value& result, json::Loose<bool> Record::*flag) {
    const auto read = json::decode_value<Record>(result);
    return read && ((*read).*flag).value.value_or(false);
}

TargetReport report_for(const CdpTarget& target, bj::value result) {
    return TargetReport{target.id, target.title, target.url, std::move(result)};
}

std::string reports_json(const std::vector<TargetReport>& reports) {
    try {
        return write_target_reports(reports);
    } catch (...) {
        return {};
    }
}

asio::awaitable<void> close_sessions(EarlyScriptRegistry::Entries entries) {
    for (auto& [id, script] : entries) {
        if (script.session) co_await close_cdp_session(*script.session);
    }
}

/// True when the page's registered session is still open. Only through that session can its
/// early script be removed: a script whose session has ended has ended with it, and a new
/// session does not know its identifier.
bool reusable(const std::optional<EarlyScript>& registered) {
    return registered && registered->session && !registered->session->is_closed();
}

/// The page's registered session while it is open, else a new one.
asio::awaitable<Result<Session>> session_for(const CdpTarget& target,
                                             const std::optional<EarlyScript>& registered,
                                             std::uint64_t timeout_ms) {
    if (reusable(registered)) co_return registered->session;
    auto connecting = connect_cdp_session(target, timeout_ms);
    co_return co_await std::move(connecting);
}

/// Evaluates the probe until the page shows a compatible shell, an evaluation fails or the
/// window ends; logs the outcome, which never stops the injection.
asio::awaitable<void> probe_page(CdpSession& session, const CdpTarget& target,
                                 std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    bj::value last = nullptr;
    std::optional<std::string> error;
    bool compatible = false;
    while (std::chrono::steady_clock::now() < deadline) {
        auto evaluating = evaluate_expression(session, PROBE_SCRIPT);
        auto result = co_await std::move(evaluating);
        if (!result) {
            error = std::move(result.error());
            break;
        }
        if (is_set(*result, &ProbeResult::compatible)) {
            last = std::move(*result);
            compatible = true;
            break;
        }
        last = std::move(*result);
        co_await sleep_for(kProbePause);
    }
    if (error) {
        log::warn(kLogTarget, "Codex probe error on " + target.id + ": " + *error);
    } else if (compatible) {
        log::info(kLogTarget,
                  "Codex probe ok on " + target.id + " (" + json::write_sorted(last) + ")");
    } else {
        log::warn(kLogTarget, "Codex probe incomplete on " + target.id +
                                  " (injecting anyway): " + json::write_sorted(last));
    }
}

/// The last verify result, and whether it passed.
struct Verification {
    bj::value last = nullptr;
    bool verified = false;
};

asio::awaitable<Verification> verify_page(CdpSession& session, std::string_view verify_script) {
    Verification outcome;
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        co_await sleep_for(attempt == 0 ? kFirstVerifyPause : kVerifyPause);
        auto evaluating = evaluate_expression(session, verify_script);
        auto result = co_await std::move(evaluating);
        if (!result) {
            outcome.last = failed_result("verify: " + result.error());
            continue;
        }
        outcome.last = std::move(*result);
        if (is_set(outcome.last, &VerifyResult::pass)) {
            outcome.verified = true;
            break;
        }
    }
    co_return outcome;
}

/// What one run shares between its pages: built once, not once per page. The early script
/// wraps the payload: it is sent from its parts (`early_parts`), so that the payload is not
/// held a second time while the pages are injected.
struct RunScripts {
    /// The theme the early script applies, "{id}@{version}".
    std::string generation;
    std::string generation_json;
    std::string verify;
};

std::string generation_of(const ResolvedThemeMeta& meta) {
    return meta.id + "@" + std::to_string(meta.version);
}

std::string verify_script_for(const ResolvedThemeMeta& meta) {
    auto expected = theme_meta_json(meta);
    const std::string expected_json = expected ? std::move(*expected) : std::string("null");
    return fill_script_slots(VERIFY_TEMPLATE, {expected_json});
}

std::vector<std::string_view> early_parts(const RunScripts& scripts, std::string_view scope_json,
                                          const InjectRequest& request) {
    return script_slot_parts(
        EARLY_TEMPLATE, {scripts.generation_json, scope_json, PAGE_SCOPE_SCRIPT, request.payload});
}

RunScripts run_scripts(const InjectRequest& request) {
    std::string generation = generation_of(request.meta);
    std::string generation_json = json::write_string(generation);
    return RunScripts{
        .generation = std::move(generation),
        .generation_json = std::move(generation_json),
        .verify = verify_script_for(request.meta),
    };
}

/// The document's address as the early script compares it (`PAGE_SCOPE_SCRIPT`).
asio::awaitable<Result<std::string>> read_page_scope(CdpSession& session) {
    auto evaluating = evaluate_expression(session, PAGE_SCOPE_SCRIPT);
    auto scope = co_await std::move(evaluating);
    if (!scope) co_return fail("page address: " + scope.error());
    if (!scope->is_string()) co_return fail("page address: " + json::write_sorted(*scope));
    co_return std::string(scope->get_string());
}

/// The page's address once it shows a host page, read again while `window` lasts: a window
/// that the host just opened shows a blank document first. The last address read when it
/// never does.
asio::awaitable<Result<std::string>> await_host_page_scope(CdpSession& session,
                                                           std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto reading = read_page_scope(session);
        auto scope = co_await std::move(reading);
        if (!scope || is_host_page_scope(*scope) || std::chrono::steady_clock::now() >= deadline) {
            co_return scope;
        }
        co_await sleep_for(kProbePause);
    }
}

/// Removes the page's former early script (through its own session, the only one that
/// can) and registers one for the document at `scope` through `session`; the registration
/// when one was made.
asio::awaitable<std::optional<EarlyScript>> replace_early_script(
    const Session& session, const CdpTarget& target, const std::optional<EarlyScript>& previous,
    const std::string& scope, const RunScripts& scripts, const InjectRequest& request) {
    if (previous) {
        auto removing = remove_early_script(*session, previous->identifier);
        auto removed = co_await std::move(removing);
        if (!removed) {
            log::debug(kLogTarget,
                       "remove old early script on " + target.id + ": " + removed.error());
        }
    }
    const std::string scope_json = json::write_string(scope);
    const auto early = early_parts(scripts, scope_json, request);
    auto registering = add_early_script(*session, early);
    auto registration = co_await std::move(registering);
    if (!registration) {
        log::warn(kLogTarget,
                  "early inject register failed on " + target.id + ": " + registration.error());
    } else if (*registration) {
        log::info(kLogTarget,
                  "registered early inject script on " + target.id + " id=" + **registration);
        co_return EarlyScript{std::move(**registration), session, scripts.generation, scope};
    } else {
        log::warn(kLogTarget, "early inject on " + target.id + " returned no identifier");
    }
    co_return std::nullopt;
}

struct PageOutcome {
    bj::value result;
    bool failed = false;
    /// Set when this page's early script was registered: its session stays open with it.
    std::optional<EarlyScript> registered;
};

asio::awaitable<PageOutcome> inject_page(const CdpTarget& target, const InjectRequest& request,
                                         const RunScripts& scripts,
                                         std::chrono::milliseconds probe_window) {
    auto previous = request.early_scripts.look_up(target.id);
    if (!reusable(previous)) previous.reset();
    auto opening = session_for(target, previous, request.timeout_ms);
    auto opened = co_await std::move(opening);
    if (!opened) {
        log::error(kLogTarget, "CDP open failed on " + target.id + ": " + opened.error());
        co_return PageOutcome{failed_result(opened.error()), true, std::nullopt};
    }
    Session session = std::move(*opened);

    // The listing names what the page was; what it shows now may be a web page it went to,
    // or the blank document of a window that is still loading the host's page.
    auto reading = await_host_page_scope(*session, probe_window);
    auto scope = co_await std::move(reading);
    if (!scope || !is_host_page_scope(*scope)) {
        if (!previous) co_await close_cdp_session(*session);
        if (!scope) {
            log::error(kLogTarget, "inject failed on " + target.id + ": " + scope.error());
            co_return PageOutcome{failed_result(scope.error()), true, std::nullopt};
        }
        log::info(kLogTarget, "inject skipped on " + target.id + ": not a host page (" +
                                  text::quoted(*scope) + ")");
        co_return PageOutcome{bj::object{{"skipped", "not a host page"}, {"address", *scope}},
                              false, std::nullopt};
    }

    auto probing = probe_page(*session, target, probe_window);
    co_await std::move(probing);

    PageOutcome outcome;
    auto replacing = replace_early_script(session, target, previous, *scope, scripts, request);
    outcome.registered = co_await std::move(replacing);

    // A session that registered the early script stays open: closing it would end the
    // script.
    const bool keep_session = outcome.registered.has_value();

    auto evaluating = evaluate_expression(*session, request.payload);
    auto evaluated = co_await std::move(evaluating);
    if (!evaluated) {
        log::error(kLogTarget, "inject evaluate failed on " + target.id + ": " + evaluated.error());
        if (!keep_session) co_await close_cdp_session(*session);
        outcome.result = failed_result("inject: " + evaluated.error());
        outcome.failed = true;
        co_return outcome;
    }
    log::info(kLogTarget, "inject evaluate ok on " + target.id);

    auto verifying = verify_page(*session, scripts.verify);
    auto verification = co_await std::move(verifying);
    if (!keep_session) co_await close_cdp_session(*session);

    auto& last = verification.last;
    if (verification.verified) {
        log::info(kLogTarget, "theme inject verified on " + target.id);
    } else if (is_set(last, &VerifyResult::installed) ||
               is_set(last, &VerifyResult::stylePresent)) {
        log::warn(kLogTarget,
                  "theme inject on " + target.id +
                      " soft-pass (skin present, verify incomplete): " + json::write_sorted(last));
        auto& object = last.as_object();
        object["pass"] = true;
        object["softPass"] = true;
    } else {
        log::error(kLogTarget,
                   "theme inject hard-fail on " + target.id + ": " + json::write_sorted(last));
        outcome.failed = true;
    }
    outcome.result = std::move(last);
    co_return outcome;
}

}  // namespace

asio::awaitable<Result<InjectReport>> inject_theme(const InjectRequest& request) {
    auto listing = list_page_targets(request.port, request.timeout_ms);
    auto targets = co_await std::move(listing);
    if (!targets) co_return fail(std::move(targets.error()));
    if (targets->empty()) co_return fail(std::string("no Codex page targets found"));

    log::info(kLogTarget, "CDP inject: " + std::to_string(targets->size()) +
                              " app:// target(s) on port " + std::to_string(request.port) +
                              ", payload " + std::to_string(request.payload.size()) +
                              " bytes, theme=" + request.meta.id);

    const RunScripts scripts = run_scripts(request);
    const auto probe_window = std::chrono::milliseconds(
        std::clamp(request.timeout_ms, kMinProbeWindowMs, kMaxProbeWindowMs));

    EarlyScriptRegistry::Entries registered;
    std::vector<TargetReport> reports;
    bool failed = false;
    for (const auto& target : *targets) {
        auto injecting = inject_page(target, request, scripts, probe_window);
        auto outcome = co_await std::move(injecting);
        if (outcome.registered)
            registered.insert_or_assign(target.id, std::move(*outcome.registered));
        failed = failed || outcome.failed;
        reports.push_back(report_for(target, std::move(outcome.result)));
    }

    auto left = request.early_scripts.replace(std::move(registered));
    co_await close_sessions(std::move(left));

    if (reports.empty()) co_return fail(std::string("no Codex page targets found"));
    if (failed) co_return fail("theme apply failed: " + reports_json(reports));
    co_return InjectReport{
        .mode = "once",
        .port = request.port,
        .themeId = request.meta.id,
        .targets = std::move(reports),
    };
}

asio::awaitable<Result<void>> remove_theme_from_targets(EarlyScriptRegistry& early_scripts,
                                                        std::uint16_t port,
                                                        std::uint64_t timeout_ms,
                                                        ListingGiveUp give_up) {
    auto listing = list_page_targets(port, timeout_ms, give_up);
    auto targets = co_await std::move(listing);
    auto registered = early_scripts.take();
    if (!targets) {
        // The theme goes all the same: the early scripts end with their sessions, in pages
        // that can no longer be reached too, and no dead session is kept.
        co_await close_sessions(std::move(registered));
        co_return fail(std::move(targets.error()));
    }

    // Pages that are not listed any more lose their scripts with their sessions.
    EarlyScriptRegistry::Entries listed;
    for (const auto& target : *targets) {
        if (auto entry = registered.extract(target.id)) listed.insert(std::move(entry));
    }
    co_await close_sessions(std::move(registered));

    std::vector<TargetReport> reports;
    bool failed = false;
    for (const auto& target : *targets) {
        std::optional<EarlyScript> previous;
        if (auto entry = listed.find(target.id); entry != listed.end()) previous = entry->second;
        if (!reusable(previous)) previous.reset();

        auto opening = session_for(target, previous, timeout_ms);
        auto opened = co_await std::move(opening);
        if (!opened) {
            failed = true;
            reports.push_back(report_for(target, failed_result(opened.error())));
            continue;
        }
        Session session = std::move(*opened);

        if (previous) {
            auto removing = remove_early_script(*session, previous->identifier);
            auto removed = co_await std::move(removing);
            if (!removed) {
                log::debug(kLogTarget,
                           "remove early script on restore " + target.id + ": " + removed.error());
            }
        }
        auto evaluating = evaluate_expression(*session, REMOVE_SCRIPT);
        auto evaluated = co_await std::move(evaluating);
        co_await close_cdp_session(*session);
        if (!evaluated) {
            failed = true;
            reports.push_back(report_for(target, failed_result(evaluated.error())));
            continue;
        }
        if (evaluated->is_bool() && !evaluated->get_bool()) failed = true;
        reports.push_back(report_for(target, std::move(*evaluated)));
    }

    if (reports.empty()) co_return fail(std::string("no Codex page targets found"));
    if (failed) co_return fail("restore completed with failures: " + reports_json(reports));
    co_return Result<void>{};
}

asio::awaitable<Result<PageThemeCheck>> check_page_theme(const EarlyScriptRegistry& early_scripts,
                                                         const CdpTarget& target,
                                                         const ResolvedThemeMeta& meta,
                                                         std::uint64_t timeout_ms) {
    auto registered = early_scripts.look_up(target.id);
    if (!reusable(registered)) registered.reset();
    auto opening = session_for(target, registered, timeout_ms);
    auto opened = co_await std::move(opening);
    if (!opened) co_return fail(std::move(opened.error()));
    Session session = std::move(*opened);

    auto reading = read_page_scope(*session);
    auto scope = co_await std::move(reading);
    if (!scope) {
        if (!registered) co_await close_cdp_session(*session);
        co_return fail(std::move(scope.error()));
    }
    // A page whose early script was registered for another address has left the host's
    // pages since, even when it is one of ours by its scheme.
    if (!is_host_page_scope(*scope) || (registered && registered->scope != *scope)) {
        if (!registered) co_await close_cdp_session(*session);
        co_return PageThemeCheck{.host_page = false, .scope = std::move(*scope)};
    }

    const std::string verify = verify_script_for(meta);
    auto evaluating = evaluate_expression(*session, verify);
    auto result = co_await std::move(evaluating);
    if (!registered) co_await close_cdp_session(*session);
    if (!result) co_return fail("verify: " + result.error());
    co_return PageThemeCheck{
        .carried = is_set(*result, &VerifyResult::pass),
        .early_script = registered && registered->generation == generation_of(meta),
        .scope = std::move(*scope),
    };
}

namespace {

/// Removes `script` through its session while that is open, then ends the session.
asio::awaitable<void> end_early_script(const std::string& target_id, const EarlyScript& script) {
    if (script.session && !script.session->is_closed()) {
        auto removing = remove_early_script(*script.session, script.identifier);
        auto removed = co_await std::move(removing);
        if (!removed) {
            log::debug(kLogTarget, "remove early script on " + target_id + ": " + removed.error());
        }
    }
    if (script.session) co_await close_cdp_session(*script.session);
}

}  // namespace

asio::awaitable<bool> drop_early_script(EarlyScriptRegistry& early_scripts,
                                        const CdpTarget& target) {
    auto dropped = early_scripts.take(target.id);
    if (!dropped) co_return false;
    co_await end_early_script(target.id, *dropped);
    co_return true;
}

asio::awaitable<std::size_t> drop_early_scripts(EarlyScriptRegistry& early_scripts) {
    const auto dropped = early_scripts.take();
    for (const auto& [target_id, script] : dropped) co_await end_early_script(target_id, script);
    co_return dropped.size();
}

namespace {

/// Puts a page's new registration into the registry and ends the session of the one it
/// replaces, unless the page still uses that session.
asio::awaitable<void> keep_registration(EarlyScriptRegistry& early_scripts,
                                        const std::string& target_id, EarlyScript script) {
    const Session kept = script.session;
    auto replaced = early_scripts.put(target_id, std::move(script));
    if (replaced && replaced->session && replaced->session != kept) {
        co_await close_cdp_session(*replaced->session);
    }
}

}  // namespace

asio::awaitable<Result<void>> add_early_script_to_page(const CdpTarget& target,
                                                       const InjectRequest& request) {
    auto previous = request.early_scripts.look_up(target.id);
    if (!reusable(previous)) previous.reset();
    auto opening = session_for(target, previous, request.timeout_ms);
    auto opened = co_await std::move(opening);
    if (!opened) co_return fail(std::move(opened.error()));
    Session session = std::move(*opened);

    auto reading = read_page_scope(*session);
    auto scope = co_await std::move(reading);
    if (!scope || !is_host_page_scope(*scope)) {
        if (!previous) co_await close_cdp_session(*session);
        if (!scope) co_return fail(std::move(scope.error()));
        co_return fail("not a host page (" + text::quoted(*scope) + "): " + target.id);
    }

    const RunScripts scripts = run_scripts(request);
    auto replacing = replace_early_script(session, target, previous, *scope, scripts, request);
    auto registered = co_await std::move(replacing);
    if (!registered) {
        co_await close_cdp_session(*session);
        co_return fail("early inject script not registered on " + target.id);
    }
    co_await keep_registration(request.early_scripts, target.id, std::move(*registered));
    co_return Result<void>{};
}

asio::awaitable<Result<TargetReport>> inject_page_theme(const CdpTarget& target,
                                                        const InjectRequest& request) {
    const RunScripts scripts = run_scripts(request);
    const auto probe_window = std::chrono::milliseconds(
        std::clamp(request.timeout_ms, kMinProbeWindowMs, kMaxProbeWindowMs));
    auto injecting = inject_page(target, request, scripts, probe_window);
    auto outcome = co_await std::move(injecting);
    if (outcome.registered) {
        co_await keep_registration(request.early_scripts, target.id,
                                   std::move(*outcome.registered));
    }
    TargetReport report = report_for(target, std::move(outcome.result));
    if (outcome.failed) co_return fail("theme apply failed: " + reports_json({report}));
    co_return report;
}

}  // namespace lorvanel::core
