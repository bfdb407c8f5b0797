import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
// The tabs load their data as they open; here only the frame is under test, so every command answers empty.
vi.mock('../../bridge.js', () => ({ invoke: vi.fn(async () => []) }));

import PlanetaryView from './PlanetaryView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { useServerStore } from '../../stores/server.js';
import { openTab } from './planetaryTabs.js';

let app;
let el;
beforeEach(() => localStorage.clear());
afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('PlanetaryView frame', () => {
  it('opens the recipe tab for any stored value that names no other tab', () => {
    for (const [stored, open] of [['overview', 'overview'], ['layout', 'layout'], ['recipes', 'recipes'], ['nonsense', 'recipes'], [null, 'recipes'], [7, 'recipes']]) {
      expect(openTab(stored), String(stored)).toBe(open);
    }
  });

  it('shows the chip with placeholders while the server is unknown, then its label and inventory count', async () => {
    localStorage.setItem('orvelle.planetary.tab', JSON.stringify('characters'));
    ({ app, el } = mountWithPinia(PlanetaryView));
    const chip = el.querySelector('[data-test="planetary-chip"]');
    expect(chip.textContent.trim()).toBe('◈ — · 库存 0 条');
    expect(chip.title).toBe('读取中…');
    const store = useServerStore();
    store.current = { id: 'serenity', label: '晨曦' };
    store.stats = { inventory: 42, cache_path: '/tmp/cache.sqlite' };
    await nextTick();
    expect(chip.textContent.trim()).toBe('◈ 晨曦 · 库存 42 条');
    expect(chip.title).toBe('当前库存库：/tmp/cache.sqlite');
  });

  it('creates only the open tab and stores a click in planetary.tab', async () => {
    localStorage.setItem('orvelle.planetary.tab', JSON.stringify('characters'));
    ({ app, el } = mountWithPinia(PlanetaryView));
    expect(el.querySelector('.tab.active').textContent.trim()).toBe('各号详情');
    expect(el.querySelector('[data-test="characters-tab"]')).not.toBeNull();
    el.querySelector('[data-tab="layout"]').click();
    await nextTick();
    expect(localStorage.getItem('orvelle.planetary.tab')).toBe('"layout"');
    expect(el.querySelector('[data-test="characters-tab"]')).toBeNull();
    expect(el.querySelector('[data-test="layout-tab"]')).not.toBeNull();
  });
});
