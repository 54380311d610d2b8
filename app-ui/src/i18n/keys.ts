/** Every translation key, in table order. */
export const TRANSLATION_KEYS = [
  'app.name', 'app.tagline',
  'install.browse', 'install.drop', 'install.error', 'install.hint', 'install.installing', 'install.invalid',
  'install.or', 'install.subtitle', 'install.success', 'install.title',
  'library.empty', 'library.error', 'library.loading', 'library.subtitle', 'library.title',
  'nav.install', 'nav.library', 'nav.recommend', 'nav.restore', 'nav.settings',
  'recommend.applied', 'recommend.apply', 'recommend.apply.success', 'recommend.applying', 'recommend.delete',
  'recommend.delete.confirm.body', 'recommend.delete.confirm.cancel', 'recommend.delete.confirm.ok',
  'recommend.delete.confirm.title', 'recommend.delete.error', 'recommend.delete.success', 'recommend.deleting',
  'recommend.download', 'recommend.download.error', 'recommend.download.success', 'recommend.downloading',
  'recommend.empty', 'recommend.error', 'recommend.loading', 'recommend.refresh', 'recommend.refreshing',
  'recommend.subtitle', 'recommend.tag.builtin', 'recommend.tag.install', 'recommend.tag.remote',
  'recommend.tag.update', 'recommend.title', 'recommend.update', 'recommend.update.hint', 'recommend.update.notify',
  'restore.action', 'restore.error', 'restore.hint', 'restore.restoring', 'restore.subtitle', 'restore.success',
  'restore.title',
  'settings.cdp', 'settings.cdp.connected', 'settings.cdp.disconnected', 'settings.cdp.hint', 'settings.cdp.port',
  'settings.cdp.port.hint', 'settings.cdp.port.invalid', 'settings.cdp.port.save', 'settings.cdp.port.saved',
  'settings.cdp.targets', 'settings.language', 'settings.language.hint', 'settings.subtitle', 'settings.theme',
  'settings.theme.hint', 'settings.title',
  'theme.appearance', 'theme.dark', 'theme.light',
] as const;

/** A translation key. */
export type TranslationKey = (typeof TRANSLATION_KEYS)[number];

/** One language's texts: every key, and nothing else. */
export type Texts = { readonly [K in TranslationKey]: string };
