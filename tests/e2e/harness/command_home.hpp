#pragma once
// Where the commands run end to end: the fake host tools alone on PATH (so no real tool can
// be reached), a temporary HOME holding the host's config.toml, no USERPROFILE, and a test
// application handle. Create it on the test's own thread before anything runs on the
// runtime: it changes the process's environment.
//
//     e2e::CommandHome home(kConfig);
//     e2e::FakeHost host({{"view=home-icon"}});
//     home.use_port(host.port());
//     EXPECT_EQ(home.call("apply_theme", R"({"theme_id":"lorvanel-dawn"})"), "ok true");

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorvanel/app/settings.hpp"
#include "lorvanel/core/inject.hpp"
#include "support/command_calls.hpp"
#include "support/environment.hpp"
#include "support/host_fakes.hpp"
#include "support/test_app_handle.hpp"

namespace lorvanel::e2e {

/// The one reply of a call as `app::testing::describe` gives it; "replies: N" when there was
/// not exactly one.
std::string describe_reply(const app::testing::CallOutcome& outcome);

class CommandHome {
  public:
    /// Writes `config` as the host's config.toml.
    explicit CommandHome(std::string_view config);
    /// Ends the sessions of the early scripts that the commands left registered.
    ~CommandHome();
    CommandHome(const CommandHome&) = delete;
    CommandHome& operator=(const CommandHome&) = delete;

    /// Points settings.json and a fresh managed state at `port`; gives that state.
    std::shared_ptr<app::AppState> use_port(std::uint16_t port);

    /// Calls a command through the handler and waits until the call is over.
    app::testing::CallOutcome call_outcome(std::string_view name, std::string_view args) const;
    /// The call's one reply as `describe_reply` gives it.
    std::string call(std::string_view name, std::string_view args) const;

    /// The applied theme that settings.json names.
    std::optional<std::string> applied_id() const;

    const std::filesystem::path& path() const { return home_.path(); }
    std::filesystem::path config_file() const;
    std::filesystem::path backup_file() const;
    std::filesystem::path app_data() const;
    std::filesystem::path settings_file() const;
    /// Where the host's bundle executable is looked for first.
    std::filesystem::path bundle_executable() const;

    testing::FakeTools& tools() { return tools_; }
    /// The early scripts that the commands registered; every state `use_port` makes shares
    /// them.
    core::EarlyScriptRegistry& early_scripts() const { return *early_scripts_; }
    const std::shared_ptr<app::testing::TestAppHandle>& handle() const { return handle_; }

  private:
    testing::FakeTools tools_;
    app::testing::TempHome home_;
    testing::ScopedEnv user_profile_{"USERPROFILE", std::nullopt};
    std::shared_ptr<app::testing::TestAppHandle> handle_ =
        std::make_shared<app::testing::TestAppHandle>();
    std::shared_ptr<core::EarlyScriptRegistry> early_scripts_ =
        std::make_shared<core::EarlyScriptRegistry>();
};

}  // namespace lorvanel::e2e
