import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The build output is embedded in the executable (CMake passes the folder in
// QUEDRA_UI_OUT_DIR); the dev server is what a development build loads.
export default defineConfig({
  plugins: [vue()],
  // vue-i18n's feature flags: the Composition API only, no devtools hooks.
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  base: '/',
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: {
    outDir: process.env.QUEDRA_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
  },
})
