// test-resource: chromium
// The built-in themes read well on the host's pages: each package is applied to the host-shell
// fixture in headless Chromium, and every text the theme draws or recolours is measured
// against the pixels that lie under it (WCAG contrast: 4.5:1, 3:1 for large text and for the
// scroll-bar thumb).
//
// Under each text means: one screenshot of the page with every measured text made
// transparent (so that texts which overlap on the fixture do not count as each other's
// background, and the twinkling sparkles held at their brightest), read inside the text's
// glyph boxes. The text colour is its computed colour, its alpha and the opacity of its
// ancestors laid over each of those pixels; the worst pixel decides.
//
// LORVANEL_CONTRAST_SHOTS=<folder> also writes each themed view there as a PNG and prints
// every ratio, for looking at a palette change.
//
// The overlay's parts are also kept off what the host draws on its home view (its texts,
// icons, controls, header and composer), at the shots' size and at the demo host's.

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "lorvanel/core/inject.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/package.hpp"
#include "lorvanel/core/result.hpp"
#include "support/browser_page.hpp"
#include "support/chromium_suite.hpp"
#include "support/host_shell_fixture.hpp"

namespace {

namespace bj = boost::json;
namespace core = lorvanel::core;
namespace json = lorvanel::core::json;
namespace t = lorvanel::testing;

/// How a case finds its text: the text nodes of an element, the `::after` content of an
/// element, the placeholder of a text field, or the scroll-bar thumb of a scroller.
enum class Kind { Text, After, Placeholder, Thumb };

/// Where a text lies: in the theme's overlay, or in the host's page beneath the overlay.
/// The host's texts are measured with the overlay taken away, since what the overlay draws
/// would lie above them, not under them (and the overlay is kept off them, as
/// `OverlayLeavesTheShellsContentClear` checks).
enum class Layer { Overlay, Host };

struct Case {
    const char* name;
    const char* view;  // the fixture's view on which the text shows
    Layer layer;
    Kind kind;
    const char* selector;
};

// The overlay's parts show on the home view only.
constexpr Case kCases[] = {
    {"badge", "home-icon", Layer::Overlay, Kind::Text, "#lorvanel-codex-skin-chrome .ossel-note"},
    {"brand_title", "home-icon", Layer::Overlay, Kind::Text,
     "#lorvanel-codex-skin-chrome .ossel-brand-title"},
    {"brand_subtitle", "home-icon", Layer::Overlay, Kind::Text,
     "#lorvanel-codex-skin-chrome .ossel-brand-subtitle"},
    {"ribbon", "home-icon", Layer::Overlay, Kind::Text,
     "#lorvanel-codex-skin-chrome .ossel-ribbon"},
    {"signature", "home-icon", Layer::Overlay, Kind::Text,
     "#lorvanel-codex-skin-chrome .ossel-signature"},
    {"tagline", "home-icon", Layer::Host, Kind::After, "[role=\"main\"].ossel-home"},
    {"home_heading", "home-icon", Layer::Host, Kind::Text, "main.main-surface h1"},
    {"sidebar_item", "home-icon", Layer::Host, Kind::Text, "aside.app-shell-left-panel nav"},
    {"composer_placeholder", "home-icon", Layer::Host, Kind::Placeholder,
     ".composer-surface-chrome textarea"},
    {"sidebar_scrollbar_thumb", "home-icon", Layer::Host, Kind::Thumb,
     "aside.app-shell-left-panel"},
    {"main_scrollbar_thumb", "home-icon", Layer::Host, Kind::Thumb, "main.main-surface"},
    {"user_turn", "chat", Layer::Host, Kind::Text, "[data-message-author-role=\"user\"]"},
    {"assistant_turn", "chat", Layer::Host, Kind::Text, "[data-message-author-role=\"assistant\"]"},
    {"chat_sidebar_item", "chat", Layer::Host, Kind::Text, "aside.app-shell-left-panel nav"},
};

constexpr const char* kViews[] = {"home-icon", "chat"};

const char* layer_name(Layer layer) {
    return layer == Layer::Overlay ? "overlay" : "host";
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return "text";
        case Kind::After:
            return "after";
        case Kind::Placeholder:
            return "placeholder";
        case Kind::Thumb:
            return "thumb";
    }
    return "text";
}

