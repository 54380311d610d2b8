// test-resource: chromium
// The five page scripts at work in real headless Chromium, on a fixture page that looks like
// the host's shell to them (core/tests/fixtures/host-shell.html).

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "inject/fallback_hero.hpp"
#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/page_scripts.hpp"
#include "support/browser_page.hpp"
#include "support/chromium_suite.hpp"
#include "support/host_shell_fixture.hpp"
#include "support/test_server.hpp"

namespace {

namespace bj = boost::json;
namespace core = lorvanel::core;
namespace json = lorvanel::core::json;
namespace t = lorvanel::testing;

// Runs the page scripts from core in a headless Chromium page opened on the host shell fixture,
// then checks both the JSON each script returns and the DOM it leaves behind. Free helpers build
// the script text: test_theme builds a BuiltTheme, apply_script and apply_with fill the apply
// template, and verify_script and early_script fill the verify and early templates. The
// PageScripts fixture opens one BrowserPage per test on the Chromium instance that ChromiumSuite
// provides, and wraps navigate, evaluate, wait_until and reload so that errors become gtest
// failures. A typical test calls open, then runs an apply, then queries the page. text()
// serializes results to compact JSON, so expected strings also fix the member order.
constexpr std::string_view kGif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
/// Fills the `{}` slots of the template itself, left to right.
core::BuiltTheme test_theme(std::string id = "harbour", std::uint32_t version = 3) {
    // The default id "harbour" and version 3 give the "harbour@3" generation and style version
    // that many tests below expect.
    core::BuiltTheme theme;
    theme.id = std::move(id);
    theme.displayName = "Harbour Test";
    theme.version = version;
    // The tagline carries embedded double quotes, so tests can see how apply escapes copy text
    // into a CSS string; the prefix carries a non-ASCII middle dot.
    theme.copy = {
        .brandTitle = "Harbour",
        .brandSubtitle = "Dawn shift",
        .signature = "— H",
        .tagline = "Tide \"in\"",
        .projectPrefix = "Project · ",
        .projectLabel = "Pick",
        .ribbon = "⚓",
    };
    // The sheet embeds the version, so a second install with another version shows up in the style
    // element's text.
    theme.codex.css = ":root.lorvanel-theme { --test-version: " + std::to_string(version) + "; }";
    // Images are inserted as hero, then paper, and apply reports their names in that order.
    theme.images["hero"] = {"image/png", std::string(core::kFallbackHeroPng)};
    theme.images["paper"] = {"image/gif", std::string(kGif)};
    return theme;
}

// On a build failure the error goes into a non-fatal expectation and an empty script is returned,
// so the test runs on and fails at its own checks.
std::string apply_script(const core::BuiltTheme& theme) {
    auto payload = core::build_apply_payload(theme);
    EXPECT_TRUE(payload) << payload.error();
    return payload ? *payload : std::string();
}

// Gives the resolved theme meta as JSON text, the form that fills the verify template's expected
// slot.
std::string meta_json(const core::BuiltTheme& theme) {
    return *core::theme_meta_json(core::resolve_theme_meta(theme));
}

/// The apply template filled by hand, for theme metas and images objects that no built
/// theme produces.
std::string apply_with(std::string_view theme, std::string_view images) {
    // Each placeholder is replaced once, at its first occurrence, in the order theme, CSS, images.
    // A filled value is never scanned again for later placeholders.
    std::string text(core::APPLY_TEMPLATE);
    for (const auto& [placeholder, value] :
         {std::pair<std::string_view, std::string>{"__OSSEL_THEME_JSON__", std::string(theme)},
          {"__OSSEL_CSS_JSON__", json::write_string("html { --hand-filled: 1; }")},
          {"__OSSEL_IMAGES_JSON__", std::string(images)}}) {
        text.replace(text.find(placeholder), placeholder.size(), value);
    }
    return text;
}

std::string verify_script(std::string_view expected) {
    // `expected` is JSON text; "null" means any installed theme passes.
    return core::fill_script_slots(core::VERIFY_TEMPLATE, {expected});
}

/// The address of the fixture's documents as `PAGE_SCOPE_SCRIPT` reads it.
std::string fixture_scope() {
    return "file: " + t::host_shell_fixture().parent_path().string() + "/";
}

/// The early wrapper for documents at `scope` (the fixture's by default).
std::string early_script(std::string_view generation, std::string_view apply,
                         const std::string& scope = fixture_scope()) {
    // Slot order is generation, scope, scope script, apply. Generation and scope go in as JSON
    // string literals; the other two go in as raw code.
    return core::fill_script_slots(core::EARLY_TEMPLATE,
                                   {json::write_string(generation), json::write_string(scope),
                                    core::PAGE_SCOPE_SCRIPT, apply});
}

/// `script` evaluated right after `action`, in one turn of the page.
std::string after(std::string_view action, std::string_view script) {
    // Action and read run in one synchronous evaluation, so mutation callbacks and timers that
    // might restore the theme cannot run in between. That is how tests observe the broken state.
    return "(() => { " + std::string(action) + "; return " + std::string(script) + "; })()";
}

// Compact serialization, compared byte for byte with the expected strings.
std::string text(const bj::value& value) {
    return bj::serialize(value);
}

// Test fixture holding one BrowserPage per test. SetUp opens it on the suite's shared Chromium and
// TearDown drops it; open, run, wait and reload turn each page call's error into a gtest failure.
class PageScripts : public t::ChromiumSuite<PageScripts> {
  protected:
    void SetUp() override {
        // chromium_ and start_error_ come from ChromiumSuite; a browser that failed to start ends
        // every test here with its start error.
        ASSERT_TRUE(chromium_) << start_error_;
        auto page = t::BrowserPage::open(chromium_->first_page());
        ASSERT_TRUE(page) << page.error();
        page_ = std::move(*page);
    }
    // Dropping the page between tests keeps one test's globals and observers out of the next.
    void TearDown() override { page_.reset(); }

    /// The fixture with `query`, its shell rendered, in a fresh document.
    void open(std::string_view query) {
        // navigate returns only once kHostShellSettled holds, so the fixture's shell is rendered
        // before any script runs.
        auto opened =
            page_->navigate(t::host_shell_fixture_url(query), std::string(t::kHostShellSettled));
        ASSERT_TRUE(opened) << opened.error();
    }
    bj::value run(std::string script) {
        auto value = page_->evaluate(std::move(script));
        // A failed evaluation records a non-fatal failure and yields a null value, so later .at()
        // calls on it throw instead of passing quietly.
        EXPECT_TRUE(value) << value.error();
        return value ? *value : bj::value();
    }
    void wait(std::string condition) {
        auto reached = page_->wait_until(std::move(condition));
        // Like any gtest ASSERT inside a helper, a failure returns only from this helper; the
        // calling test keeps running.
        ASSERT_TRUE(reached) << reached.error();
    }
    void reload(std::string ready) {
        auto reloaded = page_->reload(std::move(ready));
        ASSERT_TRUE(reloaded) << reloaded.error();
    }

