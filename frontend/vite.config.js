import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { fontSizesFollowScale } from './src/lib/fontScaleCss.js';

// The engine comes from the CMake build (ZAV_WASM_DIR): its glue is bundled, its module is shipped as
// "sde/zav_dogma_engine_bg.wasm" beside the data files the shell serves.
const wasmDir = process.env.ZAV_WASM_DIR;
const here = path.dirname(fileURLToPath(import.meta.url));
const engineGlue = wasmDir
  ? path.join(wasmDir, 'zav_dogma_engine_bg.mjs')
  : path.join(here, 'src/views/fit/engineGlueMissing.js');

function engineModule() {
  return {
    name: 'orvelle-engine-module',
    generateBundle() {
      if (!wasmDir) return;
      this.emitFile({
        type: 'asset',
        fileName: 'sde/zav_dogma_engine_bg.wasm',
        source: fs.readFileSync(path.join(wasmDir, 'zav_dogma_engine_bg.wasm')),
      });
    },
  };
}

export default defineConfig({
  plugins: [vue(), engineModule()],
  // Font sizes in px follow the font scale of the settings (src/lib/fontScaleCss.js).
  css: { postcss: { plugins: [fontSizesFollowScale()] } },
  resolve: { alias: { 'zav-engine-glue': engineGlue } },
  // Relative URLs: the same files are served from the desktop's custom scheme and from the serve adapter.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
  },
});
