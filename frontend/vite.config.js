import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The framework and the bundler's runtime go into their own chunks, which index.html preloads.
        manualChunks(id) {
          if (id.includes('node_modules/@vue') || id.includes('node_modules/vue')) return 'vue';
          if (id.includes('vite/preload-helper') || id.includes('vite/modulepreload-polyfill') || id.includes('plugin-vue:export-helper')) return 'runtime';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'node',
    // On a busy machine a slow but correct test (the pinyin cache fills 30000 names) must not
    // fail on the default limit of 5 s.
    testTimeout: 30000,
    include: ['src/**/*.test.js'],
    setupFiles: ['src/testing/bridgeMock.js'],
  },
});
