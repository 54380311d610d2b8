import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { CATALOG, LIBRARY, theme } from './fixtures';
import { deferred, gotoPage, handlerWith, openApp, screenshot, SCREENSHOT_VARIANTS, toastTexts, useBrowser } from './harness';

const env = useBrowser();
const INSTALL = 2;
const RESTORE = 3;
const SETTINGS = 4;

const PACKAGE = JSON.stringify({ format: 'lorvanel', schemaVersion: 1, theme: { id: 'fern', displayName: 'Fern' }, targets: { codex: {} } });
const installed = (args: Record<string, unknown>) => theme({ id: 'fern', name: `Fern (${String(args.file_name)})`, source: 'installed' });

/** Drops files made in the page onto the drop zone: [name, text] pairs, or a size for a file of zeros. */
function drop(page: Page, files: [string, string | number][]) {
  return page.locator('[data-dropzone]').evaluate((zone, files) => {
    const transfer = new DataTransfer();
    for (const [name, content] of files) {
      transfer.items.add(new File([typeof content === 'number' ? new Uint8Array(content) : content], name));
    }
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}

describe('Install page', () => {
  it('installs a chosen file, then shows Recommend; the same file again installs again', async () => {
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ install_theme: installed }) });
    const { page } = app;
    await gotoPage(page, INSTALL);
    const input = page.locator('input[type=file]');
    expect(await input.getAttribute('accept')).toBe('.lorvanel,.json,application/json,text/json');
    await input.setInputFiles({ name: 'fern.lorvanel', mimeType: 'application/json', buffer: Buffer.from(PACKAGE) });
    await expect.poll(() => toastTexts(page)).toEqual(['Theme installed | Fern (fern.lorvanel)']);
    expect(app.callsOf('install_theme').map((c) => c.args)).toEqual([{ file_name: 'fern.lorvanel', content: PACKAGE }]);
    await expect.poll(() => page.locator('nav button').first().getAttribute('data-current')).toBe('true');
    await page.locator('h1', { hasText: 'Recommended Themes' }).waitFor();

    await gotoPage(page, INSTALL);
    await page.locator('input[type=file]').setInputFiles({ name: 'fern.lorvanel', mimeType: 'application/json', buffer: Buffer.from(PACKAGE) });
    await expect.poll(() => app.callsOf('install_theme').length).toBe(2);
    await app.context.close();
  });

  it('installs only the first of several dropped files, and ignores drops while installing', async () => {
    const held = deferred();
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({ install_theme: (args) => held.promise.then(() => installed(args)) }),
    });
    const { page } = app;
    await gotoPage(page, INSTALL);
    await drop(page, [['one.lorvanel', PACKAGE], ['two.lorvanel', PACKAGE], ['three.lorvanel', PACKAGE]]);
    await expect.poll(() => app.callsOf('install_theme').length).toBe(1);
    const zone = page.locator('[data-dropzone]');
    expect(await zone.getAttribute('data-installing')).toBe('true');
    expect(await zone.textContent()).toContain('Installing…');
    expect(await page.locator('[data-action=browse]').isDisabled()).toBe(true);
    await drop(page, [['four.lorvanel', PACKAGE]]);
    expect(await zone.getAttribute('class')).toContain('opacity-90');
    expect(await zone.getAttribute('class')).not.toContain('border-primary ');
    held.resolve(undefined);
    await expect.poll(() => toastTexts(page)).toEqual(['Theme installed | Fern (one.lorvanel)']);
    expect(app.callsOf('install_theme').map((c) => c.args.file_name)).toEqual(['one.lorvanel']);
    await app.context.close();
  });

  it.each([
    ['an array', '[{"format":"lorvanel","theme":{},"targets":{}}]', 'Not a valid theme package (JSON with format, theme, and targets.codex)', 0],
    ['white space only', ' \n\t ', 'Not a valid theme package (JSON with format, theme, and targets.codex)', 0],
    ['another format', '{"format":"other","theme":{},"targets":{}}', 'Not a valid theme package (JSON with format, theme, and targets.codex)', 0],
    ['the substrings alone, refused natively', ' \u00a0{"format" "theme" "targets" lorvanel', 'file is not a valid theme package (expected JSON with format lorvanel, theme, and targets.codex)', 1],
    ['a file over 30MB', 31_457_281, 'theme package exceeds 30MB limit', 0],
    ['a file of exactly 30MB is read', 31_457_280, 'Not a valid theme package (JSON with format, theme, and targets.codex)', 0],
  ])('%s', async (_name, content, error, calls) => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        install_theme: () => {
          throw 'file is not a valid theme package (expected JSON with format lorvanel, theme, and targets.codex)';
        },
      }),
    });
    const { page } = app;
    await gotoPage(page, INSTALL);
    await drop(page, [['bad.lorvanel', content]]);
    await expect.poll(() => toastTexts(page)).toEqual([`Install failed | ${error}`]);
    expect(app.callsOf('install_theme')).toHaveLength(calls);
    expect(await page.locator('[data-dropzone]').getAttribute('data-installing')).toBe('false');
    await app.context.close();
  });
});

