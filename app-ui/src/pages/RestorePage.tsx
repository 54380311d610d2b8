import { createSignal, Show } from 'solid-js';
import { bridge, is_outside_host } from '../bridge';
import { useAppCtx } from '../shell/app-context';
import { Check, LoaderCircle, RotateCcw } from '../ui/icons';
import { push_toast, ToastVariant } from '../ui/toast-store';
import { PageHeader } from './PageHeader';

const RESTORE_CLASS =
  'inline-flex h-11 items-center justify-center gap-2 rounded-2xl bg-primary px-6 text-sm font-semibold text-primary-foreground shadow-lg shadow-primary/25 transition-all hover:bg-primary/90 hover:shadow-primary/35 active:scale-[0.98] disabled:pointer-events-none disabled:opacity-60';

/** Puts the host back to its stock look. */
export function RestorePage() {
  const { t } = useAppCtx();
  const [restoring, setRestoring] = createSignal(false);
  const [restored, setRestored] = createSignal(false);

  async function restore() {
    if (restoring()) return;
    setRestoring(true);
    setRestored(false);
    const result = await bridge.restore_theme();
    if (result.ok || is_outside_host(result.error)) {
      setRestored(true);
      setRestoring(false);
    } else {
      setRestoring(false);
      push_toast(t('restore.error'), result.error, ToastVariant.Error);
    }
  }

  return (
    <div class="flex h-full flex-col">
      <PageHeader title={t('restore.title')} subtitle={t('restore.subtitle')} />
      <div class="flex flex-1 items-start justify-center pt-6 sm:pt-12">
        <div class="relative w-full max-w-lg overflow-clip rounded-3xl border border-border/70 bg-card/80 p-8 shadow-xl shadow-black/5 backdrop-blur-md">
          <div class="pointer-events-none absolute -right-10 -top-10 size-40 rounded-full bg-[radial-gradient(closest-side,var(--color-primary),transparent)] opacity-15" />
          <div class="pointer-events-none absolute -bottom-10 -left-10 size-36 rounded-full bg-[radial-gradient(closest-side,var(--color-chart-2),transparent)] opacity-10" />
          <div class="relative flex flex-col items-center text-center">
            <div class="mb-5 flex size-16 items-center justify-center rounded-2xl bg-gradient-to-br from-primary/20 to-chart-3/20 ring-1 ring-primary/25">
              <RotateCcw class="size-7 text-primary" />
            </div>
            <p class="mb-6 max-w-sm text-sm leading-relaxed text-muted-foreground">{t('restore.hint')}</p>
            <button type="button" class={RESTORE_CLASS} disabled={restoring()} data-action="restore" onClick={() => void restore()}>
              <Show
                when={restoring()}
                fallback={
                  <>
                    <RotateCcw class="size-4" />
                    {t('restore.action')}
                  </>
                }
              >
                <LoaderCircle class="size-4 animate-spin" />
                {t('restore.restoring')}
              </Show>
            </button>
            <Show when={restored()}>
              <div
                class="mt-5 inline-flex items-center gap-2 rounded-xl bg-primary/10 px-3 py-2 text-sm text-primary ring-1 ring-primary/20"
                data-restored
              >
                <Check class="size-4" />
                {t('restore.success')}
              </div>
            </Show>
          </div>
        </div>
      </div>
    </div>
  );
}
