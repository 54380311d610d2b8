(() => {
  // Runs in every new document of a themed page: waits until the host has rendered its
  // shell and sidebar, then runs the apply script once. A page that never shows both (the
  // sidebar collapsed, another view) is themed anyway when the wait runs out, as the
  // injection themes it. The four slots take the generation (a JSON string), the address
  // of the page the theme was applied to (a JSON string), the page scope script that reads
  // this document's address the same way, and the filled apply script.
  const generation = {};
  const appliedTo = {};
  const here = {};
  // The page may have left the host for a web page (a sign-in, a help page), and frames
  // run this too: only the host's own top-level documents get the theme.
  if (window !== window.top || here !== appliedTo) return;
  const GIVE_UP_MS = 15000;
  window.__LORVANEL_EARLY_GENERATION__ = generation;

  let observer = null;
  let giveUp = null;
  const stopWatching = () => {
    if (observer) {
      try {
        observer.disconnect();
      } catch (error) {
        // Nothing left to stop.
      }
      observer = null;
    }
    clearTimeout(giveUp);
    giveUp = null;
  };

  // True when this script is done: it applied, the apply failed, or a newer early script
  // started in this document and owns it now. `anyway` skips the wait for the shell.
  const attempt = (anyway = false) => {
    if (window.__LORVANEL_EARLY_GENERATION__ !== generation) {
      stopWatching();
      return true;
    }
    if (!document.documentElement) return false;
    const shell = document.querySelector("main.main-surface") || document.querySelector("main");
    const sidebar = document.querySelector("aside.app-shell-left-panel") || document.querySelector("aside");
    if (!anyway && (!shell || !sidebar)) return false;
    stopWatching();
    try {
      {};
      window.__LORVANEL_EARLY_APPLIED__ = generation;
    } catch (error) {
      console.error("[lorvanel] early inject failed", error);
    }
    return true;
  };

  if (attempt()) return;
  if (typeof MutationObserver === "function") {
    observer = new MutationObserver(() => attempt());
    // A new document starts without a root element: watch the document itself until
    // the root, the shell and the sidebar are there.
    observer.observe(document.documentElement || document, { childList: true, subtree: true });
  }
  giveUp = setTimeout(() => {
    giveUp = null;
    if (!attempt(true)) stopWatching();
  }, GIVE_UP_MS);
})()
