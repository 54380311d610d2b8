(() => {
  // Takes the theme out of the page. A live install removes itself; otherwise (the page
  // was never themed here, or its state is gone) the marks are removed one by one.
  const hosts = window.__LORVANEL__ ? window.__LORVANEL__.hosts : undefined;
  const state = hosts ? hosts.codex : undefined;
  if (state && typeof state.cleanup === "function") return state.cleanup();

  for (const id of ["lorvanel-theme-style-codex", "lorvanel-codex-skin-chrome"]) {
    document.getElementById(id)?.remove();
  }
  const removeClasses = (node, names) => {
    for (const name of names) if (node.classList.contains(name)) node.classList.remove(name);
  };
  const root = document.documentElement;
  if (root) {
    removeClasses(root, ["lorvanel-codex-skin", "lorvanel-host-codex", "lorvanel-theme"]);
    for (const name of [
      "data-lorvanel-host",
      "data-lorvanel-theme",
      "data-lorvanel-theme-version",
      "data-codex-skin-theme",
      "data-codex-skin-brand",
    ]) {
      root.removeAttribute(name);
    }
    const style = root.style;
    for (const name of ["--ossel-art", "--lorvanel-art", "--ossel-tagline", "--ossel-project-prefix", "--ossel-project-label"]) {
      style.removeProperty(name);
    }
    for (let i = style.length - 1; i >= 0; i -= 1) {
      if (style.item(i).startsWith("--lorvanel-image-")) style.removeProperty(style.item(i));
    }
  }
  for (const node of document.querySelectorAll(".ossel-home, .ossel-home-shell")) {
    removeClasses(node, ["ossel-home", "ossel-home-shell"]);
  }
  if (hosts) delete hosts.codex;
  return true;
})()