    std::unique_ptr<t::BrowserPage> page_;
};

// ---- probe ----

TEST_F(PageScripts, ProbeReportsTheShellPartsInItsMemberOrder) {
    // The probe's expected output for each layout, up to "missing"; readyState and href are
    // appended below.
    struct Case {
        const char* name;
        const char* query;
        const char* parts;
    };
    // Bare page: composer is false, yet "missing" lists only shell and sidebar, each with its
    // selectors in order.
    const Case cases[] = {
        {"full shell", "layout=full",
         R"({"appId":"codex","compatible":true,"shell":true,"sidebar":true,"composer":true,"missing":[])"},
        {"no sidebar", "layout=no-sidebar",
         R"({"appId":"codex","compatible":false,"shell":true,"sidebar":false,"composer":true,)"
         R"("missing":[{"name":"sidebar","selectors":["aside.app-shell-left-panel","aside"]}])"},
        {"bare page", "layout=bare",
         R"({"appId":"codex","compatible":false,"shell":false,"sidebar":false,"composer":false,)"
         R"("missing":[{"name":"shell","selectors":["main.main-surface","main"]},)"
         R"({"name":"sidebar","selectors":["aside.app-shell-left-panel","aside"]}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.query);
        // Markup taken before probing, so the check after the probe shows the probe changes
        // nothing.
        const auto before = run("document.documentElement.outerHTML");
        EXPECT_EQ(text(run(std::string(core::PROBE_SCRIPT))),
                  std::string(c.parts) + R"(,"readyState":"complete","href":)" +
                      json::write_string(t::host_shell_fixture_url(c.query)) + "}");
        EXPECT_EQ(run("document.documentElement.outerHTML"), before);
    }
}

// ---- apply and verify ----

TEST_F(PageScripts, ApplyInstallsAndVerifyConfirmsItInTheirMemberOrders) {
    // home-icon is one of the four views the home tests below treat as home.
    open("view=home-icon");
    EXPECT_EQ(
        text(run(apply_script(test_theme()))),
        R"({"installed":true,"appId":"codex","themeId":"harbour","version":3,"images":["hero","paper"]})");
    EXPECT_EQ(
        text(run(verify_script(meta_json(test_theme())))),
        R"({"appId":"codex","installed":true,"themeId":"harbour","version":3,"stylePresent":true,)"
        R"("classPresent":true,"images":["hero","paper"],"imageVars":{"hero":true,"paper":true},)"
        R"("profile":{"id":"codex-theme-v1","pass":true,"missing":[],"rootClassPresent":true,)"
        R"("chromePresent":true,"imageNames":["hero","paper"]},"warnings":[],"pass":true})");
}

TEST_F(PageScripts, VerifyPassesOnlyForTheExpectedTheme) {
    open("view=home-icon");
    // One install, then several expectations checked against it without re-applying.
    run(apply_script(test_theme("harbour", 3)));
    struct Case {
        const char* name;
        std::string expected;
        bool pass;
    };
    const Case cases[] = {
        {"null accepts any theme", "null", true},
        {"same id and version", meta_json(test_theme("harbour", 3)), true},
        {"version given as text", R"({"id":"harbour","version":"3"})", true},
        {"another version", meta_json(test_theme("harbour", 4)), false},
        {"another id", meta_json(test_theme("moss", 3)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(verify_script(c.expected));
        // Every case sees the theme as installed; only "pass" depends on the expectation.
        EXPECT_EQ(result.at("installed"), true);
        EXPECT_EQ(result.at("pass"), c.pass);
    }
}

TEST_F(PageScripts, VerifyWithoutTheStateReadsTheRootMarks) {
    open("view=home-icon");
    run(apply_script(test_theme("harbour", 3)));
    // Removing the host's entry from the global state makes verify fall back to the root's data
    // attributes.
    run("delete window.__LORVANEL__.hosts.codex");
    // The root's version attribute is the text "3"; both sides become numbers.
    EXPECT_EQ(text(run(verify_script(R"({"id":"harbour","version":3})"))),
              R"({"appId":"codex","installed":true,"themeId":"harbour","version":3,)"
              R"("stylePresent":true,"classPresent":true,"images":[],"imageVars":{},)"
              R"("profile":null,"warnings":[],"pass":true})");
    // Without the state the style element is what counts as installed.
    const auto gone = run(after("document.getElementById('lorvanel-theme-style-codex').remove()",
                                verify_script("null")));
    // Once the style element is removed, verify reports not installed even though the root marks
    // remain.
    EXPECT_EQ(gone.at("installed"), false);
    EXPECT_EQ(gone.at("pass"), false);
}

TEST_F(PageScripts, VerifyOnAPageNeverThemedFails) {
    open("view=home-icon");
    // Nothing installed: id and version are null, and pass is false even with a null expectation.
    EXPECT_EQ(text(run(verify_script("null"))),
              R"({"appId":"codex","installed":false,"themeId":null,"version":null,)"
              R"("stylePresent":false,"classPresent":false,"images":[],"imageVars":{},)"
              R"("profile":null,"warnings":[],"pass":false})");
}

TEST_F(PageScripts, VerifyWarnsOfMissingArtInTheProfilesOrder) {
    open("view=home-icon");
    run(apply_script(test_theme()));
    // Removes all three art variables, which the hero image had set, but leaves the paper image
    // variable in place.
    const auto result =
        run(after("for (const name of ['--ossel-art', '--lorvanel-art', '--lorvanel-image-hero']) "
                  "document.documentElement.style.removeProperty(name)",
                  verify_script("null")));
    EXPECT_EQ(
        text(result.at("warnings")),
        R"([{"name":"art-variable","selectors":["--ossel-art","--lorvanel-art","--lorvanel-image-hero"]},)"
        R"({"name":"image-hero","selectors":["--lorvanel-image-hero"]}])");
    // The profile fails while the overall check passes: warnings stay separate from pass.
    EXPECT_EQ(result.at("profile").at("pass"), false);
    EXPECT_EQ(text(result.at("imageVars")), R"({"hero":false,"paper":true})");
    // Warnings do not fail the check.
    EXPECT_EQ(result.at("pass"), true);
}

// ---- marks, style and images ----

TEST_F(PageScripts, ApplyMarksTheRootAndInstallsTheStyle) {
    // Checks the root classes, data attributes and inline custom properties, plus the single style
    // element.
    open("view=home-icon");
    const auto theme = test_theme();
    run(apply_script(theme));
    // Blob URLs carry a random UUID per run, so they are masked as "blob:*". The origin part reads
    // "null" because the fixture is a file page.
    const auto page = run(R"js((() => {
      const root = document.documentElement;
      const box = document.querySelector("main.main-surface").getBoundingClientRect();
      const styles = document.querySelectorAll("style");
      const style = document.getElementById("lorvanel-theme-style-codex");
      const props = {};
      for (const name of root.style) {
        props[name] = root.style.getPropertyValue(name).replace(/blob:null\/[0-9a-f-]{36}/g, "blob:*");
      }
      return {
        classes: [...root.classList],
        data: Object.fromEntries(
          root.getAttributeNames().filter((n) => n.startsWith("data-")).map((n) => [n, root.getAttribute(n)])),
        props,
        composer: [Math.round(box.left + 24) + "px", Math.round(box.width - 48) + "px"],
        themeStyles: document.querySelectorAll("#lorvanel-theme-style-codex").length,
        inHead: style.parentNode === document.head,
        version: style.getAttribute("data-theme-version"),
        css: style.textContent,
      };
    })())js");
    // Root classes, in the order apply adds them.
    EXPECT_EQ(text(page.at("classes")),
              R"(["lorvanel-theme","lorvanel-host-codex","lorvanel-codex-skin"])");
    // Both data-lorvanel-* and data-codex-skin-* marks are set, and the brand mark is always
    // "lorvanel".
    EXPECT_EQ(text(page.at("data")),
              R"({"data-lorvanel-host":"codex","data-lorvanel-theme":"harbour",)"
              R"("data-lorvanel-theme-version":"3","data-codex-skin-theme":"harbour",)"
              R"("data-codex-skin-brand":"lorvanel"})");
    // The composer geometry is derived from the shell box: left = round(box.left + 24) and width =
    // round(box.width − 48). For a shell at left 276.4 this gives 300px.
    const auto& composer = page.at("composer").as_array();
    bj::object props{
        {"--lorvanel-image-hero", R"(url("blob:*"))"},
        {"--lorvanel-image-paper", R"(url("blob:*"))"},
        {"--ossel-art", R"(url("blob:*"))"},
        {"--lorvanel-art", R"(url("blob:*"))"},
        {"--ossel-tagline", R"("Tide \"in\"")"},
        {"--ossel-project-prefix", R"("Project · ")"},
        {"--ossel-project-label", R"("Pick")"},
        {"--lorvanel-composer-left", composer.at(0)},
        {"--lorvanel-composer-width", composer.at(1)},
    };
    // boost::json object equality ignores member order, so the property order may vary; both sides
    // are printed when it fails.
    EXPECT_TRUE(page.at("props").as_object() == props) << text(page.at("props")) << "\n"
                                                       << text(props);
    EXPECT_EQ(page.at("themeStyles"), 1);
    EXPECT_EQ(page.at("inHead"), true);
    // The style's version attribute combines id and version as "id@version".
    EXPECT_EQ(page.at("version"), "harbour@3");
    // The theme's sheet lands in the style element unchanged.
    EXPECT_EQ(page.at("css"), bj::value(theme.codex.css));
}

TEST_F(PageScripts, ImagesBecomeBlobUrlsOfTheirTypeAndBytes) {
    open("view=home-icon");
    run(apply_script(test_theme()));
    // Fetches each image's blob URL and checks its MIME type and byte size against what the theme
    // supplied.
    const auto blobs = run(R"js((async () => {
      const root = document.documentElement;
      const out = {};
      for (const name of ["hero", "paper"]) {
        const url = /^url\("(blob:[^"]+)"\)$/.exec(root.style.getPropertyValue("--lorvanel-image-" + name))[1];
        const blob = await (await fetch(url)).blob();
        out[name] = [blob.type, blob.size];
      }
      out.art = root.style.getPropertyValue("--ossel-art") === root.style.getPropertyValue("--lorvanel-image-hero") &&
        root.style.getPropertyValue("--lorvanel-art") === root.style.getPropertyValue("--lorvanel-image-hero");
      return out;
    })())js");
    // 1×1 PNG of 70 bytes and 1×1 GIF of 42 bytes.
    EXPECT_EQ(text(blobs), R"({"hero":["image/png",70],"paper":["image/gif",42],"art":true})");
}

