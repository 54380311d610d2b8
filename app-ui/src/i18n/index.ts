export { DEFAULT_LOCALE, LOCALES, LOCALE_LABELS, parse_locale, type Locale } from './locale';
export { TRANSLATION_KEYS, type TranslationKey } from './keys';
export { translate } from './translate';
export { LOCALE_STORAGE_KEY, persist_locale } from './persist';
