// The page in a plain browser (no back end): the same commands answered locally over sample clients, so
// the layout and the edits can be tried without the program.
import { defaultConfig, sampleClients } from './multiboxLogic.js';

export function createPreviewBackend() {
  let clients = sampleClients();
  let config = defaultConfig();
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, Math.round(Number(v) || 0)));
  return {
    clients: async () => copy(clients),
    config: async () => copy(config),
    switch: async ({ hwnd }) => {
      clients = clients.map((c) => ({ ...c, foreground: c.hwnd === hwnd, minimized: c.hwnd === hwnd ? false : c.minimized }));
      return null;
    },
    minimize: async ({ hwnd }) => {
      clients = clients.map((c) => (c.hwnd === hwnd ? { ...c, minimized: true, foreground: false } : c));
      return null;
    },
    previewsSet: async ({ enabled }) => {
      config.previewsEnabled = enabled;
      if (enabled) config.hiddenPreviews = [];
      return enabled;
    },
    resetPreviews: async () => {
      config.previews = {};
      config.hiddenPreviews = [];
      return null;
    },
    applyPreviewSize: async ({ width, height }) => {
      config.previewWidth = clamp(width, 32, 2000);
      config.previewHeight = clamp(height, 20, 2000);
      return [config.previewWidth, config.previewHeight];
    },
    setHighlightColor: async ({ color }) => {
      const c = String(color).trim();
      config.highlightColor = /^#[0-9a-fA-F]{6}$/.test(c) ? c.toLowerCase() : '#f0883e';
      return config.highlightColor;
    },
    setHighlightThickness: async ({ thickness }) => (config.highlightThickness = clamp(thickness, 1, 6)),
    setSnap: async ({ enabled, distance }) => {
      config.snapEnabled = enabled;
      config.snapDistance = clamp(distance, 4, 64);
      return [enabled, config.snapDistance];
    },
    setInactiveMode: async ({ mode }) => (config.inactiveMode = mode === 'frozen' ? 'frozen' : 'live'),
    setDebug: async ({ enabled }) => {
      config.debugAnyTitle = enabled;
      return null;
    },
    hotkeysSet: async ({ hotkeys }) => {
      config.hotkeys = copy(hotkeys);
      return { failures: [] };
    },
    hotkeysSuspend: async ({ suspended }) => {
      config.hotkeys.suspended = suspended;
      return { failures: [] };
    },
  };
}
