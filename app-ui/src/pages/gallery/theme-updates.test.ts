import { describe, expect, it } from 'vitest';
import type { ThemeMetadata } from '../../bridge';
import { after_apply, after_delete, after_download, can_download, preview_plan, update_notice, version_line } from './theme-updates';

const theme = (over: Partial<ThemeMetadata>): ThemeMetadata => ({
  id: 'a',
  name: 'A',
  location: '',
  previewImg: null,
  previewColors: [],
  isApplied: false,
  source: 'builtin',
  version: null,
  remoteVersion: null,
  updateAvailable: false,
  themeUrl: null,
  ...over,
});

describe('after_apply', () => {
  it('marks the one applied, installed, and takes the remote version', () => {
    const list = [
      theme({ id: 'a', isApplied: true }),
      theme({ id: 'b', source: 'remote', remoteVersion: 4, updateAvailable: true }),
    ];
    const [a, b] = after_apply(list, 'b');
    expect(a!.isApplied).toBe(false);
    expect(b).toMatchObject({ isApplied: true, source: 'installed', version: 4, updateAvailable: false });
  });

  it('keeps an update when the remote is newer than the local version', () => {
    const [a] = after_apply([theme({ version: 3, remoteVersion: 4, updateAvailable: true })], 'a');
    expect(a).toMatchObject({ version: 3, updateAvailable: true });
  });
});

describe('after_download', () => {
  const answer = theme({ id: 'a', location: '/t/a.lorvanel', version: 5, previewImg: 'data:x', previewColors: ['#000'] });
  it.each([
    ['a remote card', theme({ source: 'remote', remoteVersion: 5, updateAvailable: true }), null,
      { source: 'installed', location: '/t/a.lorvanel', version: 5, updateAvailable: false, previewImg: 'data:x', previewColors: ['#000'], isApplied: false }],
    ['keeps its own preview', theme({ previewImg: 'https://p', previewColors: ['#fff'], remoteVersion: 6 }), 'a',
      { version: 5, updateAvailable: true, previewImg: 'https://p', previewColors: ['#fff'], isApplied: true }],
  ])('%s', (_name, card, applied, expected) => {
    expect(after_download([card], 'a', answer, applied)[0]).toMatchObject(expected);
  });

  it('matches the answer id as well, and leaves the rest', () => {
    const list = [theme({ id: 'x' }), theme({ id: 'a', remoteVersion: 2 })];
    const out = after_download(list, 'x', { ...answer, version: null }, null);
    expect(out.map((t) => [t.id, t.source, t.version])).toEqual([['x', 'installed', null], ['a', 'installed', 2]]);
  });
});

describe('derived values', () => {
  it.each([
    ['remote with a URL', theme({ source: 'remote', themeUrl: 'https://t' }), true],
    ['remote with a blank URL', theme({ source: 'remote', themeUrl: ' \u00a0' }), false],
    ['installed with an update', theme({ source: 'installed', themeUrl: 'https://t', updateAvailable: true }), true],
    ['installed without an update', theme({ source: 'installed', themeUrl: 'https://t' }), false],
  ])('can_download: %s', (_name, t, expected) => {
    expect(can_download(t)).toBe(expected);
  });

  it.each([
    ['update', theme({ updateAvailable: true, version: 3, remoteVersion: 4 }), { text: 'New (v3 → v4)', update: true }],
    ['update without local', theme({ updateAvailable: true, remoteVersion: 4 }), { text: 'New (v— → v4)', update: true }],
    ['local only', theme({ version: 2 }), { text: 'v2', update: false }],
    ['remote only', theme({ remoteVersion: 7 }), { text: 'v7', update: false }],
    ['none', theme({}), null],
  ])('version_line: %s', (_name, t, expected) => {
    expect(version_line(t, 'New')).toEqual(expected);
  });

  it.each([
    [['A', 'B', 'C'], 'A (+2)'],
    [['A'], 'A'],
    [[], null],
  ])('update_notice %j', (names, expected) => {
    const list = [theme({ name: 'Z' }), ...names.map((name) => theme({ name, updateAvailable: true }))];
    expect(update_notice(list)).toBe(expected);
  });

  it.each([
    [null, { kind: 'none' }],
    [' \t', { kind: 'none' }],
    ['https://x/p.png', { kind: 'resolve', url: 'https://x/p.png' }],
    ['http://x/p.png', { kind: 'resolve', url: 'http://x/p.png' }],
    [' https://x/p.png', { kind: 'direct', src: ' https://x/p.png' }],
    ['data:image/png;base64,AA', { kind: 'direct', src: 'data:image/png;base64,AA' }],
  ])('preview_plan %j', (img, plan) => {
    expect(preview_plan(img)).toEqual(plan);
  });

  it('after_delete drops the one theme', () => {
    expect(after_delete([theme({ id: 'a' }), theme({ id: 'b' })], 'a').map((t) => t.id)).toEqual(['b']);
  });
});
