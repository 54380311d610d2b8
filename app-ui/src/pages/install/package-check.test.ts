import { describe, expect, it } from 'vitest';
import { looks_like_theme_package } from './package-check';

const body = '"format":"lorvanel","theme":{},"targets":{"codex":{}}}';

describe('looks_like_theme_package', () => {
  it.each([
    ['an object', `{${body}`, true],
    ['leading blanks, tabs, line breaks and a no-break space', ` \t\r\n\u00a0{${body}`, true],
    ['an ideographic space', `\u3000{${body}`, true],
    ['a leading BOM (not white space)', `\ufeff{${body}`, false],
    ['an array', `[{${body}]`, false],
    ['white space only', ' \n\t ', false],
    ['empty', '', false],
    ['another format tag', '{"format":"other","theme":{},"targets":{}}', false],
    ['unquoted key names', '{format: "lorvanel", theme: 1, targets: 2}', false],
    ['the four substrings in any order', '{ lorvanel "targets" "theme" "format" not json', true],
    ['case matters', '{"Format":"lorvanel","theme":{},"targets":{}}', false],
  ])('%s', (_name, text, expected) => {
    expect(looks_like_theme_package(text)).toBe(expected);
  });
});
