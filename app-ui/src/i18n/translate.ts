import type { Locale } from './locale';
import type { Texts } from './keys';
import { DE_DE } from './texts/de-DE';
import { EN_US } from './texts/en-US';
import { ES_ES } from './texts/es-ES';
import { JA_JP } from './texts/ja-JP';
import { KO_KR } from './texts/ko-KR';
import { ZH_HANS } from './texts/zh-Hans';
import { ZH_HANT } from './texts/zh-Hant';

/** Every language's texts; a language or a key left out fails the type check. */
export const TRANSLATIONS: { readonly [L in Locale]: Texts } = {
  'zh-Hans': ZH_HANS,
  'zh-Hant': ZH_HANT,
  'en-US': EN_US,
  'ja-JP': JA_JP,
  'ko-KR': KO_KR,
  'de-DE': DE_DE,
  'es-ES': ES_ES,
};

/**
 * The text of `key` in `locale`; "…" for a key that is not in the table.
 * @example translate("de-DE", "nav.library") === "Bibliothek"
 */
export function translate(locale: Locale, key: string): string {
  const texts = TRANSLATIONS[locale];
  return Object.hasOwn(texts, key) ? texts[key as keyof Texts] : '…';
}
