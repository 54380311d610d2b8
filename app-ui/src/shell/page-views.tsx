import type { JSX } from 'solid-js';
import { PageHeader } from '../pages/PageHeader';
import { useAppCtx } from './app-context';
import { Page, PAGE_LABEL_KEYS } from './page';

function Placeholder(props: { page: Page }) {
  const { t } = useAppCtx();
  return <PageHeader title={t(PAGE_LABEL_KEYS[props.page])} subtitle="" />;
}

/** The view of each page. */
export const PAGE_VIEWS: { readonly [P in Page]: () => JSX.Element } = {
  [Page.Recommend]: () => <Placeholder page={Page.Recommend} />,
  [Page.Library]: () => <Placeholder page={Page.Library} />,
  [Page.Install]: () => <Placeholder page={Page.Install} />,
  [Page.Restore]: () => <Placeholder page={Page.Restore} />,
  [Page.Settings]: () => <Placeholder page={Page.Settings} />,
};
