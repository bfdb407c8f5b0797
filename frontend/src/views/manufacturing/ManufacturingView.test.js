// The manufacturing page when the game's industry API could not be reached: the page and the settings dialog
// say which request failed and where the figures shown came from, and an index they did not get reads 未计入.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';

const invoke = vi.fn();
vi.mock('../../bridge.js', () => ({ invoke: (...a) => invoke(...a), listen: () => () => {} }));

import ManufacturingView from './ManufacturingView.vue';
import { useServerStore } from '../../stores/server.js';

const BASE = 'http://127.0.0.1:9/latest';
const DOWN_NOTE = `无法连接游戏 API 工业接口（${BASE}）：费用指数未取到，按未计入处理（制造费不计入）；未取到的星系名称、安全等级与星域取自本地星图\n详情：获取工业星系指数失败：无法连接服务器`;
const SEARCH_ERROR = `游戏 API 工业接口（${BASE}）无应答（超时）：星系列表未取到，请稍后再试，或先选「常用」里的星系\n详情：获取工业星系指数失败：请求超时`;
// Jita as the star map knows it, with the indices the API did or did not give.
const jita = (extra) => ({
  system_id: 30000142, name: 'Jita', security: 0.945913116665, region_name: 'The Forge', constellation_name: 'Kimotoro',
  manufacturing: null, reaction: null, invention: null, copying: null, research_time: null, research_material: null, api_note: null, ...extra,
});

let lookup;
let app;
let el;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('orvelle.manufacturing.mode', JSON.stringify('settings'));
  invoke.mockReset();
  invoke.mockImplementation(async (cmd) => {
    if (cmd === 'get_industry_system') return lookup();
    if (cmd === 'search_industry_systems') throw SEARCH_ERROR;
    if (cmd === 'industry_rig_factors') return { band: 'high', rigs: [] };
    return [];
  });
});
afterEach(() => {
  app?.unmount();
  el?.remove();
  vi.useRealTimers();
});

async function flush() {
  for (let i = 0; i < 8; i += 1) await nextTick();
  await new Promise((r) => setTimeout(r, 0));
  for (let i = 0; i < 4; i += 1) await nextTick();
}

async function mountPage() {
  el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  useServerStore().current = { id: 'tranquility' };
  app = createApp({ render: () => h(ManufacturingView) }).use(pinia);
  app.mount(el);
  await flush();
}

const text = (selector) => el.querySelector(selector)?.textContent.trim() ?? null;

