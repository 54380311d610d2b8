import type { JSX } from 'solid-js';
import { InstallPage } from '../pages/InstallPage';
import { LibraryPage } from '../pages/LibraryPage';
import { RecommendPage } from '../pages/RecommendPage';
import { RestorePage } from '../pages/RestorePage';
import { SettingsPage } from '../pages/SettingsPage';
import { Page } from './page';

/** The view of each page. */
export const PAGE_VIEWS: { readonly [P in Page]: () => JSX.Element } = {
  [Page.Recommend]: () => <RecommendPage />,
  [Page.Library]: () => <LibraryPage />,
  [Page.Install]: () => <InstallPage />,
  [Page.Restore]: () => <RestorePage />,
  [Page.Settings]: () => <SettingsPage />,
};