TEST_F(PageScripts, ImageNamesAndValuesFollowTheRules) {
    open("view=home-icon");
    // Builds a data URL of exactly `length` characters, whose payload is not valid base64. For
    // example, length 99999 is the 22-character head plus 99977 '!' characters.
    const auto undecodable = [](std::size_t length) {
        const std::string head = "data:image/png;base64,";
        return head + std::string(length - head.size(), '!');
    };
    bj::object images;
    images["plain"] = "data:image/png;base64," + std::string(core::kFallbackHeroPng);
    images["Mixed_Case-2"] = "data:image/gif;base64," + std::string(kGif);
    // Rejected by name: contains a space.
    images["has space"] = images["plain"];
    // Rejected by name: starts with a hyphen. "Mixed_Case-2" shows that upper case, underscores,
    // digits and inner hyphens are accepted.
    images["-leading"] = images["plain"];
    // Rejected by value: not a data URL. The next three are rejected for a data URL without a
    // comma and for a value that is not a string.
    images["remote"] = "https://example.invalid/a.png";
    images["no-comma"] = "data:image/png;base64";
    images["number"] = 7;
    // An empty media type is accepted and turns into an application/octet-stream blob.
    images["untyped"] = "data:;base64,AAAA";
    // Not base64, and full of quotes, a backslash and a newline, so it stays a data URL and must
    // be escaped.
    images["quoted"] = "data:text/plain,say \"hi\" \\ now\nthen";
    images["long99999"] = undecodable(99999);
    // 100000 characters is rejected while 99999 is accepted, which puts the length limit between
    // the two.
    images["long100000"] = undecodable(100000);
    const auto installed =
        run(apply_with(R"({"id":"rules","version":1})", json::write_compact(images)));
    // Accepted names keep the insertion order of the images object.
    EXPECT_EQ(text(installed.at("images")),
              R"(["plain","Mixed_Case-2","untyped","quoted","long99999"])");

    // Gives each image variable as a blob type or, for long values, as a length. slice(17) removes
    // the "--lorvanel-image-" prefix.
    const auto props = run(R"js((async () => {
      const root = document.documentElement;
      const out = {};
      for (let i = 0; i < root.style.length; i += 1) {
        const name = root.style.item(i);
        if (!name.startsWith("--lorvanel-image-")) continue;
        const value = root.style.getPropertyValue(name);
        const blob = /^url\("(blob:[^"]+)"\)$/.exec(value);
        out[name.slice(17)] = blob ? "blob " + (await (await fetch(blob[1])).blob()).type
          : value.length > 200 ? "data URL of " + value.length : value;
      }
      // The escaped fallback still makes one valid url() in a declaration.
      const probe = document.createElement("div");
      document.body.append(probe);
      probe.style.backgroundImage = "var(--lorvanel-image-quoted)";
      out.usable = getComputedStyle(probe).backgroundImage.startsWith('url("data:text/plain,');
      probe.remove();
      out.art = root.style.getPropertyValue("--ossel-art") + root.style.getPropertyValue("--lorvanel-art");
      return out;
    })())js");
    EXPECT_EQ(text(props),
              R"({"plain":"blob image/png","Mixed_Case-2":"blob image/gif",)"
              R"("untyped":"blob application/octet-stream",)"
              R"json("quoted":"url(\"data:text/plain,say \\\"hi\\\" \\\\ now\\a then\")",)json"
              R"("long99999":"data URL of 100006","usable":true,"art":""})");
    // Without a hero there is no art to miss.
    EXPECT_EQ(text(run(verify_script("null")).at("warnings")), "[]");
}

