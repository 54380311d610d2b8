// `apply_theme` for a theme that is not in the library: the package is downloaded from a
// loopback server, imported and applied to the fake host's page.

// test-resource: chromium

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/command_home.hpp"
#include "harness/fake_host.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/log.hpp"
#include "support/test_server.hpp"
#include "support/theme_packages.hpp"

namespace {

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace e2e = lorvanel::e2e;
namespace fs = std::filesystem;
namespace log = lorvanel::core::log;
namespace t = lorvanel::testing;
using app::testing::read_file;
using app::testing::write_file;

// The command home starts from this config, which sets the desktop appearance to dark.
constexpr std::string_view kConfig = "[desktop]\nappearanceTheme = \"dark\"\n";
// Only Warn records from this log target are checked in the id-mismatch test.
constexpr std::string_view kCatalogTarget = "lorvanel_app_lib::theme_catalog";

// The same `id` always yields the same text, so a test can compare the installed file byte for
// byte with the package the server sent.
std::string package_text(std::string_view id) {
    app::testing::PackageFields fields;
    fields.id = id;
    fields.name = "Downloaded " + std::string(id);
    fields.accent = "#225588";
    fields.hero = true;
    return app::testing::theme_package(fields);
}

class ApplyDownloaded : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists("/Applications/ChatGPT.app")) GTEST_SKIP() << "a real host is installed";
        home_.use_port(host_.port());
        // Installed once, then its file deleted: the library no longer lists it.
        write_file(installed_file(), package_text("sunset"));
        // The apply records "sunset" as applied before its file is deleted; the failed-download
        // test relies on that record surviving.
        ASSERT_EQ(home_.call("apply_theme", R"({"theme_id":"sunset"})"), "ok true");
        fs::remove(installed_file());
        // The sink is installed only now, so records written by the setup apply never reach the
        // capture the tests inspect.
        capture_ = std::make_shared<log::CaptureSink>();
        sink_.emplace(capture_);
    }

    fs::path installed_file() const {
        return home_.path() / app::testing::kUserThemes / "sunset-1.lorvanel";
    }

    // `id` and `url` are spliced into the JSON unescaped, so any JSON escape inside `url` is
    // decoded by the handler.
    std::string apply_with_url(std::string_view id, const std::string& url) {
        return home_.call("apply_theme", R"({"theme_id":")" + std::string(id) +
                                             R"(","theme_url":")" + url + R"("})");
    }
    // Checks page 0 of the fake host, the only page it opens.
    bool page_shows(std::string_view id) {
        return host_.check(0, "document.documentElement.getAttribute('data-lorvanel-theme') === '" +
                                  std::string(id) + "'");
    }

    e2e::CommandHome home_{kConfig};
    e2e::FakeHost host_{{{"view=home-icon"}}};
    std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
    std::optional<log::ScopedSink> sink_;
};

/// Serves `body` for every request.
t::TestServer package_server(std::string body, int status = 200) {
    // Every request, whatever its path, gets the same body and status; the reason phrase is "OK"
    // only for 200, and the 404 test looks for "Not Found" in the error reply.
    return t::TestServer([body = std::move(body), status](const t::Request&) -> t::Reply {
        return t::respond(status, body, {{"Content-Type", "application/octet-stream"}},
                          status == 200 ? "OK" : "Not Found");
    });
}

// Setup deleted the package file, so the recorded applied id is not enough and the apply must
// fail.
TEST_F(ApplyDownloaded, ADeletedPackageWithoutUrlIsNotInstalled) {
    EXPECT_EQ(home_.call("apply_theme", R"({"theme_id":"sunset"})"),
              "err theme `sunset` is not installed and no theme_url was provided to download it");
}

// Clearing the page attribute first means the check after the apply proves the download set it
// again, rather than finding it left over from setup.
TEST_F(ApplyDownloaded, ADeletedPackageIsDownloadedImportedAndApplied) {
    auto server = package_server(package_text("sunset"));
    ASSERT_TRUE(
        host_.evaluate(0, "document.documentElement.removeAttribute('data-lorvanel-theme')"));

    // The URL is trimmed before the download.
    EXPECT_EQ(apply_with_url("sunset", "  " + server.url("/themes/sunset.lorvanel") + "\\n"),
              "ok true");

    EXPECT_TRUE(page_shows("sunset"));
    EXPECT_EQ(home_.applied_id(), "sunset");
    EXPECT_EQ(read_file(installed_file()), package_text("sunset"));
    // A single request shows the package is fetched exactly once.
    EXPECT_EQ(server.requests().size(), 1u);
}

// "sunset" is requested but the served package declares "dusk": the page and the settings both
// take the package's id.
TEST_F(ApplyDownloaded, ADownloadedPackageWithAnotherIdIsAppliedUnderItsOwnId) {
    auto server = package_server(package_text("dusk"));

    EXPECT_EQ(apply_with_url("sunset", server.url("/themes/sunset.lorvanel")), "ok true");

    EXPECT_TRUE(page_shows("dusk"));
    EXPECT_EQ(home_.applied_id(), "dusk");
    // Every Warn from the catalog must be the mismatch message, and at least one must appear.
    bool warned = false;
    for (const auto& record : capture_->records()) {
        if (record.target != kCatalogTarget || record.level != log::Level::Warn) continue;
        EXPECT_EQ(
            record.text,
            R"(downloaded package id differs from requested theme_id expected="sunset" got="dusk")");
        warned = true;
    }
    EXPECT_TRUE(warned);
}

TEST_F(ApplyDownloaded, AFailedDownloadFailsBeforeTheConfigOrTheHost) {
    auto server = package_server("missing", 404);
    // This snapshot shows that the config file is left untouched by the failing download.
    const std::string config_before = read_file(home_.config_file());

    const std::string reply = apply_with_url("sunset", server.url("/themes/sunset.lorvanel"));

    EXPECT_TRUE(reply.starts_with("err ")) << reply;
    EXPECT_NE(reply.find("404 Not Found"), std::string::npos) << reply;
    EXPECT_EQ(read_file(home_.config_file()), config_before);
    // The id recorded by setup is still there, so the settings were not rewritten.
    EXPECT_EQ(home_.applied_id(), "sunset");
    // No host tool ran, because the failure came before the host was touched.
    EXPECT_TRUE(home_.tools().calls().empty());
}

}  // namespace
