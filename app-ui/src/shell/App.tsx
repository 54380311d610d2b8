import { createSignal, onCleanup, onMount, untrack } from 'solid-js';
import { bridge, type Bridge, type CdpServerStatus } from '../bridge';
import { parse_locale, persist_locale, translate, LOCALE_STORAGE_KEY, type Locale } from '../i18n';
import { read_storage } from '../platform/storage';
import { handle_tab_keydown } from '../ui/focus-wrap';
import { Toaster, ToastDirection, ToastPosition } from '../ui/Toaster';
import { AppContext, type AppCtx } from './app-context';
import { apply_appearance, read_appearance } from './appearance';
import { Page } from './page';
import { PAGE_VIEWS } from './page-views';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { INITIAL_STATUS, poll_cdp_status } from './status-poll';
import { handle_drag_mousedown } from './window-chrome';

/** The content area: the current page's view, built anew every time the page value is set. */
function Content(props: { page: () => Page }) {
  return (
    <div class="content-scroll min-h-0 flex-1 overflow-hidden px-5 pb-4 pt-10 sm:px-7 sm:pb-5 sm:pt-11 lg:px-8">
      {(() => {
        const page = props.page();
        return untrack(() => PAGE_VIEWS[page]());
      })()}
    </div>
  );
}

/**
 * The root component: reads the stored appearance and language, provides
 * AppCtx, keeps the appearance and language stored, polls the connection
 * status and lays out sidebar, content and status bar.
 */
export function App(props: { bridge?: Bridge }) {
  const api = props.bridge ?? bridge;
  const [dark, setDark] = createSignal(read_appearance());
  const [language, setLanguage] = createSignal<Locale>(parse_locale(read_storage(LOCALE_STORAGE_KEY)));
  // equals: false so that choosing the page already shown rebuilds it.
  const [page, setPageValue] = createSignal(Page.Recommend, { equals: false });

  apply_appearance(dark, api);
  persist_locale(language);

  const ctx: AppCtx = {
    page,
    setPage: (next) => setPageValue(() => next),
    dark,
    setDark,
    language,
    setLanguage,
    t: (key) => translate(language(), key),
  };

  const [status, setStatus] = createSignal<CdpServerStatus>(INITIAL_STATUS);
  // Registered after the appearance and language effects, so it starts after them.
  onMount(() => {
    const poll = poll_cdp_status(api, status, setStatus);
    onCleanup(() => poll.stop());
    document.addEventListener('keydown', handle_tab_keydown);
    onCleanup(() => document.removeEventListener('keydown', handle_tab_keydown));
  });

  return (
    <AppContext.Provider value={ctx}>
      <div
        class="app-shell relative flex h-screen w-screen overflow-hidden bg-background text-foreground"
        on:mousedown={handle_drag_mousedown}
      >
        {/* Soft glows drawn as radial gradients: blur filters this large are slow to rasterise without a GPU. */}
        <div class="pointer-events-none absolute inset-0 overflow-hidden" aria-hidden="true">
          <div class="absolute -left-32 -top-32 size-[420px] rounded-full bg-[radial-gradient(closest-side,var(--color-primary),transparent)] opacity-10 dark:opacity-15" />
          <div class="absolute -bottom-32 -right-32 size-[380px] rounded-full bg-[radial-gradient(closest-side,var(--color-chart-2),transparent)] opacity-10 dark:opacity-15" />
          <div class="absolute left-1/3 top-1/3 size-[280px] rounded-full bg-[radial-gradient(closest-side,var(--color-chart-4),transparent)] opacity-5" />
        </div>
        <div class="relative z-10 flex min-h-0 min-w-0 flex-1">
          <Sidebar />
          <main class="relative flex min-h-0 min-w-0 flex-1 flex-col">
            <Content page={page} />
            <StatusBar status={status} />
          </main>
        </div>
        <Toaster position={ToastPosition.BottomRight} direction={ToastDirection.BottomUp} />
      </div>
    </AppContext.Provider>
  );
}
