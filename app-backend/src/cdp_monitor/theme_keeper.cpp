/*
 * Keeps the applied theme on the host's pages between commands. `ThemeKeeper` forwards to a shared
 * `Impl` that remembers things across runs: the last theme it read, a back-off for reading the
 * theme and one per page, and when each page was first seen bare with its early script registered.
 * A run takes the keeper's turn without waiting and reads the applied id. When no theme is
 * applied, it drops every early script. Otherwise it skips pages that are still backing off, loads
 * the theme's metadata off the event loop (or reuses it), then checks each page and acts on
 * `keep_step`. The payload is built at most once per run.
 */
#include "lorvanel/app/theme_keeper.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "cdp_monitor/keep_step.hpp"
#include "lorvanel/app/app_handle.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/theme_catalog.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::app {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- keeper ----

namespace {

constexpr std::string_view kLogTarget = "lorvanel_app_lib::cdp_monitor";
// Each DevTools request of a keeping run; the probe window of an injection is this clamped
// to 8 s, as in Apply.
constexpr std::uint64_t kPageTimeoutMs = 30'000;
// A page that failed waits before the next try, twice as long after each further failure.
constexpr auto kFirstBackOff = 10s;
// Waits run 10 s, 20 s, 40 s and so on after each further failure, and stop at five minutes.
constexpr auto kLongestBackOff = 5min;

/// The file as it was when the theme was read: a new install or an edit changes it.
struct FileStamp {
    std::uintmax_t size = 0;
    fs::file_time_type written{};
    // A theme counts as unchanged only while both its size and its write time match.
    bool operator==(const FileStamp&) const = default;
};

// Any error, such as a deleted package, gives no stamp; that never equals a stored stamp, so the
// theme is read again.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{size, written};
}

/// What a keeping run needs of the recorded theme; the payload is built only when a page
/// lacks the theme, and dropped after the run.
struct KnownTheme {
    std::string id;
    fs::path package;
    FileStamp stamp;
    core::ResolvedThemeMeta meta;
};

struct BackOff {
    int failures = 0;
    Clock::time_point next_try{};
};

std::chrono::seconds back_off_after(int failures) {
    auto wait = kFirstBackOff;
    // Doubling stops once the cap is reached, so a long run of failures cannot overflow. E.g. six
    // failures: 10→20→40→80→160→320, clamped to 300 s.
    for (int i = 1; i < failures && wait < kLongestBackOff; ++i) wait *= 2;
    return std::min<std::chrono::seconds>(wait, kLongestBackOff);
}

/// The library's package for `id`, as Apply finds it.
Result<fs::path> library_package(const AppHandle& app, const std::string& id) {
    const auto themes = list_local_themes(app);
    auto found = std::ranges::find(themes, id, &ThemeMetadata::id);
    // A record without a location counts as absent, like a missing id.
    if (found == themes.end() || found->location.empty()) {
        return fail("theme `" + id + "` is not in the library");
    }
    return fs::path(found->location);
}

Result<KnownTheme> read_theme(const AppHandle& app, const std::string& id) {
    auto package = library_package(app, id);
    if (!package) return fail(std::move(package.error()));
    // The stamp is taken before the build, so an edit made during the build leaves a stale stamp
    // and the theme is read again next time.
    const auto stamp = stamp_of(*package);
    if (!stamp) return fail("theme package is gone: " + package->string());
    auto built = core::build_theme(*package);
    if (!built) return fail(std::move(built.error()));
    return KnownTheme{id, std::move(*package), *stamp, core::resolve_theme_meta(*built)};
}

// The full payload is built again from the package; only the metadata is cached.
Result<std::string> read_payload(const fs::path& package) {
    auto built = core::build_theme(package);
    if (!built) return fail(std::move(built.error()));
    return core::build_apply_payload(*built);
}

}  // namespace

struct ThemeKeeper::Impl {
    explicit Impl(std::shared_ptr<AppHandle> handle) : app(std::move(handle)) {}

    asio::awaitable<void> run(std::uint16_t port, std::vector<core::CdpTarget> pages);

