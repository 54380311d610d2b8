import { defineConfig } from 'vitest/config';

// Browser tests: Node drives Debian's Chromium against the built front end.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // Conditions in the page often take a poll period or two.
    expect: { poll: { timeout: 30_000, interval: 25 } },
  },
});