describe('Restore page', () => {
  it('restores once for a double press and shows the note without a toast', async () => {
    const held = deferred();
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ restore_theme: () => held.promise.then(() => true) }) });
    const { page } = app;
    await gotoPage(page, RESTORE);
    await page.locator('[data-action=restore]').evaluate((b: HTMLButtonElement) => (b.click(), b.click()));
    expect(await page.locator('[data-action=restore]').textContent()).toBe('Restoring…');
    held.resolve(undefined);
    await page.locator('[data-restored]').waitFor();
    expect(await page.locator('[data-restored]').textContent()).toBe('Default theme restored successfully');
    expect(app.callsOf('restore_theme')).toHaveLength(1);
    expect(await toastTexts(page)).toEqual([]);
    await app.context.close();
  });

  it.each([
    ['a native error', 'No pre-install config backup is available: /root/.local/share/config.before.toml'],
    ['a text that merely mentions undefined', "Renderer evaluation failed: TypeError: undefined is not an object"],
  ])('%s is a failure', async (_name, error) => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        restore_theme: () => {
          throw error;
        },
      }),
    });
    await gotoPage(app.page, RESTORE);
    await app.page.locator('[data-action=restore]').click();
    await expect.poll(() => toastTexts(app.page)).toEqual([`Restore failed | ${error}`]);
    expect(await app.page.locator('[data-restored]').count()).toBe(0);
    await app.context.close();
  });

  it('outside the host counts as restored', async () => {
    const app = await openApp(env.browser(), env.url(), { noHost: true });
    await gotoPage(app.page, RESTORE);
    await app.page.locator('[data-action=restore]').click();
    await app.page.locator('[data-restored]').waitFor();
    // The Recommend page shown first reports its own failure; Restore adds nothing.
    expect((await toastTexts(app.page)).filter((t) => t.startsWith('Restore'))).toEqual([]);
    await app.context.close();
  });
});

describe('Restore page: decoration', () => {
  it('the card clips its circles and cannot be scrolled, not even into view', async () => {
    const app = await openApp(env.browser(), env.url());
    const { page } = app;
    await gotoPage(page, RESTORE);
    const offsets = await page.locator('[data-action=restore]').evaluate((button) => {
      const card = button.closest('.rounded-3xl')!;
      card.scrollTop = 40;
      card.scrollLeft = 40;
      card.querySelector('.-right-10')!.scrollIntoView();
      return [card.scrollTop, card.scrollLeft];
    });
    expect(offsets).toEqual([0, 0]);
    await app.context.close();
  });
});

describe('Settings page', () => {
  const portInput = (page: Page) => page.locator('#cdp-port');

  it('loads the port, saves a valid one, refuses an invalid one without a call', async () => {
    const app = await openApp(env.browser(), env.url(), { handler: handlerWith({ set_cdp_port: (args) => args.port }) });
    const { page } = app;
    await gotoPage(page, SETTINGS);
    await expect.poll(() => portInput(page).inputValue()).toBe('9335');
    await portInput(page).fill('1023');
    await page.locator('[data-action=save-port]').click();
    await portInput(page).press('Enter');
    await expect.poll(() => toastTexts(page)).toEqual(['Codex CDP server | Enter a port between 1024 and 65535']);
    expect(await portInput(page).inputValue()).toBe('1023');
    await portInput(page).fill('9400');
    await portInput(page).press('Enter');
    expect(app.callsOf('set_cdp_port')).toEqual([]);
    await page.locator('[data-action=save-port]').click();
    await expect.poll(() => toastTexts(page)).toContain('Port saved | port 9400');
    expect(app.callsOf('set_cdp_port').map((c) => c.args)).toEqual([{ port: 9400 }]);
    await app.context.close();
  });

  it('a second press while saving does nothing; a refusal keeps the typed text', async () => {
    const held = deferred();
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        set_cdp_port: () =>
          held.promise.then(() => {
            throw 'set_cdp_port failed: port 2000 is in use';
          }),
      }),
    });
    const { page } = app;
    await gotoPage(page, SETTINGS);
    await expect.poll(() => portInput(page).inputValue()).toBe('9335');
    await portInput(page).fill('2000');
    await page.locator('[data-action=save-port]').evaluate((b: HTMLButtonElement) => (b.click(), b.click()));
    expect(await page.locator('[data-action=save-port]').textContent()).toBe('Applying…');
    held.resolve(undefined);
    await expect.poll(() => toastTexts(page)).toEqual(['Codex CDP server | set_cdp_port failed: port 2000 is in use']);
    expect(app.callsOf('set_cdp_port')).toHaveLength(1);
    expect(await portInput(page).inputValue()).toBe('2000');
    await app.context.close();
  });

  it('a failed port load leaves the field empty and says nothing', async () => {
    const app = await openApp(env.browser(), env.url(), {
      handler: handlerWith({
        get_cdp_port: () => {
          throw 'state lock poisoned';
        },
      }),
    });
    await gotoPage(app.page, SETTINGS);
    await expect.poll(() => app.callsOf('get_cdp_port').filter((c) => c.answeredAt).length).toBe(1);
    expect(await portInput(app.page).inputValue()).toBe('');
    expect(await toastTexts(app.page)).toEqual([]);
    await app.context.close();
  });

  it('switching to Deutsch redraws every label at once and stores the code', async () => {
    const app = await openApp(env.browser(), env.url());
    const { page } = app;
    await gotoPage(page, SETTINGS);
    await page.locator('[data-action=language]').click();
    const options = page.locator('[role=option]');
    expect(await options.evaluateAll((els) => els.map((e) => [e.getAttribute('data-locale'), e.getAttribute('aria-selected')]))).toEqual([
      ['zh-Hans', 'false'], ['zh-Hant', 'false'], ['en-US', 'true'], ['ja-JP', 'false'], ['ko-KR', 'false'], ['de-DE', 'false'], ['es-ES', 'false'],
    ]);
    await page.locator('[role=option][data-locale=de-DE]').click();
    expect(await page.locator('nav button').allTextContents()).toEqual(['Empfohlen', 'Bibliothek', 'Installieren', 'Wiederherstellen', 'Einstellungen']);
    expect(await page.locator('h1').textContent()).toBe('Einstellungen');
    expect(await page.locator('footer.status-bar').textContent()).toContain('Verbunden');
    expect(await page.evaluate(() => localStorage.getItem('lvn-locale'))).toBe('de-DE');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    await app.context.close();
  });

  it('the Dark tile turns the window dark at once and stores it', async () => {
    const app = await openApp(env.browser(), env.url());
    const { page } = app;
    await gotoPage(page, SETTINGS);
    expect(await page.locator('[data-appearance=light]').getAttribute('aria-pressed')).toBe('true');
    await page.locator('[data-appearance=dark]').click();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('lvn-theme'))).toBe('dark');
    await expect.poll(() => app.callsOf('set_window_appearance').map((c) => c.args.dark)).toEqual([false, true]);
    expect(await page.locator('[data-appearance=dark]').getAttribute('aria-pressed')).toBe('true');
    await app.context.close();
  });
});

