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
