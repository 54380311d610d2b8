// Run by hand: npm run bench (after npm run build). Prints the built front end's
// gzip'd size and the time from navigation to the shell's first contentful paint in
// headless Chromium. A figure to watch, not a test: nothing here fails on a number.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { it } from 'vitest';
import { DIST_DIR, launchChromium, startStaticServer } from '../tests/browser/harness';

const RUNS = Number(process.env.BENCH_RUNS ?? 25);

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;

it('front-end size and first paint', async () => {
  const files = readdirSync(DIST_DIR).filter((name) => /\.(js|css)$/.test(name));
  let total = 0;
  for (const name of files) {
    const bytes = readFileSync(join(DIST_DIR, name));
    const gz = gzipSync(bytes, { level: 9 }).length;
    total += gz;
    console.log(`${name}: ${bytes.length} bytes, ${gz} bytes gzip'd`);
  }
  console.log(`script + style sheet gzip'd: ${total} bytes`);

  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
    const page = await context.newPage();
    // The same tab navigates again and again, so renderer start-up is not counted.
    const measure = async (url: string, ready: string) => {
      const paints: number[] = [];
      for (let run = 0; run <= RUNS; run++) {
        await page.goto(url);
        await page.locator(ready).waitFor();
        const fcp = await page.evaluate(
          () =>
            new Promise<number>((resolve) => {
              new PerformanceObserver((list) => {
                const entry = list.getEntriesByName('first-contentful-paint')[0];
                if (entry) resolve(entry.startTime);
              }).observe({ type: 'paint', buffered: true });
            }),
        );
        if (run > 0) paints.push(fcp); // the first run warms the caches
      }
      return paints.sort((a, b) => a - b);
    };
    const report = (what: string, paints: number[]) =>
      console.log(
        `${what}: navigation → first contentful paint over ${RUNS} runs: median ${percentile(paints, 50).toFixed(1)} ms, ` +
          `p90 ${percentile(paints, 90).toFixed(1)} ms, min ${paints[0]!.toFixed(1)} ms`,
      );
    report('shell (goal < 150 ms)', await measure(server.url, '.app-shell'));
    // A page of plain text from the same server, to tell the machine's own cost from the front end's.
    await page.route('**/baseline.html', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><p id="b">baseline</p>' }),
    );
    report('baseline text page', await measure(`${server.url}baseline.html`, '#b'));
  } finally {
    await browser.close();
    await server.close();
  }
}, 300_000);
