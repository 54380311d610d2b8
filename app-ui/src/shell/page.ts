import type { TranslationKey } from '../i18n';

/** The page shown in the content area, in navigation order. */
export enum Page {
  Recommend = 'Recommend',
  Library = 'Library',
  Install = 'Install',
  Restore = 'Restore',
  Settings = 'Settings',
}

/** The pages in navigation order. */
export const PAGES: readonly Page[] = [Page.Recommend, Page.Library, Page.Install, Page.Restore, Page.Settings];

/** The navigation label of each page. */
export const PAGE_LABEL_KEYS: { readonly [P in Page]: TranslationKey } = {
  [Page.Recommend]: 'nav.recommend',
  [Page.Library]: 'nav.library',
  [Page.Install]: 'nav.install',
  [Page.Restore]: 'nav.restore',
  [Page.Settings]: 'nav.settings',
};