TEST_F(PageScripts, CopyTextsStartFromTheThemeNameAndTakeTheThemesOwn) {
    struct Case {
        const char* name;
        const char* theme;
        const char* texts;
    };
    // Defaults: the title is the display name, or else the id; subtitle and signature are empty;
    // the ribbon is ✦; the tagline is the empty CSS string.
    const Case cases[] = {
        {"id only", R"({"id":"only-id","version":1})", R"(["only-id","","","✦","\"\""])"},
        {"display name", R"({"id":"named","displayName":"Named","version":1})",
         R"(["Named","","","✦","\"\""])"},
        {"copy replaces and adds",
         R"({"id":"copy","displayName":"Named","version":1,"copy":{"brandTitle":"Own",)"
         R"("ribbon":null,"tagline":"Line","extra":"kept"}})",
         R"(["Own","","","","\"Line\""])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, so one case's overlay cannot carry into the next.
        open("view=home-icon");
        // "{}" means no images at all; only the copy texts are under test.
        run(apply_with(c.theme, "{}"));
        EXPECT_EQ(text(run(R"js((() => {
          const overlay = document.getElementById("lorvanel-codex-skin-chrome");
          const of = (selector) => overlay.querySelector(selector).textContent;
          return [of(".ossel-brand-title"), of(".ossel-brand-subtitle"), of(".ossel-signature"),
            of(".ossel-ribbon-emoji"), document.documentElement.style.getPropertyValue("--ossel-tagline")];
        })())js")),
                  c.texts);
    }
}

TEST_F(PageScripts, SheetAndCopyNamingThePlaceholdersApplyAsWritten) {
    // Every placeholder name, plus the bare prefix, placed inside the values to catch a second
    // substitution pass.
    const std::string names =
        "__OSSEL_THEME_JSON__ __OSSEL_CSS_JSON__ __OSSEL_IMAGES_JSON__ __OSSEL_";
    struct Case {
        const char* name;
        std::string css;
        std::string tagline;
        std::string title;
    };
    const Case cases[] = {
        {"a sheet comment naming the theme placeholder",
         ":root.lorvanel-theme { --a: 1; } /* __OSSEL_THEME_JSON__ */", "Tide", "Harbour"},
        {"a sheet and copy texts naming every placeholder",
         ":root.lorvanel-theme { --a: 1; } /* " + names + " */ .x::after { content: \"" + names +
             "\"; }",
         "Tide " + names, "Harbour " + names},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open("view=home-icon");
        // Only the sheet, tagline and title change, so the apply result must equal the default
        // theme's result.
        auto theme = test_theme();
        theme.codex.css = c.css;
        theme.copy.tagline = c.tagline;
        theme.copy.brandTitle = c.title;
        EXPECT_EQ(text(run(apply_script(theme))),
                  R"({"installed":true,"appId":"codex","themeId":"harbour","version":3,)"
                  R"("images":["hero","paper"]})");
        const auto page = run(R"js((() => ({
          css: document.getElementById("lorvanel-theme-style-codex").textContent,
          tagline: document.documentElement.style.getPropertyValue("--ossel-tagline"),
          title: document.querySelector("#lorvanel-codex-skin-chrome .ossel-brand-title").textContent,
        }))())js");
        ASSERT_TRUE(page.is_object());
        // The sheet comes through exactly as written, placeholder names included.
        EXPECT_EQ(page.at("css"), bj::value(c.css));
        // The tagline property holds the quoted form of the text, as write_string gives it for
        // these characters.
        EXPECT_EQ(page.at("tagline"), bj::value(json::write_string(c.tagline)));
        EXPECT_EQ(page.at("title"), bj::value(c.title));
    }
}

// ---- overlay and home view ----

TEST_F(PageScripts, OverlayIsTheBodysLastChildLaidOverTheShell) {
    // Checks the overlay's markup apart from its inline placement, then checks the placement
    // itself.
    open("view=home-icon");
    run(apply_script(test_theme()));
    // The clone loses every style attribute, so the markup comparison ignores inline placement;
    // placement is read from the live overlay.
    const auto overlay = run(R"js((() => {
      const overlay = document.getElementById("lorvanel-codex-skin-chrome");
      const box = document.querySelector("main.main-surface").getBoundingClientRect();
      const bare = overlay.cloneNode(true);
      for (const node of [bare, ...bare.querySelectorAll("*")]) node.removeAttribute("style");
      const placed = {};
      for (const name of ["position", "pointer-events", "overflow", "z-index", "left", "top", "width",
                          "height", "margin", "box-sizing"]) {
        placed[name] = overlay.style.getPropertyValue(name) + " " + overlay.style.getPropertyPriority(name);
      }
      return {
        last: document.body.lastElementChild === overlay,
        html: bare.outerHTML,
        placed,
        box: [box.left, box.top, box.width, box.height].map((v) => Math.round(v) + "px important"),
      };
    })())js");
    // The overlay must be the body's last element child.
    EXPECT_EQ(overlay.at("last"), true);
    EXPECT_EQ(
        overlay.at("html"),
        R"(<div id="lorvanel-codex-skin-chrome" aria-hidden="true" data-lorvanel-chrome="1" role="presentation" class="ossel-home-shell">)"
        R"(<div class="ossel-brand"><span class="ossel-note" aria-hidden="true">✦</span>)"
        R"(<span class="ossel-brand-text"><b class="ossel-brand-title">Harbour</b><small class="ossel-brand-subtitle">Dawn shift</small></span></div>)"
        R"(<div class="ossel-signature">— H</div>)"
        R"(<div class="ossel-sparkles" aria-hidden="true"><i></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i></div>)"
        R"(<div class="ossel-ribbon" aria-hidden="true"><span>✦</span><b class="ossel-ribbon-emoji">⚓</b><span>✦</span></div>)"
        R"(<div class="ossel-polaroid" aria-hidden="true"></div></div>)");
    // Each box entry is a rounded pixel value plus " important", so it can be compared directly
    // with the placed values.
    const auto& box = overlay.at("box").as_array();
    // The fixture's shell starts at 276.4 px, 12.6 px: whole pixels, rounded.
    EXPECT_EQ(box.at(0), "276px important");
    EXPECT_EQ(box.at(1), "13px important");
    // Every placement property is set with important priority, and the overlay's box matches the
    // shell's rounded box.
    bj::object placed{
        {"position", "fixed important"},
        {"pointer-events", "none important"},
        {"overflow", "visible important"},
        {"z-index", "40 important"},
        {"left", box.at(0)},
        {"top", box.at(1)},
        {"width", box.at(2)},
        {"height", box.at(3)},
        {"margin", "0px important"},
        {"box-sizing", "border-box important"},
    };
    EXPECT_TRUE(overlay.at("placed").as_object() == placed) << text(overlay.at("placed")) << "\n"
                                                            << text(placed);
}

