import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The built assets are compiled into the desktop program and served on its own scheme;
// the development server answers on exactly http://127.0.0.1:5173.
export default defineConfig({
  plugins: [vue()],
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
  },
})
