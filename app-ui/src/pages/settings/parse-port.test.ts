import { describe, expect, it } from 'vitest';
import { parse_port } from './parse-port';

describe('parse_port', () => {
  it.each([
    ['blank', '', null],
    ['blanks only', '   ', null],
    ['a sign alone', '+', null],
    ['0', '0', null],
    ['1023', '1023', null],
    ['1024', '1024', 1024],
    ['65535', '65535', 65535],
    ['65536', '65536', null],
    ['blanks around', ' 9400 ', 9400],
    ['Unicode blanks around', '\u3000\t9222\u00a0', 9222],
    ['a plus sign', '+9222', 9222],
    ['leading zeros', '009222', 9222],
    ['many leading zeros', '0000000009222', 9222],
    ['an exponent', '9e3', null],
    ['hex', '0x10', null],
    ['a decimal point', '9222.0', null],
    ['negative', '-1', null],
    ['an inner blank', '9 222', null],
    ['far too large', '99999999999999999999', null],
    ['full-width digits', '９２２２', null],
  ])('%s', (_name, text, port) => {
    expect(parse_port(text)).toBe(port);
  });
});
