import { describe, expect, it } from 'vitest';
import { error_to_text } from './error-text';

const cyclic: Record<string, unknown> = {};
cyclic.self = cyclic;

describe('error_to_text', () => {
  it.each([
    ['a string', 'theme not found: lime', 'theme not found: lime'],
    ['an object', { code: 7, reason: 'x' }, '{"code":7,"reason":"x"}'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['undefined', undefined, 'unknown error'],
    ['a function', () => 1, 'unknown error'],
    ['a cyclic object', cyclic, 'unknown error'],
    ['a BigInt', 1n, 'unknown error'],
  ])('%s', (_name, reason, text) => {
    expect(error_to_text(reason)).toBe(text);
  });
});