// The glyph boxes of an element's `::after` text. A pseudo-element has no boxes to read, so a
// span with its computed style and text stands in for it for a moment, the pseudo-element
// hidden meanwhile: the span is laid out where the pseudo-element was, whatever the
// element's layout (a centred column puts the host's home tagline in its middle).
constexpr std::string_view kAfterRects = R"js(const afterRects = (el) => {
  const after = getComputedStyle(el, "::after");
  let text = "";
  try { text = JSON.parse(after.content); } catch (e) { text = ""; }
  if (!text) return [];
  const twin = document.createElement("span");
  for (const name of after) {
    if (name !== "content") twin.style.setProperty(name, after.getPropertyValue(name));
  }
  twin.textContent = text;
  const hidden = document.createElement("style");
  hidden.textContent = "[data-after-twin]::after { display: none !important; }";
  el.setAttribute("data-after-twin", "");
  document.head.append(hidden);
  el.append(twin);
  const range = document.createRange();
  range.selectNodeContents(twin);
  const rects = [...range.getClientRects()].map((r) => [r.left, r.top, r.right, r.bottom]);
  twin.remove();
  hidden.remove();
  el.removeAttribute("data-after-twin");
  return rects;
};
)js";

// Before the shot: each case's colour (r, g, b, alpha with the ancestors' opacity), whether
// it is large text, and its glyph boxes; then a style that hides every measured text. Kept
// on the window for the measuring script. Needs `kAfterRects` before it.
constexpr std::string_view kCollect = R"js(((cases) => {
  const channels = (text) => {
    const parts = (text.match(/[\d.]+/g) || []).map(Number);
    return parts.length >= 3 ? [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1] : null;
  };
  const opacity = (el) => {
    let value = 1;
    for (let e = el; e; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
    return value;
  };
  const large = (cs) => {
    const size = parseFloat(cs.fontSize), weight = Number(cs.fontWeight);
    return size >= 24 || (size >= 18.66 && weight >= 700);
  };
  const width = (cs, text) => {
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return ctx.measureText(text).width + (parseFloat(cs.letterSpacing) || 0) * [...text].length;
  };
  const contentBox = (el) => {
    const box = el.getBoundingClientRect(), cs = getComputedStyle(el);
    const left = box.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft);
    const top = box.top + parseFloat(cs.borderTopWidth) + parseFloat(cs.paddingTop);
    const right = box.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight);
    const bottom = box.bottom - parseFloat(cs.borderBottomWidth) - parseFloat(cs.paddingBottom);
    return {left, top, right, bottom};
  };
  const hide = [
    "#lorvanel-codex-skin-chrome .ossel-sparkles i { animation: none !important; opacity: 1 !important; }",
  ];
  const emptied = [];
  const out = {};
  for (const c of cases) {
    const el = document.querySelector(c.selector);
    if (!el) { out[c.name] = {error: "no element " + c.selector}; continue; }
    const cs = getComputedStyle(el);
    let color, rects = [], isLarge = large(cs), track = null;
    if (c.kind === "text") {
      color = channels(cs.color);
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.data.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) rects.push([r.left, r.top, r.right, r.bottom]);
      }
      hide.push(`${c.selector}, ${c.selector} * { color: transparent !important; }`);
    } else if (c.kind === "after") {
      const after = getComputedStyle(el, "::after");
      color = channels(after.color);
      isLarge = large(after);
      rects = afterRects(el);
      if (!rects.length) { out[c.name] = {error: "no ::after text"}; continue; }
      hide.push(`${c.selector}::after { color: transparent !important; }`);
    } else if (c.kind === "placeholder") {
      const holder = getComputedStyle(el, "::placeholder");
      color = channels(holder.color);
      isLarge = large(holder);
      const box = contentBox(el), size = parseFloat(holder.fontSize);
      const line = parseFloat(holder.lineHeight) || size * 1.2;
      const right = Math.min(box.right, box.left + width(holder, el.placeholder));
      rects.push([box.left, box.top, right, box.top + line]);
      // A transparent ::placeholder still leaves faint glyphs in the shot: take the text away.
      emptied.push(el);
    } else {
      // The thumb's colour over the track's colour over the scroller's background: the 10 px
      // column at its inner right edge, its rounded corners left out.
      color = channels(getComputedStyle(el, "::-webkit-scrollbar-thumb").backgroundColor);
      track = channels(getComputedStyle(el, "::-webkit-scrollbar-track").backgroundColor) || [0, 0, 0, 0];
      const box = el.getBoundingClientRect();
      const right = box.right - parseFloat(cs.borderRightWidth);
      const corner = parseFloat(cs.borderTopRightRadius) || 0;
      rects.push([right - 10, box.top + corner + 2, right, box.bottom - corner - 2]);
      isLarge = true;
    }
    if (!color) { out[c.name] = {error: "no colour"}; continue; }
    color[3] *= opacity(el);
    if (!rects.length) { out[c.name] = {error: "no glyph boxes"}; continue; }
    out[c.name] = {color, track, large: isLarge, rects, layer: c.layer};
  }
  window.__contrastCases = out;
  const style = document.createElement("style");
  style.id = "contrast-probe";
  style.textContent = hide.join("\n");
  const install = () => {
    document.head.appendChild(style);
    for (const el of emptied) {
      el.dataset.contrastPlaceholder = el.placeholder;
      el.placeholder = "";
    }
  };
  return {cases: out, css: style.textContent, install};
}))js";