    // What the runs remember; only one run goes at a time (it holds the keeper's turn).
    std::shared_ptr<AppHandle> app;
    // The cached theme, reused while its id and file stamp stay the same.
    std::optional<KnownTheme> theme;
    BackOff theme_back_off;
    // Keyed by target id; `std::less<>` allows lookups without building a key string.
    std::map<std::string, BackOff, std::less<>> page_back_off;
    // The first moment a page was seen bare with its early script registered; it feeds the grace
    // period of `keep_step`.
    std::map<std::string, Clock::time_point, std::less<>> bare_since;

  private:
    asio::awaitable<Result<KnownTheme>> known_theme(const std::string& id);
    void failed(BackOff& back_off, const std::string& what, const std::string& error);
};

asio::awaitable<Result<KnownTheme>> ThemeKeeper::Impl::known_theme(const std::string& id) {
    // A cache hit needs the same id and an unchanged file; a different applied id or an edited
    // package falls through to a fresh read.
    if (theme && theme->id == id && stamp_of(theme->package) == theme->stamp) co_return *theme;
    auto app_handle = app;
    // The read lists directories and builds the package, so it runs on the blocking pool. The
    // handle and id are copied into the lambda because it runs outside this frame.
    auto reading = core::run_blocking([app_handle, id] { return read_theme(*app_handle, id); });
    auto read = co_await std::move(reading);
    // On failure the previous cache entry is left as it was.
    if (!read) co_return fail(std::move(read.error()));
    theme = *read;
    co_return std::move(*read);
}

void ThemeKeeper::Impl::failed(BackOff& back_off, const std::string& what,
                               const std::string& error) {
    // The counter only grows until a success replaces the record, so each further failure doubles
    // the wait.
    ++back_off.failures;
    const auto wait = back_off_after(back_off.failures);
    back_off.next_try = Clock::now() + wait;
    log::warn(kLogTarget,
              what + " failed: " + error + "; next try in " + std::to_string(wait.count()) + " s");
}