// What the home state shows on the page: the home mark, the shell mark, the overlay mark,
// each decoration's display|opacity|visibility and whether the polaroid shows the art.
constexpr const char* kHomeState = R"js((() => {
  const overlay = document.getElementById("lorvanel-codex-skin-chrome");
  const part = (selector) => overlay.querySelector(selector).style;
  return [
    document.querySelector('[role="main"]').classList.contains("ossel-home"),
    document.querySelector("main.main-surface").classList.contains("ossel-home-shell"),
    overlay.classList.contains("ossel-home-shell"),
    ...[".ossel-brand", ".ossel-signature", ".ossel-sparkles", ".ossel-ribbon", ".ossel-polaroid"].map(
      (selector) => [part(selector).display, part(selector).opacity, part(selector).visibility].join("|")),
    part(".ossel-polaroid").backgroundImage.startsWith('url("blob:'),
  ];
})())js";
// Nine entries in kHomeState's order: the three marks, five decorations, then the polaroid art. On
// home the decorations show, with sparkles at 0.85 opacity.
constexpr const char* kOnHome =
    R"([true,true,true,"flex|1|visible","block|1|visible","block|0.85|visible","flex|1|visible","block|1|visible",true])";
// Off home all marks are off and every display is cleared, while opacity and visibility keep their
// values; the polaroid shows no art.
constexpr const char* kOffHome =
    R"([false,false,false,"|1|visible","|1|visible","|0.85|visible","|1|visible","|1|visible",false])";

TEST_F(PageScripts, HomeViewsAreDetectedAndAThreadIsNot) {
    struct Case {
        const char* view;
        const char* state;
    };
    // Four home variants are detected as home; the chat thread is not.
    const Case cases[] = {
        {"home-icon", kOnHome}, {"home-game", kOnHome}, {"home-class", kOnHome},
        {"home-text", kOnHome}, {"chat", kOffHome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        // A fresh document and a fresh apply per view, so detection is tested at install time, not
        // after a switch.
        open(std::string("view=") + c.view);
        run(apply_script(test_theme()));
        EXPECT_EQ(text(run(kHomeState)), c.state);
    }
}

TEST_F(PageScripts, HomeStateFollowsTheHostsNavigation) {
    open("view=home-icon");
    run(apply_script(test_theme()));
    // A page-side comparison of kHomeState's JSON with the expected text, so it can serve as a
    // wait condition.
    const auto shows = [](const char* state) {
        return "JSON.stringify(" + std::string(kHomeState) + ") === " + json::write_string(state);
    };
    ASSERT_EQ(run(shows(kOnHome)), true);
    // The fixture switches the view in place, without a new document; the theme notices this some
    // time later, hence the wait.
    run("fixture.setView('chat')");
    wait(shows(kOffHome));
    run("fixture.setView('home-game')");
    wait(shows(kOnHome));
}

// ---- keeping the theme in place ----

TEST_F(PageScripts, ApplyingAgainReplacesTheFirstInstall) {
    open("view=home-icon");
    run(apply_script(test_theme("harbour", 3)));
    // Keeps the first install's observer and blob URLs, to check after the second install that
    // both were discarded.
    run(R"js((() => {
      const root = document.documentElement;
      window.firstInstall = {
        observer: __LORVANEL__.hosts.codex.observer,
        urls: ["hero", "paper"].map((n) => /blob:[^"]+/.exec(root.style.getPropertyValue("--lorvanel-image-" + n))[0]),
      };
    })())js");
    const auto second = test_theme("harbour", 4);
    // Same id, new version: a re-install over the old one.
    run(apply_script(second));
    const auto state = run(R"js((async () => {
      const root = document.documentElement;
      const reachable = (url) => fetch(url).then(() => true, () => false);
      const urls = ["hero", "paper"].map((n) => /blob:[^"]+/.exec(root.style.getPropertyValue("--lorvanel-image-" + n))[0]);
      // Only a connected observer queues a record for this change.
      const probe = document.createElement("p");
      document.body.append(probe);
      const firstRecords = firstInstall.observer.takeRecords().length;
      const currentRecords = __LORVANEL__.hosts.codex.observer.takeRecords().length;
      probe.remove();
      const style = document.getElementById("lorvanel-theme-style-codex");
      return {
        styles: document.querySelectorAll("style[data-theme-version]").length,
        overlays: document.querySelectorAll("[data-lorvanel-chrome]").length,
        version: style.getAttribute("data-theme-version"),
        css: style.textContent,
        firstUrls: await Promise.all(firstInstall.urls.map(reachable)),
        urls: await Promise.all(urls.map(reachable)),
        firstRecords,
        currentRecords,
      };
    })())js");
    // Still exactly one style element and one overlay after two installs.
    EXPECT_EQ(state.at("styles"), 1);
    EXPECT_EQ(state.at("overlays"), 1);
    EXPECT_EQ(state.at("version"), "harbour@4");
    EXPECT_EQ(state.at("css"), bj::value(second.codex.css));
    // The first install's blob URLs no longer fetch; the new ones do.
    EXPECT_EQ(text(state.at("firstUrls")), "[false,false]");
    EXPECT_EQ(text(state.at("urls")), "[true,true]");
    // The first observer got no record, so it was disconnected; the current one got one.
    EXPECT_EQ(state.at("firstRecords"), 0);
    EXPECT_EQ(state.at("currentRecords"), 1);
}

// The whole theme as a home view shows it: root marks, one style element, one complete
// overlay as the body's last child over the shell, and the home marks.
constexpr const char* kThemed = R"js((() => {
  const root = document.documentElement;
  const overlays = document.querySelectorAll('#lorvanel-codex-skin-chrome, [data-lorvanel-chrome="1"]');
  const overlay = overlays[0];
  const shell = document.querySelector("main.main-surface");
  return root.classList.contains("lorvanel-theme") && root.classList.contains("lorvanel-codex-skin") &&
    document.querySelectorAll("#lorvanel-theme-style-codex").length === 1 &&
    overlays.length === 1 && overlay.id === "lorvanel-codex-skin-chrome" &&
    document.body.lastElementChild === overlay && overlay.querySelector(".ossel-polaroid") !== null &&
    overlay.querySelector(".ossel-brand-title").textContent === "Harbour" &&
    overlay.style.getPropertyValue("left") === Math.round(shell.getBoundingClientRect().left) + "px" &&
    shell.classList.contains("ossel-home-shell") &&
    document.querySelector('[role="main"]').classList.contains("ossel-home");
})())js";

