import { createSignal, Index, Show, untrack } from 'solid-js';
import { bridge, is_outside_host, type ThemeMetadata } from '../../bridge';
import { useAppCtx } from '../../shell/app-context';
import { safe_color } from '../../ui/css-color';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Check, Download, LoaderCircle, PackagePlus, Sparkles, Trash2 } from '../../ui/icons';
import { push_toast, ToastVariant } from '../../ui/toast-store';
import type { ListState } from './list-state';
import {
  after_apply,
  after_delete,
  after_download,
  can_download,
  DEFAULT_PREVIEW_COLORS,
  preview_plan,
  version_line,
} from './theme-updates';

const ARTICLE_APPLIED =
  'theme-card group relative flex flex-col overflow-hidden rounded-2xl border border-primary/50 bg-card/80 shadow-md shadow-primary/10 backdrop-blur-sm transition-all duration-300 ring-1 ring-primary/25';
const ARTICLE_IDLE =
  'theme-card group relative flex flex-col overflow-hidden rounded-2xl border border-border/70 bg-card/80 shadow-sm backdrop-blur-sm transition-all duration-300 hover:-translate-y-1 hover:border-primary/40 hover:shadow-xl hover:shadow-primary/10';
const SOURCE_PILL = {
  builtin:
    'rounded-full bg-black/30 px-2 py-0.5 text-[10px] font-medium uppercase tracking-wider text-white/90 backdrop-blur-md',
  installed:
    'rounded-full bg-chart-2/90 px-2 py-0.5 text-[10px] font-medium uppercase tracking-wider text-white shadow-sm backdrop-blur-md',
  remote:
    'rounded-full bg-chart-4/90 px-2 py-0.5 text-[10px] font-medium uppercase tracking-wider text-white shadow-sm backdrop-blur-md',
} as const;
const SOURCE_TEXT = {
  builtin: 'recommend.tag.builtin',
  installed: 'recommend.tag.install',
  remote: 'recommend.tag.remote',
} as const;
const APPLY_CLASS =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-xl bg-primary px-3.5 text-sm font-medium text-primary-foreground shadow-sm transition-all hover:bg-primary/90 active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';
const DOWNLOAD_CLASS =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-xl border border-border bg-background/80 px-3 text-sm font-medium text-foreground shadow-sm transition-all hover:bg-accent active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';
const DELETE_CLASS =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-xl border border-destructive/30 bg-destructive/10 px-3 text-sm font-medium text-destructive transition-all hover:bg-destructive/15 active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';
const CONFIRM_DELETE_CLASS =
  'inline-flex h-9 min-w-[5.5rem] items-center justify-center gap-1.5 rounded-xl bg-destructive px-4 text-sm font-medium text-white shadow-sm transition-all hover:bg-destructive/90 active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';

/** Props of a theme card. */
export interface ThemeCardProps {
  theme: ThemeMetadata;
  list: ListState;
  /** Makes the page load its list again. */
  reload: () => void;
  /** Whether installed themes may be deleted from this card (the Library page). */
  allowDelete: boolean;
}

/** The preview's source, decided once when the card is built; http(s) URLs go through the image cache. */
function createPreviewSource(preview_img: string | null) {
  const plan = preview_plan(preview_img);
  const [source, setSource] = createSignal<string | null>(plan.kind === 'direct' ? plan.src : null);
  if (plan.kind === 'resolve') {
    void bridge.resolve_cached_image(plan.url).then((result) => {
      if (result.ok) setSource(result.value);
      else if (is_outside_host(result.error)) setSource(plan.url);
    });
  }
  return source;
}