// The shot decoded in the page; per case the worst ratio over its pixels and the ratio
// against their mean.
constexpr std::string_view kMeasure = R"js((async (png, layer) => {
  const img = new Image();
  img.src = "data:image/png;base64," + png;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext("2d", {willReadFrequently: true});
  ctx.drawImage(img, 0, 0);
  const w = canvas.width, h = canvas.height;
  const px = ctx.getImageData(0, 0, w, h).data;
  const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const lum = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const ratio = (a, b) => {
    const x = lum(a), y = lum(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));
  const out = {size: [w, h, innerWidth, innerHeight]};
  for (const [name, c] of Object.entries(window.__contrastCases)) {
    if (c.layer !== layer) continue;
    if (c.error) { out[name] = c; continue; }
    let worst = Infinity, at = null, n = 0;
    const sum = [0, 0, 0];
    for (const [left, top, right, bottom] of c.rects) {
      for (let y = Math.max(0, Math.round(top)); y < Math.min(h, Math.round(bottom)); y++) {
        for (let x = Math.max(0, Math.round(left)); x < Math.min(w, Math.round(right)); x++) {
          const i = (y * w + x) * 4;
          let below = [px[i], px[i + 1], px[i + 2]];
          if (c.track) below = over(c.track, below);
          const r = ratio(over(c.color, below), below);
          if (r < worst) { worst = r; at = [x, y, ...below.map(Math.round)]; }
          sum[0] += below[0]; sum[1] += below[1]; sum[2] += below[2];
          n++;
        }
      }
    }
    if (!n) { out[name] = {error: "no pixels under the text"}; continue; }
    const mean = sum.map((v) => v / n);
    out[name] = {worst, at, mean: ratio(over(c.color, mean), mean), needed: c.large ? 3 : 4.5, pixels: n};
  }
  return out;
}))js";

std::string hex_ratio(double value) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << value << ":1";
    return out.str();
}

std::string decode_base64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (length < 0) return {};
    bytes.resize(std::size_t(length));
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) bytes.pop_back();
    return bytes;
}

/// The apply payload of the built-in theme `id`.
lorvanel::Result<std::string> builtin_payload(const std::string& id) {
    auto theme = core::build_theme(std::filesystem::path(LORVANEL_THEMES_DIR) / (id + ".lorvanel"));
    if (!theme) return lorvanel::fail(theme.error());
    return core::build_apply_payload(*theme);
}