TEST_F(PageScripts, WhatTheHostTakesAwayComesBack) {
    struct Case {
        const char* name;
        const char* action;
    };
    // Each way the host can undo part of the theme, from removals and remounts to a stray overlay
    // and content placed after the overlay.
    const Case cases[] = {
        {"style element removed", "document.getElementById('lorvanel-theme-style-codex').remove()"},
        {"overlay removed", "document.getElementById('lorvanel-codex-skin-chrome').remove()"},
        {"shell remounted", "fixture.remount()"},
        {"body replaced", "fixture.replaceBody()"},
        {"stray overlay under another id",
         "document.body.append(Object.assign(document.createElement('div'), {id: 'stray'})); "
         "document.getElementById('stray').setAttribute('data-lorvanel-chrome', '1')"},
        {"overlay lost its polaroid", "document.querySelector('.ossel-polaroid').remove()"},
        {"content added after the overlay",
         "document.body.append(document.createElement('section'))"},
        // Attribute changes are not watched; the periodic check puts them back.
        {"root marks stripped", "document.documentElement.className = ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh document and install per case, so every case starts fully themed.
        open("view=home-icon");
        run(apply_script(test_theme()));
        ASSERT_EQ(run(kThemed), true);
        // The action and the check run in one turn, so the broken state is seen before any repair.
        ASSERT_EQ(run(after(c.action, kThemed)), false);
        // Repair happens some time later; waiting until kThemed holds again is the real check.
        wait(kThemed);
    }
}

TEST_F(PageScripts, EnsureOnAnUpToDatePageWritesNothing) {
    // Covers both a home view and the chat view, where the home marks are off.
    for (const auto* view : {"home-icon", "chat"}) {
        SCOPED_TRACE(view);
        open(std::string("view=") + view);
        run(apply_script(test_theme()));
        // A synchronous observer over the whole document catches every write ensure makes,
        // including attributes and text; takeRecords reads them before any callback.
        EXPECT_EQ(text(run(R"js((() => {
          const watch = new MutationObserver(() => {});
          watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
          __LORVANEL__.hosts.codex.ensure();
          const records = watch.takeRecords();
          watch.disconnect();
          return records.map((r) => r.type + " " + (r.attributeName || r.target.nodeName));
        })())js")),
                  "[]");
    }
}

TEST_F(PageScripts, BarePageGetsMarksAndStyleButNoOverlay) {
    // The bare layout has no shell, so there is nothing to lay an overlay over.
    open("layout=bare");
    EXPECT_EQ(run(apply_script(test_theme())).at("installed"), true);
    // Marks, images and style are there, but there is no overlay and no composer geometry.
    EXPECT_EQ(text(run(R"js((() => {
      const root = document.documentElement;
      return [root.classList.contains("lorvanel-codex-skin"), root.getAttribute("data-lorvanel-theme"),
        root.style.getPropertyValue("--lorvanel-image-paper").startsWith('url("blob:'),
        document.getElementById("lorvanel-theme-style-codex") !== null,
        document.querySelectorAll("[data-lorvanel-chrome]").length,
        root.style.getPropertyValue("--lorvanel-composer-left")];
    })())js")),
              R"([true,"harbour",true,true,0,""])");
    const auto verified = run(verify_script("null"));
    // The missing overlay is only a warning, so verify still passes.
    EXPECT_EQ(text(verified.at("warnings")),
              R"([{"name":"chrome","selectors":["#lorvanel-codex-skin-chrome"]}])");
    EXPECT_EQ(verified.at("pass"), true);
}

// ---- remove ----

// The page's markup; the empty class and style attributes that taking a mark away leaves
// behind do not count.
constexpr const char* kMarkup =
    R"(document.documentElement.outerHTML.replace(/ (class|style)=""/g, ""))";

TEST_F(PageScripts, RemoveReturnsAThemedPageToItsPriorHtml) {
    open("view=home-icon");
    // kMarkup drops the empty class and style attributes that removing marks leaves behind.
    const auto before = run(kMarkup);
    run(apply_script(test_theme()));
    // Keeps the observer and a blob URL to check after removal that the watching stopped and the
    // URL was revoked.
    run(R"js((() => {
      window.install = { observer: __LORVANEL__.hosts.codex.observer,
        url: /blob:[^"]+/.exec(document.documentElement.style.getPropertyValue("--lorvanel-image-hero"))[0] };
    })())js");
    // The remove script returns true.
    EXPECT_EQ(run(std::string(core::REMOVE_SCRIPT)), true);
    EXPECT_EQ(run(kMarkup), before);
    // After removal a DOM change queues no record, the blob URL no longer fetches, and the host
    // entry is gone.
    EXPECT_EQ(text(run(R"js((async () => {
      document.body.append(document.createElement("p"));
      return [install.observer.takeRecords().length, await fetch(install.url).then(() => true, () => false),
        "codex" in __LORVANEL__.hosts];
    })())js")),
              "[0,false,false]");
}

TEST_F(PageScripts, RemoveOnAPageNeverThemedChangesNothing) {
    open("view=home-icon");
    const auto before = run("document.documentElement.outerHTML");
    // Remove returns true even when nothing was ever installed.
    EXPECT_EQ(run(std::string(core::REMOVE_SCRIPT)), true);
    EXPECT_EQ(run("document.documentElement.outerHTML"), before);
    // It does not create the global state either.
    EXPECT_EQ(run("typeof window.__LORVANEL__"), "undefined");
}

TEST_F(PageScripts, RemoveWithoutTheStateTakesTheMarksAwayItself) {
    open("view=home-icon");
    // The markup before the hand-made marks are added.
    const auto before = run(kMarkup);
    // The marks of an install whose script context is gone; the host attribute names
    // another host, which this path removes all the same.
    run(R"js((() => {
      const root = document.documentElement;
      root.classList.add("lorvanel-codex-skin", "lorvanel-host-codex", "lorvanel-theme");
      for (const [name, value] of [["data-lorvanel-host", "other"], ["data-lorvanel-theme", "x"],
          ["data-lorvanel-theme-version", "2"], ["data-codex-skin-theme", "x"], ["data-codex-skin-brand", "lorvanel"]]) {
        root.setAttribute(name, value);
      }
      for (const name of ["--ossel-art", "--lorvanel-art", "--lorvanel-image-hero", "--lorvanel-image-b"]) {
        root.style.setProperty(name, 'url("data:,x")');
      }
      for (const name of ["--ossel-tagline", "--ossel-project-prefix", "--ossel-project-label"]) {
        root.style.setProperty(name, '"t"');
      }
      root.style.setProperty("--lorvanel-composer-left", "10px");
      root.style.setProperty("--lorvanel-composer-width", "20px");
      document.head.append(Object.assign(document.createElement("style"), { id: "lorvanel-theme-style-codex" }));
      document.body.append(Object.assign(document.createElement("div"), { id: "lorvanel-codex-skin-chrome" }));
      document.querySelector('[role="main"]').classList.add("ossel-home");
      document.querySelector("main").classList.add("ossel-home-shell");
      window.__LORVANEL__ = { hosts: {} };
    })())js");
    // The hosts object has no entry, so remove finds nothing in the state and strips the known
    // marks by name.
    EXPECT_EQ(run(std::string(core::REMOVE_SCRIPT)), true);
    // This path leaves the composer geometry.
    EXPECT_EQ(run("document.documentElement.style.cssText"),
              "--lorvanel-composer-left: 10px; --lorvanel-composer-width: 20px;");
    // Clears the leftover geometry, so the remaining markup can equal the markup from before.
    run("document.documentElement.removeAttribute('style')");
    EXPECT_EQ(run(kMarkup), before);
}

