/*
 * Implements CommandHome: the constructor writes the host's config into the temporary home,
 * use_port writes settings.json for a port and hands the test handle a fresh AppState that shares
 * one early-script registry, calls go through app::testing::call_command on that handle, and the
 * destructor closes the CDP sessions still registered. Every path is derived from the temporary
 * home.
 */
#include "harness/command_home.hpp"

#include "harness/fake_host.hpp"

namespace lorvanel::e2e {

namespace fs = std::filesystem;

std::string describe_reply(const app::testing::CallOutcome& outcome) {
    // A call that produced no reply gives "replies: 0".
    if (outcome.replies.size() != 1) return "replies: " + std::to_string(outcome.replies.size());
    return app::testing::describe(outcome.replies.front());
}

CommandHome::CommandHome(std::string_view config) {
    app::testing::write_file(config_file(), config);
}

CommandHome::~CommandHome() {
    close_registered_sessions(*early_scripts_);
}

std::shared_ptr<app::AppState> CommandHome::use_port(std::uint16_t port) {
    // Port 9222 gives {"cdpPort": 9222}; the file is written before the state is managed.
    app::testing::write_file(settings_file(), R"({"cdpPort": )" + std::to_string(port) + "}");
    auto state = std::make_shared<app::AppState>(port);
    // Sharing one registry lets the destructor close sessions that any state registered.
    state->early_scripts = early_scripts_;
    handle_->manage(state);
    return state;
}

app::testing::CallOutcome CommandHome::call_outcome(std::string_view name,
                                                    std::string_view args) const {
    return app::testing::call_command(handle_, name, args);
}

std::string CommandHome::call(std::string_view name, std::string_view args) const {
    return describe_reply(call_outcome(name, args));
}

std::optional<std::string> CommandHome::applied_id() const {
    return app::load_settings(*handle_).appliedThemeId;
}

fs::path CommandHome::config_file() const {
    return path() / ".codex" / "config.toml";
}

fs::path CommandHome::backup_file() const {
    return path() / ".local" / "share" / "config.before.toml";
}

fs::path CommandHome::app_data() const {
    return path() / ".local" / "share" / "com.lorvanel.lrv";
}

fs::path CommandHome::settings_file() const {
    return app_data() / "settings.json";
}

fs::path CommandHome::bundle_executable() const {
    return path() / "Applications/ChatGPT.app/Contents/MacOS/ChatGPT";
}

}  // namespace lorvanel::e2e