class ThemeContrast : public t::ChromiumSuite<ThemeContrast>,
                      public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(chromium_) << start_error_;
        auto page = t::BrowserPage::open(chromium_->first_page());
        ASSERT_TRUE(page) << page.error();
        page_ = std::move(*page);
        // A desktop window's size, at one device pixel per CSS pixel.
        auto sized = page_->request(
            "Emulation.setDeviceMetricsOverride",
            {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
        ASSERT_TRUE(sized) << sized.error();
    }
    void TearDown() override { page_.reset(); }

    bj::value run(std::string script) {
        auto value = page_->evaluate(std::move(script));
        EXPECT_TRUE(value) << value.error();
        return value ? *value : bj::value();
    }

    std::string screenshot() {
        auto shot = page_->request("Page.captureScreenshot", {{"format", "png"}});
        EXPECT_TRUE(shot) << shot.error();
        if (!shot || !shot->is_object() || !shot->as_object().contains("data")) return {};
        return std::string(shot->at("data").as_string());
    }

    std::unique_ptr<t::BrowserPage> page_;
};

TEST_P(ThemeContrast, EveryTextReadsAgainstWhatLiesUnderIt) {
    const std::string id = GetParam();
    const auto payload = builtin_payload(id);
    ASSERT_TRUE(payload) << payload.error();
    const char* shots = std::getenv("LORVANEL_CONTRAST_SHOTS");

    for (const char* view : kViews) {
        SCOPED_TRACE(view);
        auto opened = page_->navigate(t::host_shell_fixture_url(std::string("view=") + view),
                                      std::string(t::kHostShellSettled));
        ASSERT_TRUE(opened) << opened.error();
        // The host's composer shows a hint while it is empty.
        run("document.querySelector('.composer-surface-chrome textarea').placeholder = "
            "'Ask anything'");
        run(*payload);
        // The home view's overlay is laid out and its pictures are decoded before the shot.
        auto ready = page_->wait_until(
            "document.getElementById('lorvanel-codex-skin-chrome') !== null && "
            "document.documentElement.style.getPropertyValue('--lorvanel-image-hero') !== ''");
        ASSERT_TRUE(ready) << ready.error();
        run(R"js((async () => {
          const root = document.documentElement.style;
          for (const name of ["--lorvanel-image-hero", "--lorvanel-image-pattern"]) {
            const url = /url\("([^"]+)"\)/.exec(root.getPropertyValue(name));
            if (!url) continue;
            const img = new Image();
            img.src = url[1];
            await img.decode();
          }
          await document.fonts.ready;
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          return true;
        })())js");
        if (shots) {
            std::ofstream(std::filesystem::path(shots) / (id + "-" + view + ".png"),
                          std::ios::binary)
                << decode_base64(screenshot());
        }

        bj::array cases;
        for (const Case& c : kCases) {
            if (std::string_view(c.view) != view) continue;
            cases.push_back(bj::object{{"name", c.name},
                                       {"layer", layer_name(c.layer)},
                                       {"kind", kind_name(c.kind)},
                                       {"selector", c.selector}});
        }
        const auto collected = run(
            "(() => { " + std::string(kAfterRects) + "const r = " + std::string(kCollect) + "(" +
            bj::serialize(cases) + "); r.install(); return {cases: r.cases, css: r.css}; })()");
        // First the overlay's texts over everything; then the host's, the overlay hidden.
        bj::object measured;
        for (const Layer layer : {Layer::Overlay, Layer::Host}) {
            if (layer == Layer::Host) {
                run("document.getElementById('contrast-probe').textContent += "
                    "'\\n#lorvanel-codex-skin-chrome { display: none !important; }'");
            }
            run("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
                "done(true))))");
            const std::string png = screenshot();
            ASSERT_FALSE(png.empty());
            const auto part = run(std::string(kMeasure) + "(" + json::write_string(png) + ", " +
                                  json::write_string(layer_name(layer)) + ")");
            ASSERT_TRUE(part.is_object()) << bj::serialize(collected);
            for (const auto& [key, value] : part.as_object()) measured[key] = value;
        }
        run("document.getElementById('contrast-probe').remove(); "
            "for (const el of document.querySelectorAll('[data-contrast-placeholder]')) { "
            "el.placeholder = el.dataset.contrastPlaceholder; "
            "delete el.dataset.contrastPlaceholder; }");
        EXPECT_EQ(measured.at("size"), (bj::array{1280, 800, 1280, 800}));

        for (const Case& c : kCases) {
            if (std::string_view(c.view) != view) continue;
            const auto& result = measured.at(c.name).as_object();
            const std::string label = id + " " + c.name;
            if (result.contains("error")) {
                ADD_FAILURE() << label << ": " << result.at("error").as_string();
                continue;
            }
            const double worst = result.at("worst").to_number<double>();
            const double mean = result.at("mean").to_number<double>();
            const double needed = result.at("needed").to_number<double>();
            if (shots) {
                std::cout << std::left << std::setw(40) << label << " worst " << hex_ratio(worst)
                          << "  mean " << hex_ratio(mean) << ", worst pixel x, y, r, g, b "
                          << bj::serialize(result.at("at")) << "  needs " << hex_ratio(needed)
                          << "\n";
            }
            EXPECT_GE(worst, needed)
                << label << ": " << hex_ratio(worst) << " at its worst pixel (" << hex_ratio(mean)
                << " against the mean), needs " << hex_ratio(needed) << "; colour and boxes "
                << bj::serialize(collected.at("cases").at(c.name));
        }
    }
}

