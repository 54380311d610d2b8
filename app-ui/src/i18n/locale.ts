/** The interface languages, by their stored code, in list order. */
export const LOCALES = ['zh-Hans', 'zh-Hant', 'en-US', 'ja-JP', 'ko-KR', 'de-DE', 'es-ES'] as const;

/** An interface language, named by its stored code. */
export type Locale = (typeof LOCALES)[number];

/** The default language. */
export const DEFAULT_LOCALE: Locale = 'en-US';

/** The label each language has in the language list. */
export const LOCALE_LABELS: { readonly [L in Locale]: string } = {
  'zh-Hans': '简体中文',
  'zh-Hant': '繁體中文',
  'en-US': 'English',
  'ja-JP': '日本語',
  'ko-KR': '한국어',
  'de-DE': 'Deutsch',
  'es-ES': 'Español',
};

// Codes and aliases, matched exactly (letter case included).
const ALIASES: ReadonlyArray<readonly [Locale, readonly string[]]> = [
  ['zh-Hans', ['zh-Hans', 'zh-CN', 'zh-Simple']],
  ['zh-Hant', ['zh-Hant', 'zh-TW', 'zh-Tradition']],
  ['ja-JP', ['ja-JP', 'ja', 'jp']],
  ['ko-KR', ['ko-KR', 'ko', 'kr']],
  ['de-DE', ['de-DE', 'de']],
  ['es-ES', ['es-ES', 'es']],
];

/**
 * The language for a stored code or alias; anything else (no value included) is en-US.
 * @example parse_locale("jp") === "ja-JP"; parse_locale("JP") === "en-US"
 */
export function parse_locale(stored: string | null | undefined): Locale {
  if (typeof stored !== 'string') return DEFAULT_LOCALE;
  for (const [locale, names] of ALIASES) {
    if (names.includes(stored)) return locale;
  }
  return DEFAULT_LOCALE;
}
