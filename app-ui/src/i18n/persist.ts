import { createEffect, type Accessor } from 'solid-js';
import type { Locale } from './locale';
import { write_storage } from '../platform/storage';

/** The local-storage key of the interface language. */
export const LOCALE_STORAGE_KEY = 'lvn-locale';

/**
 * Stores the current language's code now and after every change (so an alias
 * or an unknown stored value is replaced by a code at the first start).
 */
export function persist_locale(language: Accessor<Locale>): void {
  createEffect(() => write_storage(LOCALE_STORAGE_KEY, language()));
}
