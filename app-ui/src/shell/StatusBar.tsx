import type { Accessor } from 'solid-js';
import type { CdpServerStatus } from '../bridge';
import { useAppCtx } from './app-context';

/** The front end's version, the application's. */
export const APP_VERSION = '0.1.3';

/** The status bar's tooltip. */
export function status_tooltip(status: CdpServerStatus): string {
  return `v${APP_VERSION} · port ${status.port} — ${status.message}`;
}

/** The bar under the content: version and connection indicator, with the status as its tooltip. */
export function StatusBar(props: { status: Accessor<CdpServerStatus> }) {
  const { t } = useAppCtx();
  const connected = () => props.status().connected;
  return (
    <footer
      class="status-bar no-drag flex h-8 shrink-0 items-center justify-end gap-3 border-t border-border/40 bg-background/60 px-4 backdrop-blur-md"
      title={status_tooltip(props.status())}
      data-connected={connected() ? 'true' : 'false'}
    >
      <span class="font-mono text-[11px] text-muted-foreground">v{APP_VERSION}</span>
      <span class="text-border/80 text-[11px]" aria-hidden="true">
        ·
      </span>
      <span
        class={
          connected()
            ? 'inline-flex shrink-0 items-center gap-1.5 text-[11px] font-medium text-primary'
            : 'inline-flex shrink-0 items-center gap-1.5 text-[11px] font-medium text-destructive'
        }
      >
        <span
          class={
            connected()
              ? 'size-1.5 shrink-0 rounded-full bg-primary shadow-[0_0_6px] shadow-primary'
              : 'size-1.5 shrink-0 rounded-full bg-destructive'
          }
        />
        {connected() ? t('settings.cdp.connected') : t('settings.cdp.disconnected')}
      </span>
    </footer>
  );
}
