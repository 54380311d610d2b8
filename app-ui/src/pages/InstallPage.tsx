import { createSignal } from 'solid-js';
import { bridge } from '../bridge';
import { useAppCtx } from '../shell/app-context';
import { Page } from '../shell/page';
import { LoaderCircle, PackagePlus } from '../ui/icons';
import { push_toast, ToastVariant } from '../ui/toast-store';
import { looks_like_theme_package, MAX_PACKAGE_BYTES, PACKAGE_ACCEPT, read_file_text, TOO_LARGE_TEXT } from './install/package-check';
import { PageHeader } from './PageHeader';

const ZONE = 'no-drag relative flex flex-col items-center justify-center gap-4 rounded-3xl border-2 border-dashed px-6 py-16 text-center transition-all';
const ZONE_DRAGGING = ' border-primary bg-primary/10 shadow-inner shadow-primary/10';
const ZONE_INSTALLING = ' border-border/70 bg-muted/20 opacity-90';
const ZONE_IDLE = ' border-border/70 bg-card/50 hover:border-primary/40 hover:bg-primary/5';
const BROWSE_CLASS =
  'inline-flex h-10 items-center justify-center gap-2 rounded-xl bg-primary px-5 text-sm font-medium text-primary-foreground shadow-sm transition-all hover:bg-primary/90 active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';

/** Imports a package file chosen with the file chooser or dropped on the page. */
export function InstallPage() {
  const { t, setPage } = useAppCtx();
  const [installing, setInstalling] = createSignal(false);
  const [dragging, setDragging] = createSignal(false);
  let input: HTMLInputElement | undefined;

  const fail = (description: string) => {
    setInstalling(false);
    push_toast(t('install.error'), description, ToastVariant.Error);
  };

  async function install(file: File, file_name: string) {
    // Refused before reading: a huge file would freeze the window while it is read and sent.
    if (file.size > MAX_PACKAGE_BYTES) return fail(TOO_LARGE_TEXT);
    const read = await read_file_text(file);
    if (!read.ok) return fail(read.error);
    if (!looks_like_theme_package(read.text)) return fail(t('install.invalid'));
    const result = await bridge.install_theme(file_name, read.text);
    if (!result.ok) return fail(result.error);
    setInstalling(false);
    push_toast(t('install.success'), result.value.name, ToastVariant.Success);
    setPage(Page.Recommend);
  }

  /** Installs one file, unless an install is already running. */
  function start_install(file: File) {
    if (installing()) return;
    setInstalling(true);
    void install(file, file.name);
  }

  const zoneClass = () => ZONE + (dragging() ? ZONE_DRAGGING : installing() ? ZONE_INSTALLING : ZONE_IDLE);

  return (
    <div class="flex h-full flex-col">
      <PageHeader title={t('install.title')} subtitle={t('install.subtitle')} />
      <div class="flex min-h-0 flex-1 flex-col items-stretch justify-start">
        <div
          class={zoneClass()}
          data-dropzone
          data-installing={installing() ? 'true' : 'false'}
          on:dragover={(event) => {
            event.preventDefault();
            setDragging(true);
          }}
          on:dragleave={(event) => {
            event.preventDefault();
            setDragging(false);
          }}
          on:drop={(event) => {
            event.preventDefault();
            setDragging(false);
            if (installing()) return;
            const file = event.dataTransfer?.files[0];
            if (file) start_install(file);
          }}
        >
          <div class="flex size-16 items-center justify-center rounded-2xl bg-primary/15 text-primary ring-1 ring-primary/25">
            {installing() ? <LoaderCircle class="size-8 animate-spin" /> : <PackagePlus class="size-8" />}
          </div>
          <div class="space-y-1">
            <p class="text-base font-medium text-foreground">{installing() ? t('install.installing') : t('install.drop')}</p>
            <p class="text-sm text-muted-foreground">{t('install.or')}</p>
          </div>
          <button type="button" class={BROWSE_CLASS} disabled={installing()} data-action="browse" onClick={() => input?.click()}>
            {t('install.browse')}
          </button>
          <p class="max-w-sm text-xs text-muted-foreground">{t('install.hint')}</p>
          <input
            ref={input}
            class="hidden"
            type="file"
            accept={PACKAGE_ACCEPT}
            on:change={(event) => {
              const target = event.currentTarget as HTMLInputElement;
              const file = target.files?.[0];
              if (file) start_install(file);
              target.value = '';
            }}
          />
        </div>
      </div>
    </div>
  );
}
