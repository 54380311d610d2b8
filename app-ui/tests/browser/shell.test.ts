import { describe, expect, it } from 'vitest';
import {
  CONNECTED,
  defaultHandler,
  deferred,
  openApp,
  screenshot,
  SCREENSHOT_VARIANTS,
  useBrowser,
  type Handler,
} from './harness';
import { theme } from './fixtures';

const env = useBrowser();

const storageOf = (page: import('playwright-core').Page) =>
  page.evaluate(() => ({ theme: localStorage.getItem('lvn-theme'), locale: localStorage.getItem('lvn-locale') }));

describe('start-up', () => {
  it('applies the appearance, stores both preferences, then polls', async () => {
    const app = await openApp(env.browser(), env.url());
    await app.waitForCalls((calls) => calls.some((c) => c.cmd === 'cdp_status'), 'first poll');
    const order = app.calls.map((c) => c.cmd);
    expect(order.indexOf('set_window_appearance')).toBeLessThan(order.indexOf('cdp_status'));
    expect(app.callsOf('set_window_appearance')[0]!.args).toEqual({ dark: false });
    expect(await storageOf(app.page)).toEqual({ theme: 'light', locale: 'en-US' });
    expect(await app.page.locator('nav button').allTextContents()).toEqual(['Recommend', 'Library', 'Install', 'Restore', 'Settings']);
    await app.context.close();
  });

  it.each([
    ['jp', 'ja-JP', 'おすすめ'],
    ['zh-TW', 'zh-Hant', '推薦'],
    ['DE', 'en-US', 'Recommend'],
  ])('stored language %s reads as %s', async (stored, code, label) => {
    const app = await openApp(env.browser(), env.url(), { storage: { 'lvn-locale': stored } });
    await expect.poll(() => app.page.locator('nav button').first().textContent()).toBe(label);
    expect((await storageOf(app.page)).locale).toBe(code);
    await app.context.close();
  });

  it.each([
    ['nothing stored, system dark', undefined, 'dark', true, 'dark'],
    ['stored light, system dark', 'light', 'dark', false, 'light'],
    ['stored empty, system dark', '', 'dark', false, 'light'],
    ['stored dark, system light', 'dark', 'light', true, 'dark'],
  ] as const)('%s', async (_name, stored, scheme, dark, after) => {
    const app = await openApp(env.browser(), env.url(), {
      colorScheme: scheme,
      storage: stored === undefined ? undefined : { 'lvn-theme': stored },
    });
    await expect.poll(async () => (await storageOf(app.page)).theme).toBe(after);
    expect(await app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(dark);
    await app.context.close();
  });

  it('the stored appearance outlives a reload and beats the system preference', async () => {
    const app = await openApp(env.browser(), env.url(), { colorScheme: 'dark' });
    await expect.poll(async () => (await storageOf(app.page)).theme).toBe('dark');
    await app.page.emulateMedia({ colorScheme: 'light' });
    await app.page.reload();
    await app.page.locator('.app-shell').waitFor();
    // The inline script decides before the first paint; the app agrees.
    expect(await app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect(app.callsOf('set_window_appearance').map((c) => c.args.dark)).toEqual([true, true]);
    await app.context.close();
  });
});

describe('status poll', () => {
  it('never overlaps and waits 2 s after each answer', async () => {
    const handler: Handler = async (cmd, args) => {
      if (cmd === 'cdp_status') await new Promise((ok) => setTimeout(ok, 300));
      return defaultHandler(cmd, args);
    };
    const app = await openApp(env.browser(), env.url(), { handler });
    await app.waitForCalls(() => app.callsOf('cdp_status').filter((c) => c.answeredAt).length >= 3, 'three polls');
    const polls = app.callsOf('cdp_status');
    for (let i = 1; i < polls.length; i++) {
      const previous = polls[i - 1]!;
      expect(previous.answeredAt).toBeDefined();
      expect(polls[i]!.at - previous.answeredAt!).toBeGreaterThanOrEqual(1990);
      expect(polls[i]!.at - previous.at).toBeGreaterThanOrEqual(2290);
    }
    await app.context.close();
  });

  it('shows the first failure as the initial status, then answers, then a later failure', async () => {
    const answers: (() => unknown)[] = [
      () => {
        throw 'not yet';
      },
      () => ({ ...CONNECTED, port: 9400, message: 'ok' }),
      () => {
        throw 'CDP probe failed: connection refused';
      },
    ];
    const gate = deferred();
    let index = 0;
    const handler: Handler = async (cmd, args) => {
      if (cmd !== 'cdp_status') return defaultHandler(cmd, args);
      if (index === answers.length) await gate.promise;
      return answers[Math.min(index++, answers.length - 1)]!();
    };
    const app = await openApp(env.browser(), env.url(), { handler });
    const bar = app.page.locator('footer.status-bar');
    await app.waitForCalls(() => app.callsOf('cdp_status').some((c) => c.answeredAt), 'first poll');
    await expect.poll(() => bar.getAttribute('title')).toBe('v0.1.3 · port 9335 — …');
    expect(await bar.textContent()).toContain('Disconnected');
    await expect.poll(() => bar.getAttribute('title')).toBe('v0.1.3 · port 9400 — ok');
    expect(await bar.textContent()).toContain('Connected');
    await expect.poll(() => bar.getAttribute('title')).toBe('v0.1.3 · port 9400 — CDP probe failed: connection refused');
    expect(await bar.textContent()).toContain('Disconnected');
    expect(await bar.getAttribute('data-connected')).toBe('false');
    gate.resolve(undefined);
    await app.context.close();
  });
});

describe('window chrome', () => {
  it('a press on the background drags, a double click maximises, exempt parts do nothing', async () => {
    const app = await openApp(env.browser(), env.url());
    const { page } = app;
    const windowCalls = () => app.calls.filter((c) => c.cmd.startsWith('window.')).map((c) => c.cmd);
    const sidebar = await page.locator('aside.sidebar').boundingBox();
    const background = { x: sidebar!.x + 130, y: sidebar!.y + sidebar!.height - 60 };

    await page.mouse.click(background.x, background.y, { button: 'right' });
    await page.locator('nav button').nth(1).click();
    await page.locator('footer.status-bar').click();
    await page.mouse.click(background.x, background.y);
    await app.waitForCalls(() => windowCalls().length === 1, 'a drag');
    expect(windowCalls()).toEqual(['window.startDragging']);

    await page.mouse.dblclick(background.x, background.y);
    await app.waitForCalls(() => windowCalls().length === 3, 'drag and maximise');
    expect(windowCalls()).toEqual(['window.startDragging', 'window.startDragging', 'window.toggleMaximize']);
    await app.context.close();
  });

  it('renders without any page API: no drag, the appearance failure ignored', async () => {
    const app = await openApp(env.browser(), env.url(), { noHost: true });
    const { page } = app;
    await expect.poll(() => page.locator('nav button').count()).toBe(5);
    const sidebar = await page.locator('aside.sidebar').boundingBox();
    await page.mouse.dblclick(sidebar!.x + 130, sidebar!.y + sidebar!.height - 60);
    await page.locator('nav button').nth(4).click();
    expect(await page.evaluate(() => localStorage.getItem('lvn-theme'))).toBe('light');
    // The first failed poll leaves the initial status; the next one shows the sentinel.
    const bar = page.locator('footer.status-bar');
    await expect.poll(() => bar.getAttribute('title')).toBe('v0.1.3 · port 9335 — window.__LRV__ is undefined');
    expect(await bar.getAttribute('data-connected')).toBe('false');
    expect(app.errors).toEqual([]);
    await app.context.close();
  });

  it('the context menu opens only on text fields', async () => {
    const app = await openApp(env.browser(), env.url());
    const prevented = await app.page.evaluate(() => {
      const input = document.createElement('input');
      document.body.append(input);
      const fire = (target: Element) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return { input: fire(input), shell: fire(document.querySelector('.app-shell')!) };
    });
    expect(prevented).toEqual({ input: false, shell: true });
    await app.context.close();
  });
});

describe('keyboard focus', () => {
  it('Tab wraps round the page and round an open dialog instead of leaving them', async () => {
    const app = await openApp(env.browser(), env.url(), {
      handler: (cmd, args) => (cmd === 'retrieve_local_theme_list' ? [theme({ id: 'mine', name: 'Mine', source: 'installed' })] : defaultHandler(cmd, args)),
    });
    const { page } = app;
    await page.locator('nav button').nth(1).click();
    await page.locator('article[data-theme-id=mine]').waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-action') ?? document.activeElement?.textContent ?? '');
    const ends = await page.evaluate(() => {
      const items = [...document.querySelectorAll<HTMLElement>('button:not(:disabled), input, a[href]')].filter((e) => e.getClientRects().length > 0);
      items.at(-1)!.focus();
      return [items[0]!.textContent, items.at(-1)!.getAttribute('data-action') ?? items.at(-1)!.textContent];
    });
    await page.keyboard.press('Tab');
    expect(await focused()).toBe(ends[0]);
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe(ends[1]);

    await page.locator('[data-action=delete]').click();
    const order: (string | false)[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement?.closest('[role=alertdialog]') !== null && (document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.getAttribute('data-action') ?? document.activeElement?.textContent ?? '')));
    }
    expect(new Set(order)).toEqual(new Set(['Close', 'Cancel', 'confirm-delete']));
    await app.context.close();
  });
});

describe('screenshots', () => {
  it.each(SCREENSHOT_VARIANTS)('shell $scheme $width×$height', async (variant) => {
    const app = await openApp(env.browser(), env.url(), { colorScheme: variant.scheme, viewport: variant });
    await expect.poll(() => app.page.locator('footer.status-bar').getAttribute('data-connected')).toBe('true');
    await screenshot(app.page, 'shell', variant);
    await app.context.close();
  });
});
