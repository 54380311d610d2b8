import { For, type Component } from 'solid-js';
import type { LucideProps } from 'lucide-solid';
import { Library, PackagePlus, RotateCcw, Settings, Sparkles } from '../ui/icons';
import { useAppCtx } from './app-context';
import { NavItem } from './NavItem';
import { Page, PAGES, PAGE_LABEL_KEYS } from './page';

const PAGE_ICONS: { readonly [P in Page]: Component<LucideProps> } = {
  [Page.Recommend]: Sparkles,
  [Page.Library]: Library,
  [Page.Install]: PackagePlus,
  [Page.Restore]: RotateCcw,
  [Page.Settings]: Settings,
};

/** The sidebar: logo, product name, tagline and the five navigation entries. */
export function Sidebar() {
  const { page, setPage, t } = useAppCtx();
  return (
    <aside class="sidebar relative flex h-full w-[260px] shrink-0 flex-col border-r border-border/40 bg-sidebar/45 backdrop-blur-2xl">
      <div class="pointer-events-none absolute inset-0 overflow-hidden" aria-hidden="true">
        <div class="absolute -left-16 -top-16 size-56 rounded-full bg-[radial-gradient(closest-side,var(--color-primary),transparent)] opacity-20" />
        <div class="absolute -bottom-20 -left-10 size-56 rounded-full bg-[radial-gradient(closest-side,var(--color-chart-2),transparent)] opacity-20" />
      </div>
      <div class="relative z-10 flex items-center gap-3.5 px-5 pb-4 pt-12">
        <img src="public/logo.png" alt="Lorvanel" width="48" height="48" class="size-12 shrink-0" draggable={false} />
        <div class="min-w-0">
          <div class="truncate text-[15px] font-semibold tracking-tight text-foreground">{t('app.name')}</div>
          <div class="truncate text-[11px] text-muted-foreground">{t('app.tagline')}</div>
        </div>
      </div>
      <div class="relative z-10 mx-5 mb-3 h-px bg-gradient-to-r from-transparent via-border to-transparent" />
      <nav class="relative z-10 flex flex-1 flex-col gap-1 px-3 pb-4">
        <For each={PAGES}>
          {(entry) => (
            <NavItem
              label={t(PAGE_LABEL_KEYS[entry])}
              icon={PAGE_ICONS[entry]}
              current={page() === entry}
              onSelect={() => setPage(entry)}
            />
          )}
        </For>
      </nav>
    </aside>
  );
}