/**
 * The characters of the page's visible text that the page's fonts cannot
 * draw: each distinct non-ASCII character is drawn on a canvas with the font
 * of its element and compared with an unassigned code point, which every
 * font draws as its missing-glyph box.
 */
function missingGlyphs(page: Page): Promise<string[]> {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    const draw = (text: string, font: string) => {
      context.clearRect(0, 0, 48, 48);
      context.font = `32px ${font}`;
      context.fillText(text, 4, 38);
      return context.getImageData(0, 0, 48, 48).data.join();
    };
    const missing = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const element = node.parentElement!;
      if (element.getClientRects().length === 0) continue;
      const font = getComputedStyle(element).fontFamily;
      const box = draw('\u0378', font);
      for (const char of new Set(node.textContent!.replace(/[\x00-\x7f\s]/g, ''))) {
        if (draw(char, font) === box) missing.add(char);
      }
    }
    return [...missing];
  });
}

describe('every language readable', () => {
  it.each(['light', 'dark'] as const)('the Settings page in ja-JP with the language list open draws every glyph (%s)', async (scheme) => {
    const variant = SCREENSHOT_VARIANTS.find((v) => v.scheme === scheme)!;
    const app = await openApp(env.browser(), env.url(), { storage: { 'lvn-locale': 'ja-JP' }, colorScheme: scheme, viewport: variant });
    const { page } = app;
    await gotoPage(page, SETTINGS);
    await page.locator('[data-action=language]').click();
    await page.locator('[role=option][data-locale=ko-KR]').waitFor();
    await screenshot(page, 'settings-ja-JP', variant);
    expect(await missingGlyphs(page)).toEqual([]);
    await app.context.close();
  });
});

describe('screenshots', () => {
  it.each(SCREENSHOT_VARIANTS)('every page $scheme $width×$height', async (variant) => {
    const app = await openApp(env.browser(), env.url(), {
      colorScheme: variant.scheme,
      viewport: variant,
      handler: handlerWith({ fetch_remote_theme_catalog: () => CATALOG, retrieve_local_theme_list: () => LIBRARY }),
    });
    const { page } = app;
    await page.locator('article img').first().waitFor();
    await screenshot(page, 'recommend', variant);
    await gotoPage(page, 1);
    await page.locator('article[data-theme-id=long]').waitFor();
    await screenshot(page, 'library', variant);
    await page.locator('article[data-theme-id=long] [data-action=delete]').click();
    await screenshot(page, 'library-delete', variant);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await gotoPage(page, INSTALL);
    await screenshot(page, 'install', variant);
    await gotoPage(page, RESTORE);
    await page.locator('[data-action=restore]').click();
    await page.locator('[data-restored]').waitFor();
    await screenshot(page, 'restore', variant);
    await gotoPage(page, SETTINGS);
    await expect.poll(() => page.locator('#cdp-port').inputValue()).toBe('9335');
    await screenshot(page, 'settings', variant);
    await page.locator('[data-action=language]').click();
    await screenshot(page, 'settings-language', variant);
    await app.context.close();
  });
});
