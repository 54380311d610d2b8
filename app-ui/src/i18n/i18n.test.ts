import { describe, expect, it } from 'vitest';
import { LOCALES, parse_locale, translate, TRANSLATION_KEYS } from '.';

describe('parse_locale', () => {
  it.each([
    ['zh-Hans', 'zh-Hans'], ['zh-CN', 'zh-Hans'], ['zh-Simple', 'zh-Hans'],
    ['zh-Hant', 'zh-Hant'], ['zh-TW', 'zh-Hant'], ['zh-Tradition', 'zh-Hant'],
    ['ja-JP', 'ja-JP'], ['ja', 'ja-JP'], ['jp', 'ja-JP'],
    ['ko-KR', 'ko-KR'], ['ko', 'ko-KR'], ['kr', 'ko-KR'],
    ['de-DE', 'de-DE'], ['de', 'de-DE'],
    ['es-ES', 'es-ES'], ['es', 'es-ES'],
    ['en-US', 'en-US'],
    ['JP', 'en-US'], ['DE', 'en-US'], ['zh-cn', 'en-US'], [' de', 'en-US'], ['fr-FR', 'en-US'], ['', 'en-US'],
    [null, 'en-US'],
  ])('%j → %s', (stored, locale) => {
    expect(parse_locale(stored)).toBe(locale);
  });
});

describe('translate', () => {
  it.each([
    ['de-DE', 'nav.recommend', 'Empfohlen'],
    ['zh-Hant', 'nav.restore', '還原'],
    ['en-US', 'settings.cdp.port.save', 'Save & relaunch'],
    ['en-US', 'nav.nothing', '…'],
    ['en-US', 'NAV.LIBRARY', '…'],
    ['ja-JP', 'constructor', '…'],
    ['ko-KR', 'toString', '…'],
  ] as const)('%s %s', (locale, key, text) => {
    expect(translate(locale, key)).toBe(text);
  });

  it('app.name is the product name everywhere, and every text is filled', () => {
    expect(TRANSLATION_KEYS).toHaveLength(78);
    for (const locale of LOCALES) {
      expect(translate(locale, 'app.name')).toBe('Lorvanel');
      for (const key of TRANSLATION_KEYS) expect(translate(locale, key).trim()).not.toBe('');
    }
  });
});
