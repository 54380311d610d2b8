import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { CATALOG, LIBRARY, theme } from './fixtures';
import { deferred, gotoPage, handlerWith, openApp, toastTexts, useBrowser } from './harness';

const env = useBrowser();

const card = (page: Page, id: string) => page.locator(`article[data-theme-id="${id}"]`);
const LIBRARY_PAGE = 1;

describe('Recommend: loading', () => {
  it('forces every load after the first Refresh of a visit, card reloads included', async () => {
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ fetch_remote_theme_catalog: () => CATALOG }) });
    const forces = () => app.callsOf('fetch_remote_theme_catalog').map((c) => c.args.force);
    await card(app.page, 'lorvanel-dawn').waitFor();
    await card(app.page, 'lorvanel-dawn').locator('[data-action=apply]').click();
    await expect.poll(forces).toEqual([false, false]);
    await app.page.locator('[data-action=refresh]').click();
    await expect.poll(forces).toEqual([false, false, true]);
    await card(app.page, 'lorvanel-nocturne').locator('[data-action=apply]').click();
    await expect.poll(forces).toEqual([false, false, true, true]);
    // A new visit starts unforced again.
    await gotoPage(app.page, 0);
    await expect.poll(forces).toEqual([false, false, true, true, false]);
    await app.context.close();
  });

  it('one Error toast per run of failures; a Refresh or a success starts a new run', async () => {
    const answers = ['catalog offline', 'catalog offline', CATALOG, 'HTTP 503 Service Unavailable'];
    let index = 0;
    const handler = handlerWith({
      fetch_remote_theme_catalog: () => {
        const answer = answers[Math.min(index++, answers.length - 1)];
        if (typeof answer === 'string') throw answer;
        return answer;
      },
    });
    const app = await openApp(env.browser(), env.url(), { handler });
    const { page } = app;
    await page.locator('[data-state=error]').waitFor();
    await expect.poll(() => toastTexts(page)).toEqual(['Failed to load themes | catalog offline']);
    expect(await page.locator('[data-state=error] p').textContent()).toBe('Failed to load themes');
    await page.locator('[data-action=retry]').click();
    await expect.poll(() => app.callsOf('fetch_remote_theme_catalog').length).toBe(2);
    await expect.poll(() => toastTexts(page)).toEqual(['Failed to load themes | catalog offline', 'Failed to load themes | catalog offline']);
    await page.locator('[data-action=retry]').click();
    await card(page, 'copper').waitFor();
    await card(page, 'copper').locator('[data-action=apply]').click();
    await expect.poll(async () => (await toastTexts(page)).filter((t) => t.includes('HTTP 503'))).toEqual([
      'Failed to load themes | HTTP 503 Service Unavailable',
    ]);
    await app.context.close();
  });

  it('shows the update notice once per visit, again after Refresh and on a new visit', async () => {
    const list = [
      theme({ id: 'a', name: 'A', updateAvailable: true, themeUrl: 'https://t/a', source: 'installed' }),
      theme({ id: 'n', name: 'N' }),
      theme({ id: 'b', name: 'B', updateAvailable: true, themeUrl: 'https://t/b', source: 'installed' }),
      theme({ id: 'c', name: 'C', updateAvailable: true, themeUrl: 'https://t/c', source: 'installed' }),
    ];
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ fetch_remote_theme_catalog: () => list }) });
    const { page } = app;
    const notices = async () => (await toastTexts(page)).filter((t) => t.startsWith('Theme updates available'));
    await expect.poll(notices).toEqual(['Theme updates available | A (+2)']);
    await card(page, 'n').locator('[data-action=apply]').click();
    await expect.poll(() => app.callsOf('fetch_remote_theme_catalog').length).toBe(2);
    await expect.poll(() => toastTexts(page)).toContain('Theme applied | N');
    expect(await notices()).toHaveLength(1);
    await page.locator('[data-action=refresh]').click();
    await expect.poll(async () => (await notices()).length).toBe(2);
    await gotoPage(page, 0);
    await expect.poll(async () => (await notices()).length).toBe(3);
    await app.context.close();
  });

  it('names a single updatable theme alone', async () => {
    const list = [theme({ id: 'a', name: 'Solo', updateAvailable: true, version: 3, remoteVersion: 4 })];
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ fetch_remote_theme_catalog: () => list }) });
    await expect.poll(() => toastTexts(app.page)).toEqual(['Theme updates available | Solo']);
    expect(await card(app.page, 'a').locator('[data-version-line]').textContent()).toBe('New version available (v3 → v4)');
    await app.context.close();
  });
});

