import { describe, expect, it } from 'vitest';
import { makeBridge } from './commands';
import { OUTSIDE_HOST_ERROR, host_invoke, is_outside_host, type Invoke } from './host';

function recording(answer: (cmd: string) => unknown = () => true) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke: Invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    return answer(cmd);
  };
  return { calls, bridge: makeBridge(invoke) };
}

describe('command arguments', () => {
  it('apply_theme leaves theme_url out when the theme has none', async () => {
    const { calls, bridge } = recording();
    await bridge.apply_theme('lime', null);
    await bridge.apply_theme('rose', 'https://x/rose.lorvanel');
    expect(calls).toEqual([
      ['apply_theme', { theme_id: 'lime' }],
      ['apply_theme', { theme_id: 'rose', theme_url: 'https://x/rose.lorvanel' }],
    ]);
    expect(Object.hasOwn(calls[0]![1], 'theme_url')).toBe(false);
  });

  it('commands without arguments get an empty object', async () => {
    const { calls, bridge } = recording(() => []);
    await bridge.retrieve_local_theme_list();
    await bridge.fetch_remote_theme_catalog(false);
    expect(calls).toEqual([
      ['retrieve_local_theme_list', {}],
      ['fetch_remote_theme_catalog', { force: false }],
    ]);
  });
});

describe('results', () => {
  it('a rejection becomes the error text, and nothing rejects', async () => {
    const bridge = makeBridge(async () => {
      throw 'Command nope not found';
    });
    await expect(bridge.delete_theme('a')).resolves.toEqual({ ok: false, error: 'Command nope not found' });
  });

  it('a synchronous throw is a failure too', async () => {
    const bridge = makeBridge(() => {
      throw { code: 1 };
    });
    await expect(bridge.restore_theme()).resolves.toEqual({ ok: false, error: '{"code":1}' });
  });

  it('a wrongly shaped answer fails with the decoder text', async () => {
    const { bridge } = recording(() => 'yes');
    await expect(bridge.delete_theme('a')).resolves.toEqual({ ok: false, error: 'invalid type: string "yes", expected a boolean' });
  });
});

describe('resolve_cached_image', () => {
  it.each([
    ['data URL after blanks', ' \u00a0data:image/png;base64,AAAA\u3000', { ok: true, value: 'data:image/png;base64,AAAA' }, []],
    ['blanks alone', ' \t\u2028 ', { ok: false, error: 'empty image url' }, []],
    ['uppercase DATA: is sent', 'DATA:x', { ok: true, value: 'cached' }, ['DATA:x']],
    ['an http URL is sent trimmed', '\u0085https://x/a.png ', { ok: true, value: 'cached' }, ['https://x/a.png']],
    ['a BOM is not white space', '\ufeffhttps://x', { ok: true, value: 'cached' }, ['\ufeffhttps://x']],
  ])('%s', async (_name, url, result, sent) => {
    const { calls, bridge } = recording(() => 'cached');
    expect(await bridge.resolve_cached_image(url)).toEqual(result);
    expect(calls.map(([, args]) => args.url)).toEqual(sent);
  });
});

describe('outside the host', () => {
  it('every call fails with the one sentinel', async () => {
    expect(globalThis.__LRV__).toBeUndefined();
    const bridge = makeBridge(host_invoke);
    await expect(bridge.cdp_status()).resolves.toEqual({ ok: false, error: OUTSIDE_HOST_ERROR });
  });

  it.each([
    [OUTSIDE_HOST_ERROR, true],
    ["TypeError: undefined is not an object (evaluating 'a.b')", false],
    ['window.__LRV__ is undefined!', false],
    ['__LRV__', false],
  ])('%j counts as outside: %s', (text, outside) => {
    expect(is_outside_host(text)).toBe(outside);
  });
});