describe('manufacturing page with the industry API down', () => {
  it('says which request failed and what it shows instead, and counts no index it did not get', async () => {
    const cases = [
      {
        name: 'API down: star map figures, indices unknown',
        answer: jita({ api_note: DOWN_NOTE }),
        note: `⚠ 无法连接游戏 API 工业接口（${BASE}）：费用指数未取到，按未计入处理（制造费不计入）；未取到的星系名称、安全等级与星域取自本地星图`,
        index: '未计入',
      },
      { name: 'API answered', answer: jita({ manufacturing: 0.0512, reaction: 0.0101 }), note: null, index: '5.120%' },
    ];
    for (const c of cases) {
      lookup = () => c.answer;
      await mountPage();
      expect(text('[data-test="industry-api-note"]'), c.name).toBe(c.note);
      if (c.note) expect(el.querySelector('[data-test="industry-api-note"]').getAttribute('title'), c.name).toBe(DOWN_NOTE);
      expect(text('[data-test="sys-name"]'), c.name).toBe('Jita');
      expect(text('[data-test="sys-sec"]'), c.name).toBe('0.9（高安）');
      expect(text('[data-test="sys-region"]'), c.name).toBe('The Forge / Kimotoro');
      expect(text('[data-test="sys-index"]'), c.name).toBe(c.index);
      app.unmount();
      el.remove();
      app = null;
    }
  });

  it('a stored index is not shown as current when the API could not give it', async () => {
    localStorage.setItem('orvelle.industry.tranquility', JSON.stringify({ systemId: 30000142, systemName: '吉他', costIndex: 0.0777 }));
    lookup = () => jita({ api_note: DOWN_NOTE });
    await mountPage();
    expect(text('[data-test="sys-index"]')).toBe('未计入');
    expect(el.querySelector('[data-test="facility-chip"]').getAttribute('title')).toMatch(/指数 未计入$/);
  });

  it('a switch to another server drops what was said of the last one, even when its own lookup fails', async () => {
    lookup = () => jita({ api_note: DOWN_NOTE });
    await mountPage();
    expect(el.querySelector('[data-test="industry-api-note"]')).not.toBeNull();
    lookup = () => { throw '未知服务器：x'; };
    const server = useServerStore();
    server.current = { id: 'serenity' };
    server.revision += 1;
    await flush();
    expect(el.querySelector('[data-test="industry-api-note"]')).toBeNull();
  });

  it('the settings dialog says it too, its search names the API, and a later good answer clears both notes', async () => {
    lookup = () => jita({ api_note: DOWN_NOTE });
    await mountPage();
    el.querySelector('[data-test="facility-chip"]').click();
    await flush();
    expect(text('[data-test="dialog-api-note"]')).toBe(text('[data-test="industry-api-note"]'));
    expect(text('[data-test="dialog-index"]')).toBe('未计入');
    expect(text('[data-test="dialog-system"]')).toMatch(/^Jita\s+安全 0\.9（高安） · The Forge \/ Kimotoro/);

    const search = el.querySelector('[data-test="system-search"]');
    search.value = 'Amarr';
    search.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 350));
    await flush();
    expect(text('[data-test="system-popup"] .error')).toBe(SEARCH_ERROR);
    expect(el.querySelector('[data-test="system-row"]')).toBeNull();

    // The API is back: the dialog's 刷新 brings the index, and neither the dialog nor the page still warns.
    lookup = () => jita({ manufacturing: 0.0512, reaction: 0.0101 });
    [...el.querySelectorAll('[data-test="dialog-system"] button')].find((b) => b.textContent === '刷新').click();
    await flush();
    expect(el.querySelector('[data-test="dialog-api-note"]')).toBeNull();
    expect(el.querySelector('[data-test="industry-api-note"]')).toBeNull();
    expect(text('[data-test="dialog-index"]')).toBe('5.120%');
  });
});

describe('production settings as stored', () => {
  const stored = () => JSON.parse(localStorage.getItem('orvelle.industry.tranquility') ?? '{}');
  const type = async (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
  };

  it('keeps a figure being typed out of the stored settings until its check passed, at every keystroke', async () => {
    lookup = () => jita({ manufacturing: 0.05 });
    localStorage.setItem('orvelle.industry.tranquility', JSON.stringify({ facilityTax: 10 }));
    await mountPage();
    el.querySelector('[data-test="facility-chip"]').click();
    await flush();
    const tax = [...el.querySelectorAll('[data-test="settings-dialog"] label')].find((l) => l.textContent.includes('建筑税 %')).querySelector('input');
    tax.focus();  // typed into: the guard checks when the field is left
    // [typed, what is stored while it stands unchecked in the field]
    const cases = [['2', 2], ['20', 20], ['200', 20], ['', 20], ['abc', 20], ['-5', 20], ['4.5', 4.5]];
    for (const [typed, kept] of cases) {
      await type(tax, typed);
      expect(stored().facilityTax, typed).toBe(kept);
    }
    // A figure the guard put right before the player's eyes is stored as shown.
    await type(tax, '300');
    tax.dispatchEvent(new Event('change', { bubbles: true }));
    tax.dispatchEvent(new FocusEvent('blur'));
    await flush();
    expect(tax.value).toBe('50');
    expect(stored().facilityTax).toBe(50);
  });

  it('reads a stored figure back by its field\'s rule', async () => {
    const { loadSettings } = await import('./facilities.js');
    // [stored, read as 建筑税 (0–50), read as a material bonus (0–90)]
    const cases = [[200, 50, 90], [-3, 0, 0], ['', 0, 0], ['abc', 0, 0], [12.5, 12.5, 12.5]];
    for (const [kept, tax, bonus] of cases) {
      localStorage.setItem('orvelle.industry.tranquility', JSON.stringify({ facilityTax: kept, customMeBonus: kept }));
      expect(loadSettings('tranquility').facilityTax, String(kept)).toBe(tax);
      expect(loadSettings('tranquility').customMeBonus, String(kept)).toBe(bonus);
    }
  });
});
