import { For, Match, Switch } from 'solid-js';
import { Check, CircleAlert, CircleX, Info, LoaderCircle, X } from './icons';
import { TOAST_LAYER } from './layers';
import { toast_store, ToastVariant, type Toast, type ToastStore } from './toast-store';

/** Where the toaster sits. */
export enum ToastPosition {
  TopLeft,
  TopCenter,
  TopRight,
  BottomRight,
  BottomCenter,
  BottomLeft,
}

/** Which way the list grows. */
export enum ToastDirection {
  TopDown,
  BottomUp,
}

const POSITION_CLASSES: { readonly [P in ToastPosition]: string } = {
  [ToastPosition.TopLeft]: 'left-4 top-4 sm:left-6 sm:top-6',
  [ToastPosition.TopCenter]: 'left-1/2 top-4 -translate-x-1/2 sm:top-6',
  [ToastPosition.TopRight]: 'right-4 top-4 sm:right-6 sm:top-6',
  [ToastPosition.BottomRight]: 'right-4 bottom-4 sm:right-6 sm:bottom-6',
  [ToastPosition.BottomCenter]: 'left-1/2 bottom-4 -translate-x-1/2 sm:bottom-6',
  [ToastPosition.BottomLeft]: 'left-4 bottom-4 sm:left-6 sm:bottom-6',
};

const VARIANT_CLASSES: { readonly [V in ToastVariant]: { readonly icon: string; readonly item: string } } = {
  [ToastVariant.Default]: { icon: 'bg-primary/12 text-primary', item: 'border-border/70 bg-card text-foreground' },
  [ToastVariant.Success]: {
    icon: 'bg-primary/15 text-primary',
    item: 'border-primary/30 bg-card text-foreground shadow-primary/10',
  },
  [ToastVariant.Error]: {
    icon: 'bg-destructive/15 text-destructive',
    item: 'border-destructive/30 bg-card text-foreground shadow-destructive/10',
  },
  [ToastVariant.Warning]: {
    icon: 'bg-amber-500/15 text-amber-600 dark:text-amber-400',
    item: 'border-amber-500/30 bg-card text-foreground',
  },
  [ToastVariant.Info]: {
    icon: 'bg-sky-500/15 text-sky-600 dark:text-sky-400',
    item: 'border-sky-500/30 bg-card text-foreground',
  },
  [ToastVariant.Loading]: { icon: 'bg-muted text-muted-foreground', item: 'border-border/70 bg-card text-foreground' },
};

const ITEM_CLASS =
  'pointer-events-auto flex w-full items-start gap-3 rounded-2xl border p-3.5 shadow-xl backdrop-blur-md animate-in fade-in-0 slide-in-from-bottom-2 duration-200';
const ICON_BOX_CLASS = 'mt-0.5 flex size-8 shrink-0 items-center justify-center rounded-xl';
const DISMISS_CLASS =
  'inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-muted-foreground transition-colors hover:bg-muted hover:text-foreground';

function ToastIcon(props: { variant: ToastVariant }) {
  return (
    <Switch fallback={<Info class="size-4" />}>
      <Match when={props.variant === ToastVariant.Success}>
        <Check class="size-4" />
      </Match>
      <Match when={props.variant === ToastVariant.Error}>
        <CircleX class="size-4" />
      </Match>
      <Match when={props.variant === ToastVariant.Warning}>
        <CircleAlert class="size-4" />
      </Match>
      <Match when={props.variant === ToastVariant.Loading}>
        <LoaderCircle class="size-4 animate-spin" />
      </Match>
    </Switch>
  );
}

function ToastItem(props: { toast: Toast; onDismiss: (id: number) => void }) {
  const classes = () => VARIANT_CLASSES[props.toast.variant];
  return (
    <li role="status" class={`${ITEM_CLASS} ${classes().item}`} data-variant={ToastVariant[props.toast.variant]}>
      <div class={`${ICON_BOX_CLASS} ${classes().icon}`}>
        <ToastIcon variant={props.toast.variant} />
      </div>
      <div class="min-w-0 flex-1 pt-0.5">
        <div class="text-sm font-semibold leading-tight tracking-tight">{props.toast.title}</div>
        <div class="mt-1 text-xs leading-relaxed text-muted-foreground">{props.toast.description}</div>
      </div>
      <button type="button" aria-label="Dismiss" class={DISMISS_CLASS} onClick={() => props.onDismiss(props.toast.id)}>
        <X class="size-4" />
      </button>
    </li>
  );
}

/**
 * The view of the toast list. The application mounts one, bottom right,
 * growing upwards, as its last element.
 * @example <Toaster position={ToastPosition.BottomRight} direction={ToastDirection.BottomUp} />
 */
export function Toaster(props: { position?: ToastPosition; direction?: ToastDirection; store?: ToastStore }) {
  const store = () => props.store ?? toast_store();
  const position = () => props.position ?? ToastPosition.BottomRight;
  const direction = () => props.direction ?? ToastDirection.BottomUp;
  return (
    <div class={`toast__container fixed ${TOAST_LAYER} pointer-events-none ${POSITION_CLASSES[position()]}`}>
      <ol
        class={`flex relative gap-3 w-[min(400px,calc(100vw-2rem))] max-h-[70vh] overflow-visible pointer-events-none [&>*]:pointer-events-auto ${
          direction() === ToastDirection.BottomUp ? 'flex-col-reverse' : 'flex-col'
        }`}
      >
        <For each={store().toasts()}>{(toast) => <ToastItem toast={toast} onDismiss={store().remove_toast} />}</For>
      </ol>
    </div>
  );
}