describe('theme card actions', () => {
  it('guards every button against a second press while its action runs', async () => {
    const held = deferred();
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        fetch_remote_theme_catalog: () => CATALOG,
        apply_theme: () => held.promise.then(() => true),
        download_theme: () => held.promise.then(() => theme({ id: 'copper', name: 'Copper Lantern', source: 'installed' })),
      }),
    });
    const { page } = app;
    const copper = card(page, 'copper');
    await copper.waitFor();
    // Two synchronous presses on each button, then a press on the other button of the busy card.
    await copper.locator('[data-action=apply]').evaluate((b: HTMLButtonElement) => (b.click(), b.click()));
    await copper.locator('[data-action=download]').evaluate((b: HTMLButtonElement) => b.click());
    const aurora = card(page, 'aurora');
    await aurora.locator('[data-action=download]').evaluate((b: HTMLButtonElement) => (b.click(), b.click()));
    await aurora.locator('[data-action=apply]').evaluate((b: HTMLButtonElement) => b.click());
    await expect.poll(() => app.calls.filter((c) => c.cmd === 'apply_theme' || c.cmd === 'download_theme').length).toBe(2);
    expect(await copper.getAttribute('data-busy')).toBe('true');
    expect(await copper.locator('[data-action=apply]').textContent()).toBe('Applying…');
    expect(await aurora.locator('[data-action=download]').textContent()).toBe('Downloading…');
    expect(app.callsOf('apply_theme').map((c) => c.args)).toEqual([
      { theme_id: 'copper', theme_url: 'https://catalog.invalid/themes/copper.lorvanel' },
    ]);
    expect(app.callsOf('download_theme').map((c) => c.args)).toEqual([{ theme_url: 'https://catalog.invalid/themes/aurora.lorvanel' }]);
    held.resolve(undefined);
    await expect.poll(() => copper.getAttribute('data-busy')).toBe('false');
    await app.context.close();
  });

  it('Apply updates the list in place: badge, style, source and version', async () => {
    const reload = deferred();
    let loads = 0;
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        fetch_remote_theme_catalog: () => (loads++ === 0 ? CATALOG : reload.promise.then(() => CATALOG)),
      }),
    });
    const { page } = app;
    const copper = card(page, 'copper');
    await copper.waitFor();
    expect(await card(page, 'lorvanel-moss').getAttribute('data-applied')).toBe('true');
    await copper.locator('[data-action=apply]').click();
    await expect.poll(() => copper.getAttribute('data-applied')).toBe('true');
    expect(await card(page, 'lorvanel-moss').getAttribute('data-applied')).toBe('false');
    expect(await page.locator('[data-badge=applied]').count()).toBe(1);
    expect(await copper.locator('[data-badge=source]').textContent()).toBe('install');
    expect(await copper.locator('[data-version-line]').textContent()).toBe('v1');
    expect(await copper.locator('[data-action=download]').count()).toBe(0);
    expect(await copper.getAttribute('class')).toContain('ring-primary/25');
    await expect.poll(() => toastTexts(page)).toContain('Theme applied | Copper Lantern');
    expect(app.callsOf('apply_theme').at(-1)!.args).toEqual({ theme_id: 'copper', theme_url: 'https://catalog.invalid/themes/copper.lorvanel' });
    reload.resolve(undefined);
    await app.context.close();
  });

  it('a failed Apply names the action and the theme and changes nothing', async () => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        fetch_remote_theme_catalog: () => CATALOG,
        apply_theme: () => {
          throw "config applied for `lorvanel-dawn`, but Codex skin inject failed: TypeError: undefined is not a function";
        },
      }),
    });
    const { page } = app;
    await card(page, 'lorvanel-dawn').locator('[data-action=apply]').click();
    await expect.poll(async () => (await toastTexts(page)).filter((t) => !t.startsWith('Theme updates'))).toEqual([
      'Apply — Harbour Dawn | config applied for `lorvanel-dawn`, but Codex skin inject failed: TypeError: undefined is not a function',
    ]);
    expect(await card(page, 'lorvanel-dawn').getAttribute('data-applied')).toBe('false');
    expect(app.callsOf('apply_theme')[0]!.args).toEqual({ theme_id: 'lorvanel-dawn' });
    await app.context.close();
  });

  it('merges a Download answer into the card', async () => {
    const reload = deferred();
    let loads = 0;
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        fetch_remote_theme_catalog: () => (loads++ === 0 ? CATALOG : reload.promise.then(() => CATALOG)),
        download_theme: () => theme({ id: 'copper', name: 'Copper Lantern', source: 'installed', location: '/t/copper.lorvanel', version: 3 }),
      }),
    });
    const { page } = app;
    const copper = card(page, 'copper');
    await copper.locator('[data-action=download]').click();
    await expect.poll(() => copper.locator('[data-badge=source]').textContent()).toBe('install');
    expect(await copper.locator('[data-version-line]').textContent()).toBe('v3');
    expect(await copper.locator('[data-action=download]').count()).toBe(0);
    await expect.poll(() => toastTexts(page)).toContain('Theme saved to library | Copper Lantern');
    reload.resolve(undefined);
    await app.context.close();
  });
});

