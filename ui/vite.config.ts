import { defineConfig } from 'vitest/config';

// The host embeds dist/ in the executable and serves it at the origin root,
// so asset URLs stay absolute (/assets/...).
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: true,
    rolldownOptions: {
      // Libraries written for server components mark files "use client"; the page is all client, so the marker means nothing here.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        codeSplitting: {
          groups: [
            {
              // React changes far less often than our code; a chunk of its own
              // keeps the application bundle small and easy to inspect.
              name: 'vendor',
              test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/,
            },
          ],
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
