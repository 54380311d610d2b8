(() => {
  // Read-only check of an installed theme. The slot takes the expected theme meta, or
  // null to accept any installed theme.
  const expected = {};
  const root = document.documentElement;
  const hosts = window.__LORVANEL__ ? window.__LORVANEL__.hosts : undefined;
  const state = hosts && hosts.codex ? hosts.codex : null;
  const profile = state && typeof state.verifyProfile === "function" ? state.verifyProfile() : null;

  const stylePresent = document.getElementById("lorvanel-theme-style-codex") !== null;
  const classPresent = Boolean(root) && root.classList.contains("lorvanel-codex-skin");
  const attribute = (name) => (root ? root.getAttribute(name) : null);
  // Without the state (its script context is gone) the root's marks still tell the theme.
  const themeId = state ? state.themeId : attribute("data-codex-skin-theme") || null;
  const rawVersion = state ? state.version : attribute("data-lorvanel-theme-version");
  const version = rawVersion === null || rawVersion === undefined || rawVersion === "" ? null : Number(rawVersion);
  const expectedVersion =
    expected && expected.version !== null && expected.version !== undefined ? Number(expected.version) : null;
  const themeMatches = expected === null || (themeId === expected.id && version === expectedVersion);

  const images = (state && state.imageNames) || [];
  const imageVars = Object.fromEntries(
    images.map((name) => [name, Boolean(root) && root.style.getPropertyValue(`--lorvanel-image-${name}`) !== ""]),
  );
  const installed = state !== null || (stylePresent && classPresent);
  const warnings = profile && profile.missing ? profile.missing : [];

  const result = {
    appId: "codex",
    installed,
    themeId,
    version,
    stylePresent,
    classPresent,
    images,
    imageVars,
    profile,
    warnings,
  };
  result.pass = installed && stylePresent && themeMatches;
  return result;
})()
