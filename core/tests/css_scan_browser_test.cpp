// test-resource: chromium
// The remote-resource scan of style sheets checked against what headless Chromium really
// fetches: each sheet of the table is applied to a page, and a loopback server that every
// address in the table points at counts the requests the browser made.
//
// Each sheet runs in two pages: one served over http (addresses resolve against an http
// base, as on the web) and one opened from a file (a base of another scheme, as the host's
// own pages are), since "http:host/x" is a relative reference only against an http base.
// A case with a brand text is installed by the real apply script instead, with the sheet as
// the theme's own, and what is checked is whether the theme builds.

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/package.hpp"
#include "support/browser_page.hpp"
#include "support/chromium_suite.hpp"
#include "support/env.hpp"
#include "support/test_server.hpp"

namespace {

namespace core = lorvanel::core;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;

enum class Expect {
    Remote,    // flagged, and the browser fetches from the server in some page
    Harmless,  // not flagged, and the browser fetches nothing from the server
    Flagged,   // flagged although the browser may fetch nothing (the rule is wider)
};

struct SheetCase {
    const char* name;
    std::string sheet;  // "{T}" stands for the counting server's host and port
    Expect expect;
    // A brand text ("{T}" as above) of the theme whose style sheet `sheet` is.
    const char* copy_key = nullptr;
    std::string copy_text = {};
};

std::vector<SheetCase> sheet_cases() {
    return {
        // Schemes without two slashes.
        {"quoted_scheme_no_slashes", R"(.a{background-image:url("http:{T}/x")})", Expect::Remote},
        {"bare_scheme_no_slashes", R"(.a{background-image:url(http:{T}/x)})", Expect::Remote},
        {"scheme_one_slash", R"(.a{background-image:url("http:/{T}/x")})", Expect::Remote},
        {"scheme_backslashes", R"(.a{background-image:url("http:\\{T}/x")})", Expect::Remote},
        {"image_set_scheme_no_slashes", R"(.a{background-image:image-set("http:{T}/x" 1x)})",
         Expect::Remote},
        {"font_face_scheme_no_slashes",
         R"(@font-face{font-family:F;src:url("http:{T}/f")} .a{font-family:F})", Expect::Remote},
        {"font_face_bare_scheme_no_slashes",
         R"(@font-face{font-family:G;src:url(http:{T}/g)} .a{font-family:G})", Expect::Remote},
        // Tabs, line feeds and controls inside addresses.
        {"escaped_tab_in_scheme", R"(.a{background-image:url("ht\9 tp://{T}/x")})", Expect::Remote},
        {"literal_tab_in_scheme", ".a{background-image:url(\"ht\ttp://{T}/x\")}", Expect::Remote},
        {"escaped_line_feed_in_slashes", R"(.a{background-image:url("http:/\a /{T}/x")})",
         Expect::Remote},
        {"leading_control", R"(.a{background-image:url("\1 http://{T}/x")})", Expect::Remote},
        // A string carried by a custom property.
        {"string_through_custom_property",
         R"(.a{--u:"http://{T}/x";background-image:image-set(var(--u) 1x)})", Expect::Remote},
        // Comment marks inside strings are text.
        {"comment_marks_in_strings",
         R"(.a{content:"/*"} .a{background-image:url(http://{T}/x)} .b{content:"*/"})",
         Expect::Remote},
        // The cases the scan has always caught.
        {"import_absolute", R"(@import "http://{T}/s.css";)", Expect::Remote},
        {"import_url_capitals", R"(@IMPORT URL(http://{T}/s.css);)", Expect::Remote},
        {"url_capitals", R"(.a{background-image:URL(HTTP://{T}/x)})", Expect::Remote},
        {"network_path", R"(.a{background-image:url("//{T}/x")})", Expect::Remote},
        {"network_path_backslashes", R"(.a{background-image:url("\\\\{T}/x")})", Expect::Remote},
        {"network_path_mixed_slashes", R"(.a{background-image:url('/\\{T}/x')})", Expect::Remote},
        {"white_space_before_address", ".a{background-image:url(  http://{T}/x)}", Expect::Remote},
        {"line_feed_before_quote", ".a{background-image:url(\n'//{T}/x')}", Expect::Remote},
        {"escaped_function_name", R"(.a{background-image:u\72l(http://{T}/x)})", Expect::Remote},
        {"escaped_address", R"(.a{background-image:url(\68ttp://{T}/x)})", Expect::Remote},
        {"image_set_quoted", R"(.a{background-image:image-set('http://{T}/x' 1x)})",
         Expect::Remote},
        {"webkit_image_set_second",
         R"(.a{background-image:-webkit-image-set('a.png' 2x, "//{T}/x" 1x)})", Expect::Remote},
        {"import_inside_data_sheet",
         R"(@import url("data:text/css,.a{background-image:url(http://{T}/x)}");)", Expect::Remote},
        // In Chromium a tab after a backslash is an escaped tab: the string ends there.
        {"import_tab_after_backslash_in_data_sheet",
         "@import url(\"data:text/css,.a{content:'x\\\\\t';background-image:url(http://{T}/x)}\");",
         Expect::Remote},
        {"pseudo_content_image", R"(.a::before{content:url(http://{T}/x)})", Expect::Remote},
        // Wider than the browser, on purpose.
        {"text_that_is_an_address", R"(.a{content:'http://{T}/x'})", Expect::Flagged},
        {"import_relative", R"(@import 'x.css';)", Expect::Flagged},
        {"bad_url_with_quote", R"(.a{background-image:url(http://{T}/x"y)})", Expect::Flagged},
        // Harmless.
        {"empty", "", Expect::Harmless},
        {"relative_path", R"(.a{background-image:url('img/x.png')})", Expect::Harmless},
        {"root_relative_path", R"(.a{background-image:url(/img/x.png)})", Expect::Harmless},
        {"data_url", R"(.a{background-image:url(data:image/png;base64,AAAA)})", Expect::Harmless},
        {"svg_data_url_naming_the_server",
         R"(.a{background-image:url("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'>)"
         R"(<image href='http://{T}/x' width='9' height='9'/></svg>")})",
         Expect::Harmless},
        {"address_inside_a_text", R"(.a::before{content:"see https://{T}/x"})", Expect::Harmless},
        {"image_set_data_and_relative",
         R"(.a{background-image:image-set('a.png' 1x, url(data:image/png;base64,AA) 2x)})",
         Expect::Harmless},
        {"comment_before_scheme", R"(.a{background-image:url(/**/https://{T}/x)})",
         Expect::Harmless},
        {"comment_inside_import", R"(@im/**/port 'x.css';)", Expect::Harmless},
        {"address_in_a_comment", R"(/* url(http://{T}/x) */ .a{color:red})", Expect::Harmless},
        {"import_data_sheet", R"(@import url("data:text/css,.a{color:red}");)", Expect::Harmless},
        {"import_data_sheet_fragment",
         R"(@import url("data:text/css,.a{color:red}#.a{background-image:url(http://{T}/x)}");)",
         Expect::Harmless},
        // Brand texts that the apply script sets as custom properties.
        {"tagline_address", R"(.a{background-image:image-set(var(--ossel-tagline) 1x)})",
         Expect::Remote, "tagline", "http://{T}/x"},
        {"project_prefix_network_path",
         R"(.a{background-image:image-set(var(--ossel-project-prefix) 1x)})", Expect::Remote,
         "projectPrefix", "//{T}/x"},
        {"project_label_after_backspace",  // JSON's \b is a CSS escape of U+000B
         R"(.a{background-image:image-set(var(--ossel-project-label) 1x)})", Expect::Remote,
         "projectLabel", "\bhttp://{T}/x"},
        {"tagline_text", R"(.a{background-image:image-set(var(--ossel-tagline) 1x)})",
         Expect::Harmless, "tagline", "Visit example.com"},
        {"brand_title_address", R"(.a{background-image:image-set(var(--ossel-tagline) 1x)})",
         Expect::Harmless, "brandTitle", "http://{T}/x"},
    };
}

/// The sheet with "{T}" replaced by the server's host and port.
std::string fill(std::string sheet, const std::string& host) {
    for (std::size_t at = sheet.find("{T}"); at != std::string::npos;
         at = sheet.find("{T}", at + host.size())) {
        sheet.replace(at, 3, host);
    }
    return sheet;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            chunk = chunk << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? alphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

/// Each byte as %XX.
std::string percent_encoded(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const auto u = static_cast<unsigned char>(c);
        out += {'%', hex[u >> 4], hex[u & 15]};
    }
    return out;
}

/// ASCII text in UTF-16, with a byte-order mark when asked.
std::string utf16(std::string_view ascii, bool big_endian, bool bom = false) {
    std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

/// The cases whose data: sheets are made of bytes, the addresses already filled in.
std::vector<SheetCase> encoded_cases(const std::string& host) {
    const std::string remote = fill("@import url(http://{T}/s.css);", host);
    const std::string fetching = fill(".a{background-image:url(http://{T}/x)}", host);
    const std::string harmless = ".a{color:red}";
    const auto import = [](std::string_view header, std::string_view body) {
        return "@import url(\"data:" + std::string(header) + "," + std::string(body) + "\");";
    };
    const auto le = [](std::string_view css) { return percent_encoded(utf16(css, false)); };
    // Shift_JIS takes the backslash as the second byte of a character: the string ends
    // at the next quote there, where UTF-8 reads an escaped quote and goes on.
    const std::string sjis = percent_encoded(
        fill(".a{content:\"\x83\\\";background-image:url(http://{T}/x);content:\"x\"}", host));
    // ".a{color:red}" with the unused bits of its last character set.
    const std::string unused_bits = "LmF7Y29sb3I6cmVkfR";
    return {
        {"import_inside_base64_data_sheet", import("text/css;base64", base64(fetching)),
         Expect::Remote},
        {"import_base64_after_space", import("text/css; base64", base64(fetching)), Expect::Remote},
        {"import_base64_after_spaces_capitals", import("text/css;  BASE64", base64(fetching)),
         Expect::Remote},
        {"import_utf16le_charset", import("text/css;charset=utf-16le", le(remote)), Expect::Remote},
        {"import_utf16be_charset",
         import("text/css;charset=utf-16be", percent_encoded(utf16(remote, true))), Expect::Remote},
        {"import_utf16_charset", import("text/css;charset=utf-16", le(remote)), Expect::Remote},
        {"import_utf16_charset_base64",
         import("text/css;charset=utf-16le;base64", base64(utf16(remote, false))), Expect::Remote},
        {"import_utf16le_byte_order_mark",
         import("text/css", percent_encoded(utf16(remote, false, true))), Expect::Remote},
        {"import_utf16be_byte_order_mark_over_charset",
         import("text/css;charset=utf-8", percent_encoded(utf16(remote, true, true))),
         Expect::Remote},
        {"import_utf16_inside_utf16_sheet",
         import("text/css;charset=utf-16le", le(import("text/css", le(remote)))), Expect::Remote},
        {"import_shift_jis_charset", import("text/css;charset=shift_jis", sjis), Expect::Remote},
        {"import_shift_jis_at_charset",
         import("text/css", percent_encoded("@charset \"shift_jis\";") + sjis), Expect::Remote},
        // Written where Chromium's reading of the charset parts from the standard's, which
        // takes UTF-16 in all three; Chromium reads the first two in UTF-8 and drops the last.
        {"import_charset_after_space", import("text/css;charset= utf-16le", remote),
         Expect::Remote},
        {"import_tab_before_charset", import("text/css;\tcharset=utf-16le", remote),
         Expect::Remote},
        {"import_charset_text_after_quote", import(R"(text/css;charset=\"utf-16le\"x)", remote),
         Expect::Flagged},
        // Chromium splits the parameters at every ";", also inside quotes, and takes the
        // charset the standard reads as part of the quoted value.
        {"import_charset_inside_quoted_value",
         import(R"(text/css;x=\"a;charset=utf-16le;b\")", le(remote)), Expect::Remote},
        {"import_charset_inside_quoted_value_spaces",
         import(R"(text/css; x=\"a; charset=utf-16le; b\")", le(remote)), Expect::Remote},
        {"import_charset_inside_quoted_value_base64",
         import(R"(text/css;x=\"a;charset=utf-16le;b\";base64)", base64(utf16(remote, false))),
         Expect::Remote},
        {"import_charset_inside_quoted_value_without_addresses",
         import(R"(text/css;x=\"a;charset=utf-16le;b\")", le(harmless)), Expect::Flagged},
        {"import_quoted_value_naming_charset",
         import(R"(text/css;x=\"charset=utf-16le\")", le(remote)), Expect::Flagged},
        {"import_utf16_sheet_without_addresses", import("text/css;charset=utf-16le", le(harmless)),
         Expect::Harmless},
        // A quoted value both read alike: the sheet is decoded as named, or as the document.
        {"import_quoted_value_before_charset",
         import(R"(text/css;x=\"a\";charset=utf-16le)", le(harmless)), Expect::Harmless},
        {"import_quoted_value_utf16_sheet_read_as_utf8", import(R"(text/css;x=\"a\")", le(remote)),
         Expect::Harmless},
        {"import_base64_after_space_without_addresses",
         import("text/css; base64", base64(harmless)), Expect::Harmless},
        {"import_base64_unused_bits", import("text/css;base64", unused_bits), Expect::Harmless},
        {"import_at_charset_cannot_name_utf16",
         import("text/css", percent_encoded("@charset \"utf-16le\";" + utf16(remote, false))),
         Expect::Harmless},
        {"import_ascii_inside_utf16_sheet",
         import("text/css;charset=utf-16le", le(import("text/css", remote))), Expect::Harmless},
    };
}

std::vector<SheetCase> filled_cases(const std::string& host) {
    auto cases = sheet_cases();
    for (auto& c : cases) {
        c.sheet = fill(c.sheet, host);
        c.copy_text = fill(c.copy_text, host);
    }
    for (auto& c : encoded_cases(host)) cases.push_back(std::move(c));
    return cases;
}

/// The theme of a case: its sheet as the codex style sheet, its brand text if any.
std::string package_json(const SheetCase& c) {
    std::string copy = "{}";
    if (c.copy_key) {
        copy = "{" + core::json::write_string(c.copy_key) + ":" +
               core::json::write_string(c.copy_text) + "}";
    }
    return R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"probe","displayName":"P",)"
           R"("version":1,"copy":)" +
           copy + R"(},"targets":{"codex":{"css":)" + core::json::write_string(c.sheet) + "}}}";
}

/// Whether the check refuses the case: the sheet, or for a brand text the whole build.
bool flagged(const SheetCase& c) {
    if (!c.copy_key) return core::css_has_external_resource(c.sheet);
    t::TempDir dir;
    const auto path = dir.path() / "probe.lorvanel";
    std::ofstream(path) << package_json(c);
    return !core::build_theme(path);
}

/// The apply script of the case's theme, as the engine fills it; the check is left out
/// so that the page shows what a theme it let through would do.
std::string apply_payload(const SheetCase& c) {
    core::BuiltTheme theme;
    theme.id = "probe";
    theme.displayName = "P";
    theme.version = 1;
    theme.codex.css = c.sheet;
    const std::pair<std::string_view, std::string core::ThemeCopy::*> keys[] = {
        {"brandTitle", &core::ThemeCopy::brandTitle},
        {"tagline", &core::ThemeCopy::tagline},
        {"projectPrefix", &core::ThemeCopy::projectPrefix},
        {"projectLabel", &core::ThemeCopy::projectLabel},
    };
    for (const auto& [key, member] : keys) {
        if (key == c.copy_key) theme.copy.*member = c.copy_text;
    }
    auto payload = core::build_apply_payload(theme);
    return payload ? *payload
                   : "throw new Error(" + core::json::write_string(payload.error()) + ")";
}

constexpr const char* kPage =
    "<!doctype html><html><head></head><body><div class=a>Aa</div><div class=b>Bb</div>"
    "</body></html>";

TEST(CssScan, TableAnswers) {
    for (const auto& c : filled_cases("127.0.0.1:9")) {
        EXPECT_EQ(flagged(c), c.expect != Expect::Harmless) << c.name << ": " << c.sheet;
    }
}

/// Opens a fresh document in a frame of the page (it shares the page's base address),
/// applies the case there (the sheet, or the theme's apply script) and waits until its
/// fetches have been made: styles and layout forced, fonts settled, two frames drawn.
std::string apply_case_script(const SheetCase& c) {
    const std::string apply =
        c.copy_key ? "  win.eval(" + core::json::write_string(apply_payload(c)) + ");"
                   : "  const style = doc.createElement('style');"
                     "  style.textContent = " +
                         core::json::write_string(c.sheet) +
                         ";"
                         "  doc.head.appendChild(style);";
    return "(async () => {"
           "  for (const old of document.querySelectorAll('iframe')) old.remove();"
           "  const frame = document.createElement('iframe');"
           "  const loaded = new Promise(r => frame.onload = r);"
           "  frame.srcdoc = '<!doctype html><div class=a>Aa</div><div class=b>Bb</div>';"
           "  document.body.appendChild(frame);"
           "  await loaded;"
           "  const doc = frame.contentDocument, win = frame.contentWindow;" +
           apply +
           "  for (const e of doc.querySelectorAll('div')) {"
           "    void win.getComputedStyle(e).backgroundImage; void e.offsetHeight;"
           "    void win.getComputedStyle(e, '::before').content;"
           "  }"
           "  await doc.fonts.ready;"
           "  await new Promise(r => win.requestAnimationFrame(() => "
           "win.requestAnimationFrame(r)));"
           "  return true;"
           "})()";
}

class CssScanInBrowser : public t::ChromiumSuite<CssScanInBrowser> {};

TEST_F(CssScanInBrowser, FlagsEverySheetThatMadeTheBrowserFetch) {
    ASSERT_TRUE(chromium_) << start_error_;

    // No caching, so that every case that refers to an address asks for it again.
    t::TestServer counting([](const t::Request&) {
        return t::respond(404, "", {{"Cache-Control", "no-store"}});
    });
    t::TestServer pages([](const t::Request& request) {
        if (request.target == "/page") {
            return t::Reply(t::respond(200, kPage, {{"Content-Type", "text/html"}}));
        }
        return t::Reply(t::respond(404, ""));
    });
    t::TempDir dir;
    const auto file_page = dir.path() / "page.html";
    std::ofstream(file_page) << kPage;

    auto opened = t::BrowserPage::open(chromium_->first_page());
    ASSERT_TRUE(opened) << opened.error();
    auto& page = **opened;

    const std::string host = "127.0.0.1:" + std::to_string(counting.port());
    const auto cases = filled_cases(host);
    std::vector<std::size_t> fetched(cases.size(), 0);
    std::size_t seen = 0;
    int sentinel = 0;
    for (const std::string& url : {pages.url("/page"), "file://" + file_page.string()}) {
        auto navigated = page.navigate(url, "document.readyState === 'complete'");
        ASSERT_TRUE(navigated) << navigated.error();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + " in " + url);
            auto applied = page.evaluate(apply_case_script(cases[i]));
            ASSERT_TRUE(applied) << applied.error();

            // A last request after the sheet's own: once it has arrived, so have they.
            const std::string mark = "/sentinel/" + std::to_string(++sentinel);
            auto sent = page.evaluate("new Image().src = 'http://" + host + mark + "'; true");
            ASSERT_TRUE(sent) << sent.error();
            std::vector<t::Request> requests;
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            for (;;) {
                requests = counting.requests();
                const bool arrived = std::any_of(requests.begin() + seen, requests.end(),
                                                 [&](const auto& r) { return r.target == mark; });
                if (arrived) break;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << mark;
                std::this_thread::sleep_for(5ms);
            }
            for (std::size_t k = seen; k < requests.size(); ++k) {
                if (!requests[k].target.starts_with("/sentinel/")) ++fetched[i];
            }
            seen = requests.size();
        }
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool refused = flagged(c);
        if (fetched[i] > 0) {
            EXPECT_TRUE(refused) << "fetched " << fetched[i] << ": " << c.sheet;
        }
        switch (c.expect) {
            case Expect::Remote:
                EXPECT_GT(fetched[i], 0u) << "the browser fetched nothing: " << c.sheet;
                break;
            case Expect::Harmless:
                EXPECT_EQ(fetched[i], 0u) << c.sheet;
                EXPECT_FALSE(refused) << c.sheet;
                break;
            case Expect::Flagged:
                EXPECT_TRUE(refused) << c.sheet;
                break;
        }
    }
}

}  // namespace
