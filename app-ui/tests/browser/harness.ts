// Browser-test support: the built front end from a local static server, Debian's
// Chromium through playwright-core, and a stub window.__LRV__ that records every call
// and answers through a handler written in the test.

import { createReadStream, existsSync, mkdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

const HERE = new URL('.', import.meta.url).pathname;

/** Where the built front end is: the CMake build's, else app-ui/dist. */
export const DIST_DIR = process.env.LORVANEL_UI_DIST ?? resolve(HERE, '../../dist');

/** Where screenshots go. */
export const SCREENSHOT_DIR = process.env.LORVANEL_UI_SCREENSHOTS ?? resolve(HERE, '../../test-output/screenshots');

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

/** Serves `dir` on a free loopback port; unknown paths get index.html, as the app's scheme does. */
export async function startStaticServer(dir: string = DIST_DIR): Promise<{ url: string; close(): Promise<void> }> {
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`no built front end in ${dir} (run npm run build)`);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, 'index.html');
    res.setHeader('Content-Type', MIME[extname(file)] ?? 'application/octet-stream');
    res.setHeader('Cache-Control', 'no-store');
    createReadStream(file).pipe(res);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** Starts Debian's Chromium headless, with a fresh temporary profile. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** One recorded call: a command, or "window.startDragging" / "window.toggleMaximize". */
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
  answeredAt?: number;
}

/** Answers one call: return a value to resolve, throw a string to reject with it. */
export type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

/** A status that the tests' default handler answers. */
export const CONNECTED = { connected: true, port: 9335, targetCount: 1, targets: [], message: 'ok' };

/** The default handler: connected, empty lists, every command succeeds. */
export const defaultHandler: Handler = (cmd) => {
  switch (cmd) {
    case 'cdp_status':
      return CONNECTED;
    case 'retrieve_local_theme_list':
    case 'fetch_remote_theme_catalog':
      return [];
    case 'get_cdp_port':
      return 9335;
    default:
      return true;
  }
};

export interface OpenOptions {
  handler?: Handler;
  /** Leave window.__LRV__ out entirely. */
  noHost?: boolean;
  /** Local storage before the first load (kept across reloads, unlike an init script's). */
  storage?: Record<string, string>;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
}

export interface OpenedApp {
  context: BrowserContext;
  page: Page;
  calls: Call[];
  /** Calls of one command. */
  callsOf(cmd: string): Call[];
  /** Waits until `predicate` holds for the recorded calls. */
  waitForCalls(predicate: (calls: Call[]) => boolean, what?: string): Promise<void>;
  /** Uncaught page errors. */
  errors: string[];
}

const STUB = `
  window.__LRV__ = {
    core: {
      invoke: (cmd, args) =>
        window.__lrvStub(cmd, JSON.stringify(args)).then((r) => ('err' in r ? Promise.reject(r.err) : r.ok)),
    },
    window: {
      getCurrent: () => ({
        startDragging: () => window.__lrvStub('window.startDragging', '{}'),
        toggleMaximize: () => window.__lrvStub('window.toggleMaximize', '{}'),
      }),
    },
    event: { listen: async () => () => {} },
  };
`;

// Keeps every toast ever shown, since each leaves after a few seconds.
const TOAST_LOG = `
  window.__toastLog = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType === 1 && node.matches('li[role=status]')) {
          const [title, description] = node.querySelectorAll('.min-w-0 > div');
          window.__toastLog.push(title.textContent + ' | ' + description.textContent);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
`;

/** Opens the front end in a new browser context with the stub installed. */
export async function openApp(browser: Browser, baseUrl: string, options: OpenOptions = {}): Promise<OpenedApp> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1180, height: 760 },
    colorScheme: options.colorScheme ?? 'light',
  });
  const calls: Call[] = [];
  const handler = options.handler ?? defaultHandler;
  if (!options.noHost) {
    await context.exposeFunction('__lrvStub', async (cmd: string, argsJson: string) => {
      const call: Call = { cmd, args: JSON.parse(argsJson) as Record<string, unknown>, at: Date.now() };
      calls.push(call);
      try {
        const value = await handler(cmd, call.args);
        return { ok: value === undefined ? null : value };
      } catch (reason) {
        return { err: typeof reason === 'string' ? reason : String(reason) };
      } finally {
        call.answeredAt = Date.now();
      }
    });
    await context.addInitScript(STUB);
  }
  if (options.storage) {
    const preset = JSON.stringify(options.storage);
    await context.addInitScript(`
      if (!sessionStorage.getItem('__preset')) {
        sessionStorage.setItem('__preset', '1');
        for (const [k, v] of Object.entries(${preset})) localStorage.setItem(k, v);
      }`);
  }
  await context.addInitScript(TOAST_LOG);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(baseUrl);
  await page.locator('.app-shell').waitFor();
  return {
    context,
    page,
    calls,
    errors,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    async waitForCalls(predicate, what = 'calls') {
      const deadline = Date.now() + 60_000;
      while (!predicate(calls)) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(calls.map((c) => c.cmd))}`);
        await new Promise((ok) => setTimeout(ok, 20));
      }
    },
  };
}

/** A promise with its resolve and reject, for answers a test releases by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** The four screenshot settings: light and dark at the window's default and minimum sizes. */
export const SCREENSHOT_VARIANTS = [
  { scheme: 'light', width: 1180, height: 760 },
  { scheme: 'dark', width: 1180, height: 760 },
  { scheme: 'light', width: 900, height: 600 },
  { scheme: 'dark', width: 900, height: 600 },
] as const;

/** Saves a screenshot of the page as `<name>-<scheme>-<w>x<h>.png`. */
export async function screenshot(page: Page, name: string, variant: (typeof SCREENSHOT_VARIANTS)[number]) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  // Let the toasts' and cards' entry animations finish.
  await page.evaluate(async () => {
    await document.fonts.ready;
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
  });
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}-${variant.scheme}-${variant.width}x${variant.height}.png`) });
}

/** The default handler with some commands answered differently. */
export function handlerWith(overrides: Record<string, (args: Record<string, unknown>) => unknown>): Handler {
  return (cmd, args) => (Object.hasOwn(overrides, cmd) ? overrides[cmd]!(args) : defaultHandler(cmd, args));
}

/** Every toast shown since the page loaded, as "title | description". */
export function toastTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __toastLog: string[] }).__toastLog.slice());
}

/** Chooses a page in the sidebar by its position (0 Recommend … 4 Settings). */
export async function gotoPage(page: Page, index: number) {
  await page.locator('nav button').nth(index).click();
}

/** Starts the static server and Chromium once for a test file and ends both after it. */
export function useBrowser(): { browser: () => Browser; url: () => string } {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof startStaticServer>> | undefined;
  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { browser: () => browser!, url: () => server!.url };
}
