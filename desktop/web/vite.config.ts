import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The built assets are compiled into the desktop program and served on its own scheme; the
// development server answers on exactly http://127.0.0.1:5173. The "e2e" mode is the browser
// tests' build: only it lets a page name the loopback fakes (see src/app/config.ts).
export default defineConfig(({ mode }) => ({
  plugins: [vue()],
  define: { __KS_E2E__: JSON.stringify(mode === 'e2e') },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  build: { outDir: process.env.KS_WEB_OUT_DIR || 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
  },
}))
