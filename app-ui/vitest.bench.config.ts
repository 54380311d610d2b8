import { defineConfig } from 'vitest/config';

// The front-end benchmark (npm run bench), kept out of the test runs.
export default defineConfig({
  test: { include: ['bench/**/*.bench-run.ts'], environment: 'node', testTimeout: 300_000 },
});
