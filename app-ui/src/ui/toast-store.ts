import { createRoot, createSignal, type Accessor } from 'solid-js';

/** How a toast looks and how long it stays. */
export enum ToastVariant {
  Default = 0,
  Success = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Loading = 5,
}

/** One message on screen. */
export interface Toast {
  readonly id: number;
  readonly title: string;
  readonly description: string;
  readonly variant: ToastVariant;
}

/** At most this many toasts are on screen; pushing more drops the oldest. */
export const MAX_TOASTS = 6;

/** How long a toast of `variant` stays, in milliseconds. */
export function toast_duration(variant: ToastVariant): number {
  return variant === ToastVariant.Error ? 4500 : 3200;
}

/** A toast list with its timers. */
export interface ToastStore {
  /** The toasts, oldest first. */
  readonly toasts: Accessor<readonly Toast[]>;
  /** Adds a toast, drops the oldest beyond six, and removes it again after its display time. Returns its id. */
  push_toast(title: string, description: string, variant: ToastVariant): number;
  /** Removes the toast with `id`; an id no longer there changes nothing. */
  remove_toast(id: number): void;
  /** Cancels the pending timers and the store's reactive root. */
  dispose(): void;
}

/**
 * Creates a toast store. The caller owns it and must call `dispose`.
 * @example const store = makeToastStore(); store.push_toast("Theme applied", "Lime", ToastVariant.Success);
 */
export function makeToastStore(): ToastStore {
  return createRoot((disposeRoot) => {
    const [toasts, setToasts] = createSignal<readonly Toast[]>([]);
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let next_id = 1;

    const remove_toast = (id: number) => setToasts((list) => list.filter((toast) => toast.id !== id));

    return {
      toasts,
      remove_toast,
      push_toast(title, description, variant) {
        const id = next_id++;
        setToasts((list) => [...list, { id, title, description, variant }].slice(-MAX_TOASTS));
        const timer = setTimeout(() => {
          timers.delete(timer);
          remove_toast(id);
        }, toast_duration(variant));
        timers.add(timer);
        return id;
      },
      dispose() {
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        disposeRoot();
      },
    };
  });
}

let app_store: ToastStore | undefined;

/** The front end's one toast store, created on first use; it lives as long as the page. */
export function toast_store(): ToastStore {
  app_store ??= makeToastStore();
  return app_store;
}

/** Pushes a toast onto the application's store. */
export function push_toast(title: string, description: string, variant: ToastVariant): number {
  return toast_store().push_toast(title, description, variant);
}

/** Removes a toast from the application's store. */
export function remove_toast(id: number): void {
  toast_store().remove_toast(id);
}
