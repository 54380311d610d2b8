import { createEffect, type Accessor } from 'solid-js';
import type { Bridge } from '../bridge';
import { write_storage } from '../platform/storage';

/** The local-storage key of the appearance. */
export const APPEARANCE_STORAGE_KEY = 'lvn-theme';

/** Where the appearance at start-up comes from. */
export interface AppearanceSources {
  /** The stored text, null when nothing is stored; may throw. */
  stored(): string | null;
  /** Whether the system prefers dark; may throw. */
  prefers_dark(): boolean;
}

/** The browser's local storage and media query. */
export const BROWSER_APPEARANCE_SOURCES: AppearanceSources = {
  stored: () => globalThis.localStorage.getItem(APPEARANCE_STORAGE_KEY),
  prefers_dark: () => globalThis.matchMedia('(prefers-color-scheme: dark)').matches,
};

/**
 * The appearance at start-up: a stored "dark" is dark and any other stored
 * text light; with nothing stored (or storage failing) the system preference
 * decides, and light when that cannot be read either.
 */
export function read_appearance(sources: AppearanceSources = BROWSER_APPEARANCE_SOURCES): boolean {
  let stored: string | null = null;
  try {
    stored = sources.stored();
  } catch {
    stored = null;
  }
  if (stored !== null) return stored === 'dark';
  try {
    return sources.prefers_dark() === true;
  } catch {
    return false;
  }
}

/**
 * Keeps the document's "dark" class, the stored preference and the native
 * window's background in step with `dark`, now and after every change.
 */
export function apply_appearance(dark: Accessor<boolean>, bridge: Bridge): void {
  createEffect(() => {
    const is_dark = dark();
    document.documentElement.classList.toggle('dark', is_dark);
    write_storage(APPEARANCE_STORAGE_KEY, is_dark ? 'dark' : 'light');
    // The native side only paints the window background; its failures do not matter here.
    void bridge.set_window_appearance(is_dark);
  });
}

