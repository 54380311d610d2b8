(() => {
  // Read-only check that this page is the host's app shell.
  const SHELL = ["main.main-surface", "main"];
  const SIDEBAR = ["aside.app-shell-left-panel", "aside"];
  const COMPOSER = [".composer-surface-chrome", "[class*='composer']"];
  const present = (selectors) => selectors.some((selector) => document.querySelector(selector) !== null);

  const shell = present(SHELL);
  const sidebar = present(SIDEBAR);
  // Some host views have no composer, so it does not count for compatibility.
  const composer = present(COMPOSER);
  const missing = [];
  if (!shell) missing.push({ name: "shell", selectors: SHELL });
  if (!sidebar) missing.push({ name: "sidebar", selectors: SIDEBAR });
  return {
    appId: "codex",
    compatible: shell && sidebar,
    shell,
    sidebar,
    composer,
    missing,
    readyState: document.readyState,
    href: location.href,
  };
})()