describe('Library: delete', () => {
  it('Cancel and close do nothing; confirm deletes and removes the card', async () => {
    let list = LIBRARY;
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        retrieve_local_theme_list: () => list,
        delete_theme: (args) => {
          list = list.filter((t) => t.id !== args.theme_id);
          return true;
        },
      }),
    });
    const { page } = app;
    await gotoPage(page, LIBRARY_PAGE);
    const long = card(page, 'long');
    await long.waitFor();
    expect(await card(page, 'lorvanel-dawn').locator('[data-action=delete]').count()).toBe(0);
    const dialog = page.locator('[role=alertdialog]');

    await long.locator('[data-action=delete]').click();
    expect(await dialog.locator('h2').textContent()).toBe('Delete theme?');
    expect(await dialog.locator('p').textContent()).toBe(
      'The Extraordinarily Long-Named Midnight Garden Theme With Extras — This will remove the package from your library. This action cannot be undone.',
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await dialog.count()).toBe(0);
    await long.locator('[data-action=delete]').click();
    await dialog.getByRole('button', { name: 'Close' }).click();
    expect(await dialog.count()).toBe(0);
    // The backdrop leaves it open too.
    await long.locator('[data-action=delete]').click();
    await page.mouse.click(10, 10);
    expect(await dialog.count()).toBe(1);
    expect(app.callsOf('delete_theme')).toEqual([]);

    await dialog.locator('[data-action=confirm-delete]').evaluate((b: HTMLButtonElement) => (b.click(), b.click()));
    await expect.poll(() => long.count()).toBe(0);
    expect(app.callsOf('delete_theme').map((c) => c.args)).toEqual([{ theme_id: 'long' }]);
    expect(await dialog.count()).toBe(0);
    await expect.poll(() => toastTexts(page)).toContain('Theme deleted | The Extraordinarily Long-Named Midnight Garden Theme With Extras');
    await app.context.close();
  });

  it('deleting the applied theme clears the applied badge at once; a failure keeps the dialog', async () => {
    const list = [theme({ id: 'mine', name: 'Mine', source: 'installed', isApplied: true }), theme({ id: 'other', name: 'Other', source: 'installed' })];
    const reload = deferred();
    let loads = 0;
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        retrieve_local_theme_list: () => (loads++ === 0 ? list : reload.promise.then(() => list)),
        delete_theme: (args) => {
          if (args.theme_id === 'other') throw 'failed to delete theme /t/other.lorvanel: permission denied';
          return true;
        },
      }),
    });
    const { page } = app;
    await gotoPage(page, LIBRARY_PAGE);
    await card(page, 'mine').locator('[data-action=delete]').click();
    await page.locator('[data-action=confirm-delete]').click();
    await expect.poll(() => page.locator('[data-applied=true]').count()).toBe(0);
    expect(await page.locator('[data-badge=applied]').count()).toBe(0);

    await card(page, 'other').locator('[data-action=delete]').click();
    await page.locator('[data-action=confirm-delete]').click();
    await expect.poll(() => toastTexts(page)).toContain('Delete failed — Other | failed to delete theme /t/other.lorvanel: permission denied');
    expect(await page.locator('[role=alertdialog]').count()).toBe(1);
    expect(await page.locator('[data-action=confirm-delete]').isEnabled()).toBe(true);
    reload.resolve(undefined);
    await app.context.close();
  });

  it('while a delete runs, close and cancel are disabled; its error toast paints above the dialog', async () => {
    const held = deferred();
    const list = [theme({ id: 'other', name: 'Other', source: 'installed' })];
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        retrieve_local_theme_list: () => list,
        delete_theme: () => held.promise.then(() => Promise.reject('failed to delete theme /t/other.lorvanel: permission denied')),
      }),
    });
    const { page } = app;
    await gotoPage(page, LIBRARY_PAGE);
    await card(page, 'other').locator('[data-action=delete]').click();
    const dialog = page.locator('[role=alertdialog]');
    const escapes = () => Promise.all(['Close', 'Cancel'].map((name) => dialog.getByRole('button', { name }).isEnabled()));
    expect(await escapes()).toEqual([true, true]);
    await page.locator('[data-action=confirm-delete]').click();
    await expect.poll(() => app.callsOf('delete_theme').length).toBe(1);
    expect(await escapes()).toEqual([false, false]);
    await dialog.getByRole('button', { name: 'Cancel' }).click({ force: true });
    expect(await dialog.count()).toBe(1);

    held.resolve(undefined);
    const dismiss = page.locator('li[role=status] button[aria-label=Dismiss]');
    await dismiss.waitFor();
    expect(await escapes()).toEqual([true, true]);
    const onTop = await dismiss.evaluate((button) => {
      const box = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    });
    expect(onTop).toBe(true);
    await dismiss.click();
    await expect.poll(() => page.locator('li[role=status]').count()).toBe(0);
    expect(await dialog.count()).toBe(1);
    await app.context.close();
  });

  it('the dialog sits above a transformed, blurred card', async () => {
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ retrieve_local_theme_list: () => LIBRARY }) });
    const { page } = app;
    await gotoPage(page, LIBRARY_PAGE);
    const long = card(page, 'long');
    await long.hover();
    await expect.poll(() => long.evaluate((el) => getComputedStyle(el).translate)).not.toBe('none');
    await long.locator('[data-action=delete]').click();
    const hit = await page.locator('[data-action=confirm-delete]').evaluate((button) => {
      const box = button.getBoundingClientRect();
      const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return { onTop: button.contains(top), insideCard: button.closest('article') !== null };
    });
    expect(hit).toEqual({ onTop: true, insideCard: false });
    const panel = await page.locator('[role=alertdialog] > div').nth(1).boundingBox();
    const viewport = page.viewportSize()!;
    expect(Math.abs(panel!.x + panel!.width / 2 - viewport.width / 2)).toBeLessThan(2);
    await app.context.close();
  });

  it('a failed library load shows the error box and one toast; a new visit toasts again', async () => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        retrieve_local_theme_list: () => {
          throw 'failed to read themes directory: permission denied';
        },
      }),
    });
    const { page } = app;
    await gotoPage(page, LIBRARY_PAGE);
    await page.locator('[data-state=error]').waitFor();
    expect(await page.locator('[data-state=error]').textContent()).toBe('Failed to load library');
    await expect.poll(() => toastTexts(page)).toEqual(['Failed to load library | failed to read themes directory: permission denied']);
    await gotoPage(page, LIBRARY_PAGE);
    await expect.poll(async () => (await toastTexts(page)).length).toBe(2);
    await app.context.close();
  });
});