// ---- early wrapper ----

TEST_F(PageScripts, EarlyWrapperAppliesAtOnceOrOnceTheShellAppears) {
    // The payload is built once and reused for both documents.
    const auto apply = apply_script(test_theme());
    open("view=home-icon");
    // The wrapper is a statement whose value comes back as null.
    EXPECT_EQ(run(early_script("harbour@3", apply)), nullptr);
    // With the shell already present it applies at once, setting both the generation and the
    // applied marker to the same generation.
    EXPECT_EQ(run("[__LORVANEL_EARLY_GENERATION__, __LORVANEL_EARLY_APPLIED__].join()"),
              "harbour@3,harbour@3");
    EXPECT_EQ(run(verify_script(meta_json(test_theme()))).at("pass"), true);

    open("layout=bare");
    // A bare page: the generation is set, but apply waits for the shell.
    run(early_script("harbour@3", apply));
    EXPECT_EQ(run("typeof window.__LORVANEL_EARLY_APPLIED__"), "undefined");
    // Adding an aside and a main is enough for the wrapper to see a shell; a mutation callback
    // applies later, hence the wait.
    run("document.body.append(document.createElement('aside'), document.createElement('main'))");
    wait("window.__LORVANEL_EARLY_APPLIED__ === 'harbour@3'");
    EXPECT_EQ(run(verify_script("null")).at("pass"), true);
}

// A clock of the page's own: setTimeout and clearTimeout keep their timers in a list that
// only `__fakeClock.advance(ms)` moves on, so a 15 s wait costs no real time.
constexpr std::string_view kFakeClock = R"js((() => {
  const timers = new Map();
  let now = 0;
  let next = 1;
  window.setTimeout = (fn, delay = 0) => {
    const id = next++;
    timers.set(id, { fn, at: now + delay, delay });
    return id;
  };
  window.clearTimeout = (id) => { timers.delete(id); };
  window.__fakeClock = {
    advance(ms) {
      now += ms;
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= now && (!due || timer.at < due[1].at)) due = [id, timer];
        }
        if (!due) return;
        timers.delete(due[0]);
        due[1].fn();
      }
    },
    delays: () => [...timers.values()].map((timer) => timer.delay),
  };
})())js";

/// `script`'s value after the page's pending tasks and mutation callbacks have run.
std::string in_a_later_task(std::string_view script) {
    // A MessageChannel message runs as a new task, after the microtasks of earlier evaluations,
    // including mutation observer callbacks, have drained.
    return "new Promise((resolve) => { const channel = new MessageChannel(); "
           "channel.port1.onmessage = () => resolve(" +
           std::string(script) + "); channel.port2.postMessage(0); })";
}

TEST_F(PageScripts, EarlyWrapperAppliesOnceWhenTheShellAppearsOrAfter15SecondsAnyway) {
    struct Case {
        const char* name;
        int elapsed_ms;
        bool shell_before;
    };
    // Whatever comes first, the shell or the end of the wait, the theme goes on once, and
    // the other never runs it again.
    for (const auto& c :
         {Case{"shell just in time", 14'999, true}, Case{"no shell in 15 s", 15'000, false}}) {
        SCOPED_TRACE(c.name);
        open("layout=bare");
        // The fake clock must be installed before the wrapper, so that the wrapper's timer goes
        // into its list.
        run(std::string(kFakeClock));
        // A counter in place of the apply counts how many times the wrapper runs it.
        run(early_script("harbour@3", "window.__earlyRuns = (window.__earlyRuns || 0) + 1"));
        // A bare page leaves exactly one pending timer, with a 15000 ms delay.
        EXPECT_EQ(text(run("__fakeClock.delays()")), "[15000]");
        const std::string shell =
            "document.body.append(document.createElement('aside'), "
            "document.createElement('main'))";
        // Read in a later task, so the mutation callback from adding the shell has already run.
        const std::string state = in_a_later_task(
            "[String(window.__LORVANEL_EARLY_APPLIED__), window.__earlyRuns ?? 0, "
            "__fakeClock.delays().length]");
        if (c.shell_before) run(shell);
        run("__fakeClock.advance(" + std::to_string(c.elapsed_ms) + ")");
        // After the first trigger: applied once, with no timer left.
        EXPECT_EQ(text(run(state)), R"(["harbour@3",1,0])");
        // In the timeout case the shell arrives late; it must not trigger a second run.
        if (!c.shell_before) run(shell);
        // Moves far past every delay to show no timer was left to run the apply again.
        run("__fakeClock.advance(60000)");
        EXPECT_EQ(text(run(state)), R"(["harbour@3",1,0])");
    }
}

TEST_F(PageScripts, EarlyWrapperReappliesAfterEachReload) {
    open("view=home-icon&delay=300");
    // add_early_script makes the wrapper run in each new document the page loads, so reloads
    // exercise it.
    auto added = page_->add_early_script(early_script("harbour@3", apply_script(test_theme())));
    ASSERT_TRUE(added) << added.error();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Each reload waits for both the shell and the wrapper's applied marker.
        reload(std::string(t::kHostShellSettled) +
               " && window.__LORVANEL_EARLY_APPLIED__ === 'harbour@3'");
        EXPECT_EQ(run(verify_script(meta_json(test_theme()))).at("pass"), true);
        // The theme must also be complete and in place after each reload, not only reported.
        wait(kThemed);
    }
}

TEST_F(PageScripts, EarlyWrapperStopsOnceRemoved) {
    open("view=home-icon");
    auto added = page_->add_early_script(early_script("harbour@3", apply_script(test_theme())));
    ASSERT_TRUE(added) << added.error();
    // One reload with the script in place shows it works before removal.
    reload(std::string(t::kHostShellSettled) +
           " && window.__LORVANEL_EARLY_APPLIED__ === 'harbour@3'");
    // remove_early_script takes the handle add_early_script returned.
    auto removed = page_->remove_early_script(*added);
    ASSERT_TRUE(removed) << removed.error();
    reload(std::string(t::kHostShellSettled));
    // The wrapper sets the generation first thing, so it did not run at all.
    EXPECT_EQ(run("typeof window.__LORVANEL_EARLY_GENERATION__"), "undefined");
    EXPECT_EQ(run("document.documentElement.classList.contains('lorvanel-codex-skin')"), false);
}

TEST_F(PageScripts, OnlyTheNewestEarlyGenerationApplies) {
    open("view=home-icon");
    // Builds a statement that records in page order which generation's apply ran.
    const auto ran = [](std::string_view generation) {
        return "(window.__earlyRuns = window.__earlyRuns || []).push(" +
               json::write_string(generation) + ");\n";
    };
    // Registered first, the older generation runs first in each new document.
    auto older = page_->add_early_script(early_script("moss@1", ran("moss@1")));
    ASSERT_TRUE(older) << older.error();
    auto newer = page_->add_early_script(
        early_script("harbour@3", ran("harbour@3") + apply_script(test_theme())));
    ASSERT_TRUE(newer) << newer.error();
    // The newer registration runs after it and ends up the one that applies.
    reload(std::string(t::kHostShellSettled) +
           " && window.__LORVANEL_EARLY_APPLIED__ === 'harbour@3'");
    // Only harbour@3's apply ran, and the generation ends as harbour@3.
    EXPECT_EQ(text(run("[window.__earlyRuns, __LORVANEL_EARLY_GENERATION__]")),
              R"([["harbour@3"],"harbour@3"])");
    EXPECT_EQ(run(verify_script(meta_json(test_theme()))).at("pass"), true);
}

