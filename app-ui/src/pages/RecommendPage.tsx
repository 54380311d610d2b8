import { createResource, createSignal, untrack } from 'solid-js';
import { bridge } from '../bridge';
import { useAppCtx } from '../shell/app-context';
import { RefreshCw } from '../ui/icons';
import { report_list_answers } from './gallery/reporting';
import { ThemeListBody } from './gallery/ThemeListBody';
import { PageHeader } from './PageHeader';

const REFRESH_CLASS =
  'inline-flex h-9 shrink-0 items-center justify-center gap-1.5 rounded-xl border border-border bg-background/80 px-3 text-sm font-medium text-foreground shadow-sm transition-all hover:bg-accent active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';
const RETRY_CLASS =
  'inline-flex h-9 items-center gap-1.5 rounded-xl bg-primary px-3.5 text-sm font-medium text-primary-foreground shadow-sm hover:bg-primary/90';
const ERROR_BOX =
  'flex h-48 flex-col items-center justify-center gap-3 rounded-2xl border border-dashed border-border bg-muted/30 text-muted-foreground';

/** The remote catalog merged with the library; Refresh forces a fetch for the rest of the visit. */
export function RecommendPage() {
  const { t } = useAppCtx();
  const [refreshing, setRefreshing] = createSignal(false);
  const [refreshCount, setRefreshCount] = createSignal(0);
  const [reloadTick, setReloadTick] = createSignal(0);
  let errorReported = false;
  let noticeShown = false;

  const [catalog] = createResource(
    () => ({ count: refreshCount(), tick: reloadTick() }),
    async ({ count }) => {
      const force = count !== 0;
      if (force) setRefreshing(true);
      const answer = await bridge.fetch_remote_theme_catalog(force);
      setRefreshing(false);
      return answer;
    },
  );

  report_list_answers({
    answer: () => catalog.latest,
    errorTitle: () => t('recommend.error'),
    errorReported: { get: () => errorReported, set: (value) => (errorReported = value) },
    notice: {
      title: () => t('recommend.update.notify'),
      shown: () => noticeShown,
      setShown: (value) => (noticeShown = value),
    },
  });

  const refresh = () => {
    if (untrack(refreshing)) return;
    errorReported = false;
    noticeShown = false;
    setRefreshCount((count) => Math.min(count + 1, Number.MAX_SAFE_INTEGER));
  };

  return (
    <div class="flex h-full flex-col">
      <PageHeader
        title={t('recommend.title')}
        subtitle={t('recommend.subtitle')}
        action={
          <button type="button" class={REFRESH_CLASS} disabled={refreshing()} data-action="refresh" onClick={refresh}>
            <RefreshCw class={refreshing() ? 'size-4 animate-spin' : 'size-4'} />
            {refreshing() ? t('recommend.refreshing') : t('recommend.refresh')}
          </button>
        }
      />
      <ThemeListBody
        answer={() => catalog.latest}
        loadingText={t('recommend.loading')}
        emptyText={t('recommend.empty')}
        reload={() => setReloadTick((tick) => tick + 1)}
        allowDelete={false}
        error={() => (
          <div class={ERROR_BOX} data-state="error">
            <p class="text-sm">{t('recommend.error')}</p>
            <button type="button" class={RETRY_CLASS} data-action="retry" onClick={refresh}>
              <RefreshCw class="size-4" />
              {t('recommend.refresh')}
            </button>
          </div>
        )}
      />
    </div>
  );
}
