(() => {
  // Installs a theme into the host's page and keeps it there while the host re-renders:
  // the style sheet, the images as custom properties on the root, the root marks and the
  // decorative overlay over the main surface. The three values below are JSON literals
  // written in by the injection engine.
  const theme = __OSSEL_THEME_JSON__;
  const css = __OSSEL_CSS_JSON__;
  const images = __OSSEL_IMAGES_JSON__;

  const APP_ID = "codex";
  const PROFILE_ID = "codex-theme-v1";
  const STYLE_ID = "lorvanel-theme-style-codex";
  const CHROME_ID = "lorvanel-codex-skin-chrome";
  const IMAGE_PREFIX = "--lorvanel-image-";
  const ART_PROPS = ["--ossel-art", "--lorvanel-art"];
  const COPY_PROPS = [
    ["--ossel-tagline", "tagline"],
    ["--ossel-project-prefix", "projectPrefix"],
    ["--ossel-project-label", "projectLabel"],
  ];
  const COMPOSER_PROPS = ["--lorvanel-composer-left", "--lorvanel-composer-width"];
  const ROOT_CLASSES = ["lorvanel-host-codex", "lorvanel-theme"];
  const IMAGE_NAME = /^[a-z0-9][a-z0-9_-]*$/i;
  // Undecodable images fall back to their data URL only below this length: longer ones
  // are dropped by the renderer from custom properties anyway.
  const DATA_URL_FALLBACK_LIMIT = 100000;
  const DEBOUNCE_MS = 120;
  const INTERVAL_MS = 5000;
  const HOME_TEXT = /what.?s on your mind|今天想|有什么.*想|on your mind/i;
  // Overlay parts: selector, display on the home view, opacity.
  const DECORATIONS = [
    [".ossel-brand", "flex", "1"],
    [".ossel-signature", "block", "1"],
    [".ossel-sparkles", "block", "0.85"],
    [".ossel-ribbon", "flex", "1"],
    [".ossel-polaroid", "block", "1"],
  ];

  const versionKey = `${theme.id}@${theme.version}`;
  const text = (value) => (value === null || value === undefined ? "" : String(value));

  // Every write goes through these helpers and happens only when the page differs, so
  // that ensure does not feed its own mutation observer.
  const addClass = (node, name) => {
    if (!node.classList.contains(name)) node.classList.add(name);
  };
  const removeClass = (node, name) => {
    if (node.classList.contains(name)) node.classList.remove(name);
  };
  const setClass = (node, name, on) => (on ? addClass(node, name) : removeClass(node, name));
  const setAttr = (node, name, value) => {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  };
  const removeAttr = (node, name) => {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  };
  const setProp = (node, name, value, priority = "") => {
    const style = node.style;
    if (style.getPropertyValue(name) !== value || style.getPropertyPriority(name) !== priority) {
      style.setProperty(name, value, priority);
    }
  };
  const removeProp = (node, name) => {
    if (node.style.getPropertyValue(name) !== "") node.style.removeProperty(name);
  };
  const setText = (node, value) => {
    if (node && node.textContent !== value) node.textContent = value;
  };
  // The URL goes into a CSS string: a fallback data URL holds package text, so quote
  // marks, backslashes and line breaks are escaped to keep it inside the string.
  const CSS_STRING_ESCAPES = { "\\": "\\\\", '"': '\\"', "\n": "\\a ", "\r": "\\d ", "\f": "\\c " };
  const cssUrl = (url) => `url("${url.replace(/[\\"\n\r\f]/g, (c) => CSS_STRING_ESCAPES[c])}")`;
  const px = (value) => `${Math.round(value)}px`;

  // 1. The page-wide registry.
  if (!window.__LORVANEL__) window.__LORVANEL__ = { hosts: {} };
  if (!window.__LORVANEL__.hosts) window.__LORVANEL__.hosts = {};
  const hosts = window.__LORVANEL__.hosts;

  // 2. A second apply first takes the first one down completely.
  if (hosts.codex && typeof hosts.codex.cleanup === "function") {
    try {
      hosts.codex.cleanup();
    } catch (error) {
      // A broken earlier install must not stop this one.
    }
  }

  // 3. Images become blob URLs: the renderer silently drops multi-megabyte data URLs
  // from custom properties.
  const ownedUrls = [];
  const resolveImage = (dataUrl, comma) => {
    try {
      const mime = dataUrl.slice(5, comma).split(";")[0] || "application/octet-stream";
      const binary = atob(dataUrl.slice(comma + 1));
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
      ownedUrls.push(url);
      return url;
    } catch (error) {
      return dataUrl.length < DATA_URL_FALLBACK_LIMIT ? dataUrl : null;
    }
  };
  const resolved = new Map();
  for (const name of Object.keys(images)) {
    const dataUrl = images[name];
    if (!IMAGE_NAME.test(name) || typeof dataUrl !== "string" || !dataUrl.startsWith("data:")) continue;
    const comma = dataUrl.indexOf(",");
    if (comma < 0) continue;
    const url = resolveImage(dataUrl, comma);
    if (url !== null) resolved.set(name, url);
  }
  const imageNames = () => [...resolved.keys()];
  const hero = Object.prototype.hasOwnProperty.call(images, "hero") ? images.hero : undefined;
  const artData = typeof hero === "string" && hero.startsWith("data:") ? hero : undefined;
  const artUrl = resolved.get("hero");

  // 4. Copy texts: defaults, then whatever the theme gives.
  const copy = {
    brandTitle: theme.displayName || theme.id || "Lorvanel",
    brandSubtitle: "",
    signature: "",
    tagline: "",
    projectPrefix: "",
    projectLabel: "",
    ribbon: "✦",
  };
  if (theme.copy && typeof theme.copy === "object") Object.assign(copy, theme.copy);

  const setArt = (root) => {
    for (const name of ART_PROPS) {
      if (artUrl) setProp(root, name, cssUrl(artUrl));
      else removeProp(root, name);
    }
  };

  const firstMatch = (find) => {
    try {
      return find() || null;
    } catch (error) {
      // A renderer without :has() throws on the selector; the next rule still applies.
      return null;
    }
  };
  const looksLikeHome = (main) => {
    const classText = main.getAttribute("class") || "";
    if (["home-main-content", "home-main", "container-name:home"].some((part) => classText.includes(part))) {
      return true;
    }
    if (main.querySelector('[data-feature="game-source"]') && main.querySelector('[class*="home-suggestions"]')) {
      return true;
    }
    return !main.querySelector("[data-message-author-role]") && HOME_TEXT.test((main.innerText || "").slice(0, 240));
  };
  const findHome = () =>
    firstMatch(() => document.querySelector('[role="main"]:has([data-testid="home-icon"])')) ||
    firstMatch(() => {
      const main = document.querySelector('[role="main"]:has([data-feature="game-source"])');
      return main && main.querySelector('[class*="home-suggestions"]') ? main : null;
    }) ||
    firstMatch(() => [...document.querySelectorAll('[role="main"]')].find(looksLikeHome));

  const element = (tag, attributes, ...children) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  };
  const buildOverlay = () =>
    element(
      "div",
      { id: CHROME_ID, "aria-hidden": "true", "data-lorvanel-chrome": "1", role: "presentation" },
      element(
        "div",
        { class: "ossel-brand" },
        element("span", { class: "ossel-note", "aria-hidden": "true" }, "✦"),
        element(
          "span",
          { class: "ossel-brand-text" },
          element("b", { class: "ossel-brand-title" }),
          element("small", { class: "ossel-brand-subtitle" }),
        ),
      ),
      element("div", { class: "ossel-signature" }),
      element("div", { class: "ossel-sparkles", "aria-hidden": "true" }, ...Array.from({ length: 8 }, () => element("i", {}))),
      element(
        "div",
        { class: "ossel-ribbon", "aria-hidden": "true" },
        element("span", {}, "✦"),
        element("b", { class: "ossel-ribbon-emoji" }),
        element("span", {}, "✦"),
      ),
      element("div", { class: "ossel-polaroid", "aria-hidden": "true" }),
    );

  // One overlay, complete, and the body's last element child so it stays above the host.
  const ensureOverlay = (body) => {
    let overlay = null;
    for (const node of document.querySelectorAll(`#${CHROME_ID}, [data-lorvanel-chrome="1"]`)) {
      if (!overlay && node.id === CHROME_ID) overlay = node;
      else node.remove();
    }
    if (overlay && (!overlay.querySelector(".ossel-brand-title") || !overlay.querySelector(".ossel-polaroid"))) {
      overlay.remove();
      overlay = null;
    }
    if (!overlay) overlay = buildOverlay();
    if (overlay.parentNode !== body || body.lastElementChild !== overlay) body.appendChild(overlay);
    return overlay;
  };

  const layOut = (root, overlay, box) => {
    const place = (name, value) => setProp(overlay, name, value, "important");
    place("position", "fixed");
    place("pointer-events", "none");
    place("overflow", "visible");
    place("z-index", "40");
    place("left", px(box.left));
    place("top", px(box.top));
    place("width", px(box.width));
    place("height", px(box.height));
    place("margin", "0px");
    place("box-sizing", "border-box");
    setProp(root, "--lorvanel-composer-left", `${Math.max(0, Math.round(box.left + 24))}px`);
    setProp(root, "--lorvanel-composer-width", `${Math.max(0, Math.round(box.width - 48))}px`);
  };

  const writeCopy = (overlay) => {
    setText(overlay.querySelector(".ossel-brand-title"), text(copy.brandTitle));
    setText(overlay.querySelector(".ossel-brand-subtitle"), text(copy.brandSubtitle));
    setText(overlay.querySelector(".ossel-signature"), text(copy.signature));
    setText(overlay.querySelector(".ossel-ribbon-emoji"), text(copy.ribbon));
  };

  const decorate = (overlay, onHome) => {
    setClass(overlay, "ossel-home-shell", onHome);
    for (const [selector, display, opacity] of DECORATIONS) {
      const part = overlay.querySelector(selector);
      if (!part) continue;
      if (onHome) setProp(part, "display", display, "important");
      else removeProp(part, "display");
      setProp(part, "visibility", "visible", "important");
      setProp(part, "opacity", opacity, "important");
    }
    const polaroid = overlay.querySelector(".ossel-polaroid");
    if (onHome && artUrl) setProp(polaroid, "background-image", cssUrl(artUrl), "important");
    else if (!onHome) removeProp(polaroid, "background-image");
  };

  const ensureProfile = (root) => {
    addClass(root, "lorvanel-codex-skin");
    setAttr(root, "data-codex-skin-theme", String(theme.id));
    setAttr(root, "data-codex-skin-brand", "lorvanel");
    setArt(root);
    for (const [name, key] of COPY_PROPS) setProp(root, name, JSON.stringify(text(copy[key])));

    const shell = document.querySelector("main.main-surface") || document.querySelector("main");
    const home = findHome();
    for (const main of document.querySelectorAll('[role="main"].ossel-home')) {
      if (main !== home) removeClass(main, "ossel-home");
    }
    if (home) addClass(home, "ossel-home");

    const body = document.body;
    if (!shell || !body) return;
    setClass(shell, "ossel-home-shell", Boolean(home));
    // The shell is measured before the overlay goes in: a freshly built overlay sits in the
    // page's flow until it is laid out, and the scroll bar it may bring narrows the shell.
    const box = shell.getBoundingClientRect();
    const overlay = ensureOverlay(body);
    layOut(root, overlay, box);
    writeCopy(overlay);
    decorate(overlay, Boolean(home));
  };

  const cleanupProfile = () => {
    const root = document.documentElement;
    if (root) {
      removeClass(root, "lorvanel-codex-skin");
      removeAttr(root, "data-codex-skin-theme");
      removeAttr(root, "data-codex-skin-brand");
      for (const name of [...ART_PROPS, ...COPY_PROPS.map(([prop]) => prop), ...COMPOSER_PROPS]) removeProp(root, name);
    }
    for (const node of document.querySelectorAll(".ossel-home, .ossel-home-shell")) {
      removeClass(node, "ossel-home");
      removeClass(node, "ossel-home-shell");
    }
    document.getElementById(CHROME_ID)?.remove();
  };

  const ensure = () => {
    const root = document.documentElement;
    if (!root) return false;
    addClass(root, "lorvanel-theme");
    addClass(root, "lorvanel-host-codex");
    setAttr(root, "data-lorvanel-host", APP_ID);
    setAttr(root, "data-lorvanel-theme", String(theme.id));
    setAttr(root, "data-lorvanel-theme-version", String(theme.version));
    for (const [name, url] of resolved) setProp(root, IMAGE_PREFIX + name, cssUrl(url));
    setArt(root);

    let style = document.getElementById(STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = STYLE_ID;
      (document.head || root).appendChild(style);
    }
    if (style.getAttribute("data-theme-version") !== versionKey) {
      style.textContent = css;
      style.setAttribute("data-theme-version", versionKey);
    }

    ensureProfile(root);
    return true;
  };

  const verifyProfile = () => {
    const root = document.documentElement;
    const hasValue = (name) => Boolean(root) && root.style.getPropertyValue(name) !== "";
    const rootClassPresent = Boolean(root) && root.classList.contains("lorvanel-codex-skin");
    const chromePresent = Boolean(document.getElementById(CHROME_ID));
    const missing = [];
    if (!rootClassPresent) missing.push({ name: "root-class", selectors: ["html.lorvanel-codex-skin"] });
    if (!chromePresent) missing.push({ name: "chrome", selectors: [`#${CHROME_ID}`] });
    const artProps = [...ART_PROPS, `${IMAGE_PREFIX}hero`];
    if (artData && !artProps.some(hasValue)) missing.push({ name: "art-variable", selectors: artProps });
    for (const name of resolved.keys()) {
      if (!hasValue(IMAGE_PREFIX + name)) missing.push({ name: `image-${name}`, selectors: [IMAGE_PREFIX + name] });
    }
    if (!document.getElementById(STYLE_ID)) missing.push({ name: "style", selectors: [`#${STYLE_ID}`] });
    return { id: PROFILE_ID, pass: missing.length === 0, missing, rootClassPresent, chromePresent, imageNames: imageNames() };
  };

  // 5. Re-run ensure after 120 ms of quiet following any change of the page's tree, and
  // every 5 s as a safety net for changes the observer does not see (attributes).
  let timer = null;
  const observer = new MutationObserver(() => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      ensure();
    }, DEBOUNCE_MS);
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  const interval = setInterval(ensure, INTERVAL_MS);

  const cleanup = () => {
    observer.disconnect();
    clearTimeout(timer);
    timer = null;
    clearInterval(interval);
    cleanupProfile();
    for (const url of ownedUrls.splice(0)) {
      try {
        URL.revokeObjectURL(url);
      } catch (error) {
        // Already gone.
      }
    }
    // The profile clean-up took the overlay, the skin marks and the art, copy and
    // composer properties; the rest goes here.
    document.getElementById(STYLE_ID)?.remove();
    const root = document.documentElement;
    if (root) {
      for (const name of ROOT_CLASSES) removeClass(root, name);
      const style = root.style;
      for (let i = style.length - 1; i >= 0; i -= 1) {
        if (style.item(i).startsWith(IMAGE_PREFIX)) style.removeProperty(style.item(i));
      }
      if (root.getAttribute("data-lorvanel-host") === APP_ID) {
        for (const name of ["data-lorvanel-host", "data-lorvanel-theme", "data-lorvanel-theme-version"]) removeAttr(root, name);
      }
    }
    delete hosts.codex;
    return true;
  };

  // 6. Publish the state, install once, report.
  hosts.codex = {
    cleanup,
    ensure,
    observer,
    interval,
    themeId: theme.id,
    version: theme.version,
    imageNames: imageNames(),
    profileId: PROFILE_ID,
    verifyProfile,
  };
  ensure();
  return { installed: true, appId: APP_ID, themeId: theme.id, version: theme.version, images: imageNames() };
})()
