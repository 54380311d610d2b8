import { describe, expect, it } from 'vitest';
import { read_appearance } from './appearance';

const fails = () => {
  throw new Error('denied');
};

describe('read_appearance', () => {
  it.each([
    ['stored light, system dark', () => 'light', () => true, false],
    ['stored dark, system light', () => 'dark', () => false, true],
    ['stored "Dark"', () => 'Dark', () => true, false],
    ['stored empty text', () => '', () => true, false],
    ['nothing stored, system dark', () => null, () => true, true],
    ['nothing stored, system light', () => null, () => false, false],
    ['storage throws, system dark', fails, () => true, true],
    ['storage and media query throw', fails, fails, false],
  ])('%s', (_name, stored, prefers_dark, dark) => {
    expect(read_appearance({ stored, prefers_dark })).toBe(dark);
  });
});