/** One theme: preview, badges, name, version line and its actions. */
export function ThemeCard(props: ThemeCardProps) {
  const { t } = useAppCtx();
  const theme = () => props.theme;
  const [applying, setApplying] = createSignal(false);
  const [downloading, setDownloading] = createSignal(false);
  const [deleting, setDeleting] = createSignal(false);
  const [confirming, setConfirming] = createSignal(false);
  let deleteButton: HTMLButtonElement | undefined;

  const preview = createPreviewSource(untrack(() => props.theme.previewImg));
  const busy = () => applying() || downloading() || deleting();
  const applied = () => props.list.appliedId() === theme().id;
  const downloadable = () => can_download(theme());
  const deletable = () => props.allowDelete && theme().source === 'installed';
  const colors = () => (theme().previewColors.length > 0 ? theme().previewColors : [...DEFAULT_PREVIEW_COLORS]);
  const slot = (index: 0 | 1 | 2) => safe_color(colors()[index], DEFAULT_PREVIEW_COLORS[index]);
  const gradient = () => `linear-gradient(135deg, ${slot(0)} 0%, ${slot(1)} 55%, ${slot(2)} 100%)`;
  const swatches = () =>
    colors()
      .map((color, index) => safe_color(color, DEFAULT_PREVIEW_COLORS[index] ?? ''))
      .filter((color) => color !== '');
  const version = () => version_line(theme(), t('recommend.update.hint'));

  async function apply() {
    if (busy()) return;
    setApplying(true);
    const { id, themeUrl } = theme();
    const result = await bridge.apply_theme(id, themeUrl);
    if (result.ok || is_outside_host(result.error)) {
      props.list.setAppliedId(id);
      props.list.update((list) => after_apply(list, id));
      props.reload();
      setApplying(false);
      push_toast(t('recommend.apply.success'), theme().name, ToastVariant.Success);
    } else {
      setApplying(false);
      push_toast(`${t('recommend.apply')} — ${theme().name}`, result.error, ToastVariant.Error);
    }
  }

  async function download() {
    const url = theme().themeUrl;
    if (!downloadable() || busy() || url === null || url === '') return;
    setDownloading(true);
    const id = theme().id;
    const result = await bridge.download_theme(url);
    if (result.ok) {
      props.list.update((list) => after_download(list, id, result.value, props.list.appliedId()));
      props.reload();
      setDownloading(false);
      push_toast(t('recommend.download.success'), theme().name, ToastVariant.Success);
    } else {
      setDownloading(false);
      push_toast(`${t('recommend.download.error')} — ${theme().name}`, result.error, ToastVariant.Error);
    }
  }

  async function confirmDelete() {
    if (!deletable() || busy()) return;
    setDeleting(true);
    const { id, name } = theme();
    const result = await bridge.delete_theme(id);
    if (result.ok) {
      props.list.update((list) => after_delete(list, id));
      props.reload();
      if (props.list.appliedId() === id) props.list.setAppliedId(null);
      setDeleting(false);
      setConfirming(false);
      push_toast(t('recommend.delete.success'), name, ToastVariant.Success);
    } else {
      setDeleting(false);
      push_toast(`${t('recommend.delete.error')} — ${name}`, result.error, ToastVariant.Error);
    }
  }

  return (
    <article
      class={applied() ? ARTICLE_APPLIED : ARTICLE_IDLE}
      data-theme-id={theme().id}
      data-applied={applied() ? 'true' : 'false'}
      data-busy={busy() ? 'true' : 'false'}
    >
      <div class="relative h-36 w-full overflow-hidden" style={{ background: gradient() }} data-preview>
        <Show
          when={preview()}
          fallback={
            <>
              <div class="absolute inset-0 opacity-30 mix-blend-overlay bg-[radial-gradient(circle_at_20%_20%,white,transparent_45%),radial-gradient(circle_at_80%_70%,white,transparent_40%)]" />
              <div class="absolute bottom-3 left-3 flex gap-1.5">
                <Index each={swatches()}>
                  {(color) => (
                    <span
                      class="size-4 rounded-full border border-white/50 shadow-sm ring-1 ring-black/10"
                      style={{ 'background-color': color() }}
                      data-swatch
                    />
                  )}
                </Index>
              </div>
            </>
          }
        >
          {(src) => (
            <>
              <img src={src()} class="absolute inset-0 size-full object-cover" loading="lazy" decoding="async" alt="" />
              <div class="absolute inset-0 bg-gradient-to-t from-black/45 via-black/10 to-transparent" />
            </>
          )}
        </Show>
        <div class="absolute right-3 top-3 flex flex-wrap items-center justify-end gap-1.5">
          <span class={SOURCE_PILL[theme().source]} data-badge="source">
            <span class="inline-flex items-center gap-1">
              <Show when={theme().source === 'installed'} fallback={<Sparkles class="size-3" />}>
                <PackagePlus class="size-3" />
              </Show>
              {t(SOURCE_TEXT[theme().source])}
            </span>
          </span>
          <Show when={theme().updateAvailable}>
            <span
              class="inline-flex items-center gap-1 rounded-full bg-amber-500 px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wider text-white shadow-sm"
              data-badge="update"
            >
              {t('recommend.tag.update')}
            </span>
          </Show>
          <Show when={applied()}>
            <span
              class="inline-flex items-center gap-1 rounded-full bg-primary px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wider text-primary-foreground shadow-sm"
              data-badge="applied"
            >
              <Check class="size-3" />
              {t('recommend.applied')}
            </span>
          </Show>
        </div>
      </div>
      <div class="flex flex-1 flex-col gap-3 p-4">
        <div class="min-w-0">
          <h3 class="truncate text-base font-semibold tracking-tight text-foreground" title={theme().name}>
            {theme().name}
          </h3>
          <Show when={version()}>
            {(line) => (
              <p
                class={line().update ? 'mt-1 text-xs text-amber-600 dark:text-amber-400' : 'mt-1 text-xs text-muted-foreground'}
                data-version-line
              >
                {line().text}
              </p>
            )}
          </Show>
        </div>
        <div class="mt-auto flex flex-wrap items-center justify-end gap-2 pt-1">
          <Show when={deletable()}>
            <button
              ref={deleteButton}
              type="button"
              class={DELETE_CLASS}
              disabled={busy()}
              data-action="delete"
              onClick={() => {
                if (deletable() && !busy()) setConfirming(true);
              }}
            >
              <Trash2 class="size-4" />
              <span class="hidden sm:inline">{t('recommend.delete')}</span>
            </button>
          </Show>
          <Show when={downloadable()}>
            <button type="button" class={DOWNLOAD_CLASS} disabled={busy()} data-action="download" onClick={() => void download()}>
              <Show
                when={downloading()}
                fallback={
                  <>
                    <Download class="size-4" />
                    {theme().updateAvailable ? t('recommend.update') : t('recommend.download')}
                  </>
                }
              >
                <LoaderCircle class="size-4 animate-spin" />
                {t('recommend.downloading')}
              </Show>
            </button>
          </Show>
          <button type="button" class={APPLY_CLASS} disabled={busy()} data-action="apply" onClick={() => void apply()}>
            <Show when={applying()} fallback={t('recommend.apply')}>
              <LoaderCircle class="size-4 animate-spin" />
              {t('recommend.applying')}
            </Show>
          </button>
        </div>
      </div>
      <ConfirmDialog
        open={confirming()}
        title={t('recommend.delete.confirm.title')}
        body={`${theme().name} — ${t('recommend.delete.confirm.body')}`}
        cancelLabel={t('recommend.delete.confirm.cancel')}
        onCancel={() => setConfirming(false)}
        returnFocus={() => deleteButton}
        busy={deleting()}
        confirm={
          <button type="button" class={CONFIRM_DELETE_CLASS} disabled={deleting()} data-action="confirm-delete" onClick={() => void confirmDelete()}>
            {deleting() ? t('recommend.deleting') : t('recommend.delete.confirm.ok')}
          </button>
        }
      />
    </article>
  );
}