TEST_F(PageScripts, EarlyWrapperLogsAFailedApplyAndDoesNotMarkIt) {
    open("view=home-icon");
    // Console events do not reach the test; the page keeps what it logs instead.
    auto logger = page_->add_early_script(R"js((() => {
      window.__consoleErrors = [];
      const original = console.error;
      console.error = (...args) => {
        window.__consoleErrors.push(args.map(String).join(" "));
        original.apply(console, args);
      };
    })())js");
    ASSERT_TRUE(logger) << logger.error();
    // An apply that throws, to exercise the wrapper's error path.
    auto added = page_->add_early_script(
        early_script("harbour@3", "(() => { throw new Error(\"boom\"); })()"));
    ASSERT_TRUE(added) << added.error();
    reload(std::string(t::kHostShellSettled) + " && window.__consoleErrors.length > 0");
    // The error is logged with its prefix and message; the generation is set, but the applied
    // marker is not.
    EXPECT_EQ(
        text(run(
            "[__consoleErrors, __LORVANEL_EARLY_GENERATION__, typeof __LORVANEL_EARLY_APPLIED__]")),
        R"([["[lorvanel] early inject failed Error: boom"],"harbour@3","undefined"])");
}

// ---- only the host's own pages ----

// What the early wrapper and the scope script are tested on: a web page that looks like the
// host's shell to the wrapper, and a theme whose sheet names a local address, which such a
// page would fetch from its own server.
constexpr std::string_view kLookalike =
    "<!doctype html><title>Sign in</title><aside></aside><main>web</main>";

// The sheet names a path on the page's own origin, so any document that installed it would request
// it from the test server.
core::BuiltTheme theme_with_local_address() {
    auto theme = test_theme();
    theme.codex.css = "main { background-image: url(/theme-main.png); }";
    return theme;
}

TEST_F(PageScripts, PageScopeReadsTheDocumentsAddress) {
    // Serves the lookalike page for every request.
    t::TestServer web([](const t::Request&) -> t::Reply {
        return t::respond(200, std::string(kLookalike), {{"Content-Type", "text/html"}});
    });
    struct Case {
        const char* name;
        std::string url;
        std::string scope;
    };
    // For an http page the scope is the scheme, then the origin with the port; for about:blank it
    // is "about: " with nothing after.
    const Case cases[] = {
        {"the stand-in host's file page", t::host_shell_fixture_url("view=home-icon"),
         fixture_scope()},
        {"a web page", web.url("/signin?next=1"),
         "http: http://127.0.0.1:" + std::to_string(web.port())},
        {"a blank document", "about:blank", "about: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = page_->navigate(c.url, "document.readyState === 'complete'");
        ASSERT_TRUE(opened) << opened.error();
        // The scope script's output, compared as a JSON string.
        EXPECT_EQ(run(std::string(core::PAGE_SCOPE_SCRIPT)), bj::value(c.scope));
        // Of the three cases here, only the fixture's own scope counts as a host page.
        EXPECT_TRUE(core::is_host_page_scope(c.scope) == (c.scope == fixture_scope()));
    }
    // A scope of this form is also accepted as a host page.
    EXPECT_TRUE(core::is_host_page_scope("app: app://-"));
}

TEST_F(PageScripts, EarlyWrapperThemesOnlyTopDocumentsAtTheAddressItWasAppliedTo) {
    // An atomic counter of requests for the sheet's image, read by the test after the navigation.
    std::atomic<int> theme_fetches{0};
    t::TestServer web([&](const t::Request& request) -> t::Reply {
        if (request.target.starts_with("/theme-main.png")) ++theme_fetches;
        return t::respond(200, std::string(kLookalike), {{"Content-Type", "text/html"}});
    });
    const auto theme = theme_with_local_address();
    open("view=home-icon");
    auto added = page_->add_early_script(early_script("harbour@3", apply_script(theme)));
    ASSERT_TRUE(added) << added.error();
    const std::string themed = " && window.__LORVANEL_EARLY_APPLIED__ === 'harbour@3'";
    // The first load at the fixture's address is themed.
    reload(std::string(t::kHostShellSettled) + themed);

    // Frames of the themed page run early scripts too: a srcdoc frame that looks like the
    // shell, and a blank one.
    run(R"js((() => {
      const srcdoc = Object.assign(document.createElement("iframe"), { id: "srcdoc-frame" });
      srcdoc.srcdoc = "<aside></aside><main>frame</main>";
      const blank = Object.assign(document.createElement("iframe"), { id: "blank-frame" });
      document.body.append(srcdoc, blank);
    })())js");
    // Waits until the srcdoc frame has parsed its main and finished loading, so the check that
    // follows is not premature.
    wait(
        "document.getElementById('srcdoc-frame').contentDocument?.querySelector('main') !== null"
        " && document.getElementById('srcdoc-frame').contentDocument.readyState === 'complete'");
    const std::string frames = in_a_later_task(R"js(["srcdoc-frame", "blank-frame"].map((id) => {
      const frame = document.getElementById(id).contentWindow;
      return [typeof frame.__LORVANEL_EARLY_GENERATION__, typeof frame.__LORVANEL__,
              frame.document.getElementById("lorvanel-theme-style-codex") !== null];
    }))js");
    // Neither frame gets a generation, state or style, so the wrapper acts only in the top
    // document.
    EXPECT_EQ(text(run(frames)),
              R"([["undefined","undefined",false],["undefined","undefined",false]])");

    // The page goes to a web page: nothing of the theme, and nothing fetched for it.
    auto opened = page_->navigate(web.url("/signin"), "document.readyState === 'complete'");
    ASSERT_TRUE(opened) << opened.error();
    // No generation, state, applied marker or style, so the scope check comes before the wrapper
    // records anything.
    EXPECT_EQ(text(run(in_a_later_task(
                  "[typeof window.__LORVANEL_EARLY_GENERATION__, typeof window.__LORVANEL__, "
                  "typeof window.__LORVANEL_EARLY_APPLIED__, "
                  "document.getElementById('lorvanel-theme-style-codex') !== null]"))),
              R"(["undefined","undefined","undefined",false])");
    // The local-address sheet was never installed, so the server saw no request for its image.
    EXPECT_EQ(theme_fetches.load(), 0);

    // Back on the host's page, the same script themes it again.
    opened = page_->navigate(t::host_shell_fixture_url("view=home-icon"),
                             std::string(t::kHostShellSettled) + themed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(run(verify_script(meta_json(theme))).at("pass"), true);
}

}  // namespace
