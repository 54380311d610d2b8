import { describe, expect, it } from 'vitest';
import { decode, u16 } from './decode';
import { read_cdp_server_status, read_theme_list, read_theme_metadata } from './types';

const status = { connected: true, port: 9335, targetCount: 2, targets: [{ id: 'a', title: 'T', url: 'app://x' }], message: 'ok' };

describe('ThemeMetadata', () => {
  it('fills every optional field with its default', () => {
    expect(decode(read_theme_metadata, { id: 'lime', name: 'Lime' })).toEqual({
      ok: true,
      value: {
        id: 'lime',
        name: 'Lime',
        location: '',
        previewImg: null,
        previewColors: [],
        isApplied: false,
        source: 'builtin',
        version: null,
        remoteVersion: null,
        updateAvailable: false,
        themeUrl: null,
      },
    });
  });

  it.each([
    ['name missing', { id: 'a' }, 'missing field `name`'],
    ['id missing', { name: 'A' }, 'missing field `id`'],
    ['null name', { id: 'a', name: null }, 'invalid type: null, expected a string'],
    ['number as name', { id: 'a', name: 5 }, 'invalid type: integer `5`, expected a string'],
    ['wrong type before a missing field', { name: 5 }, 'invalid type: integer `5`, expected a string'],
    ['boolean as text', { id: true, name: 'A' }, 'invalid type: boolean `true`, expected a string'],
    ['null isApplied', { id: 'a', name: 'A', isApplied: null }, 'invalid type: null, expected a boolean'],
    ['string colours', { id: 'a', name: 'A', previewColors: '#fff' }, 'invalid type: string "#fff", expected a sequence'],
    ['unknown source', { id: 'a', name: 'A', source: 'cloud' }, 'unknown variant `cloud`, expected one of `builtin`, `installed`, `remote`'],
    ['numeric source', { id: 'a', name: 'A', source: 1 }, 'invalid type: integer `1`, expected variant identifier'],
    ['negative version', { id: 'a', name: 'A', version: -1 }, 'invalid value: integer `-1`, expected u32'],
    ['fractional version', { id: 'a', name: 'A', version: 1.5 }, 'invalid type: floating point `1.5`, expected u32'],
    ['version too big', { id: 'a', name: 'A', version: 2 ** 32 }, 'invalid value: integer `4294967296`, expected u32'],
    ['array instead of object', ['a', 'A'], 'invalid type: sequence, expected struct ThemeMetadata'],
    ['null instead of object', null, 'invalid type: null, expected struct ThemeMetadata'],
  ])('%s fails', (_name, value, error) => {
    expect(decode(read_theme_metadata, value)).toEqual({ ok: false, error });
  });

  it('reads null and absent optional values as none', () => {
    const present = decode(read_theme_metadata, { id: 'a', name: 'A', previewImg: null, version: null, themeUrl: null });
    expect(present.ok && [present.value.previewImg, present.value.version, present.value.themeUrl]).toEqual([null, null, null]);
  });

  it('ignores unknown keys and keeps declared order', () => {
    const result = decode(read_theme_metadata, { extra: 1, source: 'remote', name: 'A', id: 'a', version: 3 });
    expect(result.ok && Object.keys(result.value)[0]).toBe('id');
    expect(result.ok && result.value.source).toBe('remote');
  });
});

describe('theme list', () => {
  it('fails whole on the first bad element', () => {
    expect(decode(read_theme_list, [{ id: 'a', name: 'A' }, { id: 'b' }, { id: 'c' }])).toEqual({
      ok: false,
      error: 'missing field `name`',
    });
  });

  it('accepts any iterable', () => {
    const list = decode(read_theme_list, new Set([{ id: 'a', name: 'A' }]));
    expect(list.ok && list.value.map((t) => t.id)).toEqual(['a']);
  });

  it('refuses a non-list', () => {
    expect(decode(read_theme_list, { id: 'a' })).toEqual({ ok: false, error: 'invalid type: map, expected a sequence' });
  });
});

describe('CdpServerStatus', () => {
  it.each([
    ['a number', 2, 2n],
    ['a big integer', 18446744073709551615n, 18446744073709551615n],
  ])('reads targetCount given as %s', (_name, targetCount, expected) => {
    const result = decode(read_cdp_server_status, { ...status, targetCount });
    expect(result.ok && result.value.targetCount).toBe(expected);
  });

  it.each([
    ['port 70000', { ...status, port: 70000 }, 'invalid value: integer `70000`, expected u16'],
    ['targetCount beyond u64', { ...status, targetCount: 2n ** 64n }, 'invalid value: integer `18446744073709551616`, expected u64'],
    ['message missing', { ...status, message: undefined }, 'missing field `message`'],
    ['target without url', { ...status, targets: [{ id: 'a', title: 'T' }] }, 'missing field `url`'],
    ['null targets', { ...status, targets: null }, 'invalid type: null, expected a sequence'],
  ])('%s fails', (_name, value, error) => {
    expect(decode(read_cdp_server_status, value)).toEqual({ ok: false, error });
  });
});

describe('port', () => {
  it.each([
    [9335, { ok: true, value: 9335 }],
    [0, { ok: true, value: 0 }],
    [65535, { ok: true, value: 65535 }],
    [70000, { ok: false, error: 'invalid value: integer `70000`, expected u16' }],
    [9335.5, { ok: false, error: 'invalid type: floating point `9335.5`, expected u16' }],
    ['9335', { ok: false, error: 'invalid type: string "9335", expected u16' }],
  ])('%j', (value, expected) => {
    expect(decode(u16, value)).toEqual(expected);
  });
});
