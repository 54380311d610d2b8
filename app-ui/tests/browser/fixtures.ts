// Theme lists as the native side answers them.

const svg = (from: string, to: string) =>
  `data:image/svg+xml;base64,${Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="144"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs><rect width="320" height="144" fill="url(#g)"/><circle cx="250" cy="40" r="26" fill="#fff" fill-opacity=".55"/><path d="M0 120 Q80 70 160 110 T320 95 V144 H0Z" fill="#000" fill-opacity=".25"/></svg>`,
  ).toString('base64')}`;

export const theme = (over: Record<string, unknown>) => ({
  id: 'x',
  name: 'X',
  location: '',
  previewImg: null,
  previewColors: [],
  isApplied: false,
  source: 'builtin',
  version: 1,
  remoteVersion: null,
  updateAvailable: false,
  themeUrl: null,
  ...over,
});

/** Built-in themes, an installed theme with an update, a remote one, a long name. */
export const CATALOG = [
  theme({ id: 'lorvanel-moss', name: 'Moss & Stone', previewColors: ['#4D7C0F', '#ECFCCB', '#1C1917'], isApplied: true }),
  theme({ id: 'lorvanel-dawn', name: 'Harbour Dawn', previewColors: ['#F4A261', '#FFF4E6', '#264653'] }),
  theme({ id: 'lorvanel-nocturne', name: 'Nocturne', previewColors: ['#6366F1', '#1E1B4B', '#0F172A'] }),
  theme({
    id: 'aurora',
    name: 'Aurora Borealis',
    source: 'installed',
    location: '/themes/aurora.lorvanel',
    version: 2,
    remoteVersion: 3,
    updateAvailable: true,
    themeUrl: 'https://catalog.invalid/themes/aurora.lorvanel',
    previewImg: svg('#0EA5E9', '#22C55E'),
  }),
  theme({
    id: 'copper',
    name: 'Copper Lantern',
    source: 'remote',
    version: null,
    remoteVersion: 1,
    themeUrl: 'https://catalog.invalid/themes/copper.lorvanel',
    previewImg: svg('#B45309', '#FDE68A'),
  }),
  theme({
    id: 'long',
    name: 'The Extraordinarily Long-Named Midnight Garden Theme With Extras',
    source: 'installed',
    location: '/themes/long.lorvanel',
    previewColors: ['#0F766E', '#CCFBF1'],
  }),
];

/** The library: built-in and installed themes only. */
export const LIBRARY = CATALOG.filter((t) => t.source !== 'remote');