// What the overlay's shown parts lie over on the home view: each part (the brand, the ribbon,
// the print, the signature, every sparkle) against the shell's texts, its icons and
// controls, its header and composer, and the theme's own tagline. Needs `kAfterRects`.
constexpr std::string_view kOverlaps = R"js((() => {
  const overlay = document.getElementById("lorvanel-codex-skin-chrome");
  const parts = [...overlay.querySelectorAll(
    ".ossel-brand, .ossel-ribbon, .ossel-polaroid, .ossel-signature, .ossel-sparkles i")]
    .filter((part) => part.getClientRects().length > 0);
  const shell = document.getElementById("app");
  const content = [];
  const walker = document.createTreeWalker(shell, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) content.push([JSON.stringify(node.data.trim()), r]);
  }
  const drawn = "svg, button, textarea, header, .composer-surface-chrome, [data-testid=home-icon]";
  for (const el of shell.querySelectorAll(drawn)) {
    content.push([el.localName + (el.getAttribute("class") ? "." + el.getAttribute("class") : ""),
                  el.getBoundingClientRect()]);
  }
  const home = document.querySelector('[role="main"].ossel-home');
  for (const [left, top, right, bottom] of home ? afterRects(home) : []) {
    content.push(["the tagline", {left, top, right, bottom}]);
  }
  const found = [];
  for (const part of parts) {
    const a = part.getBoundingClientRect();
    const sparkle = [...part.parentNode.children].indexOf(part) + 1;
    const name = part.getAttribute("class") || "sparkle " + sparkle;
    for (const [what, b] of content) {
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        found.push(name + " over " + what);
      }
    }
  }
  return {parts: parts.length, found};
})())js";

TEST_P(ThemeContrast, OverlayLeavesTheShellsContentClear) {
    const auto payload = builtin_payload(GetParam());
    ASSERT_TRUE(payload) << payload.error();
    struct Size {
        int width;
        int height;
    };
    // The contrast shots' window, and the demo's host window.
    for (const Size size : {Size{1280, 800}, Size{1100, 760}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto sized = page_->request("Emulation.setDeviceMetricsOverride", {{"width", size.width},
                                                                           {"height", size.height},
                                                                           {"deviceScaleFactor", 1},
                                                                           {"mobile", false}});
        ASSERT_TRUE(sized) << sized.error();
        auto opened = page_->navigate(t::host_shell_fixture_url("view=home-icon"),
                                      std::string(t::kHostShellSettled));
        ASSERT_TRUE(opened) << opened.error();
        run(*payload);
        auto ready = page_->wait_until(
            "document.getElementById('lorvanel-codex-skin-chrome') !== null && "
            "document.querySelector('[role=\"main\"].ossel-home') !== null");
        ASSERT_TRUE(ready) << ready.error();
        const auto overlaps = run("(() => { " + std::string(kAfterRects) + "return " +
                                  std::string(kOverlaps) + "; })()");
        ASSERT_TRUE(overlaps.is_object()) << bj::serialize(overlaps);
        // Every part shows: the brand, the ribbon, the print, the signature, 8 sparkles.
        EXPECT_EQ(overlaps.at("parts"), 12);
        EXPECT_EQ(overlaps.at("found"), bj::array());
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinThemes, ThemeContrast,
                         ::testing::Values("lorvanel-dawn", "lorvanel-moss", "lorvanel-nocturne"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

}  // namespace