asio::awaitable<void> ThemeKeeper::Impl::run(std::uint16_t port,
                                             std::vector<core::CdpTarget> pages) {
    const auto state = app->state();
    if (!state || !state->theme_changes) co_return;
    auto turn = state->theme_changes->try_keeping();
    // The turn is refused while a command holds or waits for one, and this run is then skipped;
    // the next probe tries again. The guard is held until the run ends.
    if (!turn) co_return;

    // Read afresh inside the turn: a Restore that finished has cleared it.
    const auto applied = current_applied_theme(*state);
    // With nothing applied, everything remembered is forgotten, and every early script goes, not
    // only those this keeper added.
    if (!applied) {
        theme.reset();
        page_back_off.clear();
        bare_since.clear();
        // Nothing of a restored theme may come back on a reload, whoever registered it.
        auto dropping = core::drop_early_scripts(*state->early_scripts);
        if (const auto dropped = co_await std::move(dropping)) {
            log::info(kLogTarget,
                      std::to_string(dropped) + " early script(s) removed: no theme is applied");
        }
        co_return;
    }
    const std::string& id = *applied;

    // Pages that left the listing take their waits with them.
    std::set<std::string, std::less<>> listed;
    for (const auto& page : pages) listed.insert(page.id);
    // Back-offs and bare times of pages that left the listing are dropped, so the maps hold only
    // listed ids.
    std::erase_if(page_back_off, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(bare_since, [&](const auto& entry) { return !listed.contains(entry.first); });

    const auto now = Clock::now();
    // Pages still backing off are left out of this run.
    std::erase_if(pages, [&](const core::CdpTarget& page) {
        auto found = page_back_off.find(page.id);
        return found != page_back_off.end() && found->second.next_try > now;
    });
    // A theme that failed to read blocks all pages until its back-off has passed.
    if (pages.empty() || theme_back_off.next_try > now) co_return;

    auto knowing = known_theme(id);
    auto known = co_await std::move(knowing);
    if (!known) {
        failed(theme_back_off, "keeping theme `" + id + "`", known.error());
        co_return;
    }
    // A successful read clears the theme's failure count.
    theme_back_off = {};

    std::optional<std::string> payload;
    for (const auto& page : pages) {
        // A command waits for one page at most; the next probe's run goes on after it.
        if (state->theme_changes->commands_waiting() > 0) co_return;
        const std::string what = "keeping theme `" + id + "` on " + page.id;
        auto checking =
            core::check_page_theme(*state->early_scripts, page, known->meta, kPageTimeoutMs);
        auto check = co_await std::move(checking);
        if (!check) {
            failed(page_back_off[page.id], what, check.error());
            continue;
        }
        Clock::duration bare_for{};
        if (!check->carried && check->early_script) {
            // `try_emplace` keeps the first timestamp, so the first check gives about zero. E.g.
            // first seen at t and checked again at t+22 s: 22 s is past the 20 s grace, and the
            // page is injected.
            bare_for = Clock::now() - bare_since.try_emplace(page.id, Clock::now()).first->second;
        } else {
            bare_since.erase(page.id);
        }
        const KeepStep step = keep_step(*check, bare_for);
        // Waiting is neither a success nor a failure, so the page's back-off stays as it is.
        if (step == KeepStep::wait_for_early_script) continue;
        if (step == KeepStep::leave) {
            page_back_off.erase(page.id);
            continue;
        }
        if (step == KeepStep::drop_early_script) {
            auto dropping = core::drop_early_script(*state->early_scripts, page);
            if (co_await std::move(dropping)) {
                log::info(kLogTarget, "early script of " + page.id + " removed: not a host page (" +
                                          core::text::quoted(check->scope) + ")");
            }
            page_back_off.erase(page.id);
            continue;
        }

        if (!payload) {
            auto package = known->package;
            auto reading = core::run_blocking([package] { return read_payload(package); });
            auto read = co_await std::move(reading);
            // Without a payload no page can be served, so the failure counts against the theme and
            // ends the run.
            if (!read) {
                failed(theme_back_off, "keeping theme `" + id + "`", read.error());
                co_return;
            }
            payload = std::move(*read);
        }
        const core::InjectRequest request{.timeout_ms = kPageTimeoutMs,
                                          .port = port,
                                          .payload = *payload,
                                          .meta = known->meta,
                                          .early_scripts = *state->early_scripts};
        // The page already carries the theme, so only its early script is registered again.
        if (step == KeepStep::add_early_script) {
            auto adding = core::add_early_script_to_page(page, request);
            auto added = co_await std::move(adding);
            if (!added) {
                failed(page_back_off[page.id], what, added.error());
                continue;
            }
            log::info(kLogTarget,
                      "kept theme `" + id + "` on " + page.id + ": early script registered again");
        } else {
            auto injecting = core::inject_page_theme(page, request);
            auto injected = co_await std::move(injecting);
            if (!injected) {
                failed(page_back_off[page.id], what, injected.error());
                continue;
            }
            // After a successful injection the page is no longer bare.
            bare_since.erase(page.id);
            log::info(kLogTarget, "kept theme `" + id + "` on " + page.id + ": themed again");
        }
        // Each success clears the page's back-off, so its next failure starts again from 10 s.
        page_back_off.erase(page.id);
    }
}

ThemeKeeper::ThemeKeeper(std::shared_ptr<AppHandle> app)
    : impl_(std::make_shared<Impl>(std::move(app))) {}

ThemeKeeper::~ThemeKeeper() = default;

void ThemeKeeper::keep(std::uint16_t port, std::vector<core::CdpTarget> pages) {
    auto impl = impl_;
    // The `Impl` pointer is passed as a coroutine parameter, not a capture. Parameters are copied
    // into the coroutine frame, so `Impl` stays alive for the whole run even if the keeper is
    // destroyed first.
    core::spawn(
        [](std::shared_ptr<Impl> impl, std::uint16_t port,
           std::vector<core::CdpTarget> pages) -> asio::awaitable<void> {
            auto running = impl->run(port, std::move(pages));
            co_await std::move(running);
        }(std::move(impl), port, std::move(pages)),
        kLogTarget);
}

asio::awaitable<void> ThemeKeeper::keep_now(std::uint16_t port,
                                            std::vector<core::CdpTarget> pages) {
    // The run is awaited here rather than spawned; it skips for the same reasons `keep` does.
    auto impl = impl_;
    auto running = impl->run(port, std::move(pages));
    co_await std::move(running);
}

}  // namespace lorvanel::app
