import { createContext, useContext, type Accessor, type Setter } from 'solid-js';
import type { Locale, TranslationKey } from '../i18n';
import type { Page } from './page';

/** The three values every page shares. */
export interface AppCtx {
  page: Accessor<Page>;
  /** Setting the page, even to the one shown, builds it anew. */
  setPage: (page: Page) => void;
  dark: Accessor<boolean>;
  setDark: Setter<boolean>;
  language: Accessor<Locale>;
  setLanguage: Setter<Locale>;
  /** The text of `key` in the current language (tracks the language). */
  t: (key: TranslationKey) => string;
}

export const AppContext = createContext<AppCtx>();

/**
 * The shared values; throws "AppCtx not provided" outside the shell's tree.
 * @example const { t, setPage } = useAppCtx();
 */
export function useAppCtx(): AppCtx {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error('AppCtx not provided');
  return ctx;
}
