#include "lorvanel/app/settings.hpp"

#include <mutex>

#include "files.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/text.hpp"

namespace json = lorvanel::core::json;

template <>
struct json::Describe<lorvanel::app::AppSettings> {
    using AppSettings = lorvanel::app::AppSettings;
    static constexpr std::string_view name = "AppSettings";
    static constexpr auto members =
        std::tuple{json::field("cdpPort", &AppSettings::cdpPort),
                   json::field("appliedThemeId", &AppSettings::appliedThemeId)};
};

namespace lorvanel::app {
namespace {

// Every load-change-save of settings.json in the process runs under this lock; without
// it two updates of different fields race and one of them is lost.
std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

Result<void> save_unlocked(const AppHandle& app, const AppSettings& settings) {
    if (settings.cdpPort < kMinCdpPort) {
        return fail("invalid CDP port " + std::to_string(settings.cdpPort) +
                    " (allowed 1024–65535)");
    }
    auto path = settings_path(app);
    if (!path) return fail(path.error());
    if (auto written = files::replace_atomically(*path, json::write_pretty_record(settings));
        !written) {
        return fail("write settings " + files::display(*path) + ": " + written.error());
    }
    return {};
}

}  // namespace

AppSettings load_settings(const AppHandle& app) {
    auto path = settings_path(app);
    if (!path) return {};
    // Only a regular file is read: a FIFO there would block this thread (at start-up the
    // GTK main thread) for ever; it reads as the defaults, as any unreadable file does.
    auto text = files::read_regular_file(*path);
    if (!text || !core::text::is_valid_utf8(*text)) return {};
    auto settings = json::decode<AppSettings>(*text);
    if (!settings) return {};
    if (settings->cdpPort < kMinCdpPort) settings->cdpPort = kDefaultCdpPort;
    return *settings;
}

Result<void> save_settings(const AppHandle& app, const AppSettings& settings) {
    std::lock_guard lock(settings_lock());
    return save_unlocked(app, settings);
}

Result<AppSettings> update_settings(const AppHandle& app,
                                    const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(settings_lock());
    AppSettings settings = load_settings(app);
    change(settings);
    if (auto saved = save_unlocked(app, settings); !saved) return fail(saved.error());
    return settings;
}

Result<void> save_applied_theme_id(const AppHandle& app, std::optional<std::string> id) {
    auto saved = update_settings(
        app, [&](AppSettings& settings) { settings.appliedThemeId = std::move(id); });
    if (!saved) return fail(saved.error());
    return {};
}

}  // namespace lorvanel::app