describe('card previews', () => {
  it.each([
    ['no previewImg', null, { swatches: 2, img: null }],
    ['a blank previewImg', '  \t', { swatches: 2, img: null }],
    ['an http URL answered', 'https://img.invalid/ok.png', { swatches: 0, img: 'data:image/png;base64,iVBORw0KGgo=' }],
    ['an http URL that fails', 'http://img.invalid/fail.png', { swatches: 2, img: null }],
    ['an http URL outside the host', 'https://img.invalid/outside.png', { swatches: 0, img: 'https://img.invalid/outside.png' }],
    ['a data URL', 'data:image/png;base64,AAAA', { swatches: 0, img: 'data:image/png;base64,AAAA' }],
  ])('%s', async (_name, previewImg, expected) => {
    const list = [theme({ id: 'p', name: 'P', previewImg, previewColors: ['#111111', '#eeeeee'] })];
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        fetch_remote_theme_catalog: () => list,
        resolve_cached_image: (args) => {
          const url = String(args.url);
          if (url.endsWith('ok.png')) return 'data:image/png;base64,iVBORw0KGgo=';
          if (url.endsWith('outside.png')) throw 'window.__LRV__ is undefined';
          throw 'HTTP 404 Not Found';
        },
      }),
    });
    const p = card(app.page, 'p');
    await p.waitFor();
    if (expected.img !== null) await p.locator('img').waitFor({ state: 'attached' });
    else if (previewImg?.startsWith('http')) await expect.poll(() => app.callsOf('resolve_cached_image').filter((c) => c.answeredAt).length).toBe(1);
    expect(await p.locator('img').count()).toBe(expected.img === null ? 0 : 1);
    if (expected.img !== null) expect(await p.locator('img').getAttribute('src')).toBe(expected.img);
    expect(await p.locator('[data-swatch]').count()).toBe(expected.swatches);
    expect(app.callsOf('resolve_cached_image').length).toBe(previewImg?.startsWith('http') ? 1 : 0);
    await app.context.close();
  });

  it('ignores a hostile colour and loads nothing remote', async () => {
    const hostile = 'red); background-image: url(https://track.invalid/x.png';
    const list = [
      theme({ id: 'h', name: 'H', previewColors: [hostile, 'rgb(0 0 255)', 'var(--x, url(https://track.invalid/y.png))', '#abcdef'] }),
      theme({ id: 'one', name: 'One', previewColors: ['#ff0000'] }),
    ];
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ fetch_remote_theme_catalog: () => list }) });
    const requests: string[] = [];
    app.page.on('request', (request) => requests.push(request.url()));
    const h = card(app.page, 'h');
    await h.waitFor();
    const styles = await h.evaluate((el) => ({
      background: (el.querySelector('[data-preview]') as HTMLElement).style.backgroundImage,
      swatches: [...el.querySelectorAll<HTMLElement>('[data-swatch]')].map((s) => s.style.backgroundColor),
    }));
    expect(styles.background).toBe('linear-gradient(135deg, rgb(132, 204, 22) 0%, rgb(0, 0, 255) 55%, rgb(26, 46, 5) 100%)');
    expect(styles.swatches).toEqual(['rgb(132, 204, 22)', 'rgb(0, 0, 255)', 'rgb(26, 46, 5)', 'rgb(171, 205, 239)']);
    const one = await card(app.page, 'one').evaluate((el) => (el.querySelector('[data-preview]') as HTMLElement).style.backgroundImage);
    expect(one).toBe('linear-gradient(135deg, rgb(255, 0, 0) 0%, rgb(247, 254, 231) 55%, rgb(26, 46, 5) 100%)');
    expect(requests.filter((url) => url.includes('track.invalid'))).toEqual([]);
    expect(await h.locator('h3').textContent()).toBe('H');
    await app.context.close();
  });

  it('package texts stay text', async () => {
    const list = [theme({ id: 'x', name: '<img src=x onerror="window.__pwned=1">' })];
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ fetch_remote_theme_catalog: () => list }) });
    await card(app.page, 'x').waitFor();
    expect(await card(app.page, 'x').locator('h3').textContent()).toBe('<img src=x onerror="window.__pwned=1">');
    expect(await app.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await app.context.close();
  });

  it('shows Delete only for installed themes on the Library page', async () => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({ fetch_remote_theme_catalog: () => CATALOG, retrieve_local_theme_list: () => LIBRARY }),
    });
    const { page } = app;
    await card(page, 'long').waitFor();
    expect(await page.locator('[data-action=delete]').count()).toBe(0);
    await gotoPage(page, LIBRARY_PAGE);
    await card(page, 'long').waitFor();
    expect(await page.locator('article:has([data-action=delete])').evaluateAll((els) => els.map((e) => e.getAttribute('data-theme-id')))).toEqual(['aurora', 'long']);
    await app.context.close();
  });
});
