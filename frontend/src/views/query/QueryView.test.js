import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  fetchMarketOrders: vi.fn(),
  searchSystems: vi.fn(),
  sdeSearchTypes: vi.fn(),
  fetchEsiPrices: vi.fn(),
  fetchEsiPricesOutcome: vi.fn(),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import QueryView from './QueryView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';

const JITA = { id: 30000142, name: '吉他', name_en: 'Jita', region_id: 10000002, security: 0.9459 };
const book = (typeId) => ({
  type_id: typeId, type_name: 'Thing',
  orders: [{ order_id: 1, is_buy: false, station_id: 1, station_name: 'A', region_id: 1, security: 0.9, price: 5, volume_remain: 1, min_volume: 1, expires: '2030-01-01', reported_at: '', is_npc: false, jumps: 3 }],
});

let app;
let el;
async function mountView() {
  ({ app, el } = mountWithPinia(QueryView, { id: 'tranquility', label: '宁静', data_source: 'esi' }));
  await nextTick();
}
function type(selector, text) {
  const input = el.querySelector(selector);
  input.focus();
  input.value = text;
  input.dispatchEvent(new Event('input'));
  return input;
}
const key = (input, k) => input.dispatchEvent(new KeyboardEvent('keydown', { key: k }));

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  for (const f of Object.values(commands)) f.mockReset();
  commands.fetchMarketOrders.mockImplementation(async (id) => book(id));
  commands.sdeSearchTypes.mockResolvedValue([{ type_id: 587, name: 'Rifter', name_cn: '裂谷级' }]);
  commands.searchSystems.mockResolvedValue([JITA]);
});
afterEach(() => {
  vi.useRealTimers();
  app?.unmount();
  el?.remove();
});

describe('QueryView', () => {
  it('loads a typed type id on Enter before any suggestion arrives', async () => {
    await mountView();
    const input = type('[data-test="item-search"]', '3328');
    key(input, 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.fetchMarketOrders).toHaveBeenCalledWith(3328, null);
    expect(commands.sdeSearchTypes).not.toHaveBeenCalled();
  });

  it('keeps the suggestions closed over the answer once 查询 was asked, by Enter or by the button', async () => {
    await mountView();
    // Enter before the typing settled: the search that was waiting does not open the list afterwards.
    key(type('[data-test="item-search"]', '3328'), 'Enter');
    await vi.advanceTimersByTimeAsync(1000);
    await nextTick();
    expect(el.querySelector('.item-search .suggestions')).toBeNull();
    expect(commands.sdeSearchTypes).not.toHaveBeenCalled();

    // The button pressed while the search is out: its answer comes to a field the player left.
    type('[data-test="item-search"]', '裂谷');
    commands.sdeSearchTypes.mockImplementation(() => new Promise((resolve) => setTimeout(() => resolve([{ type_id: 587, name: 'Rifter', name_cn: '裂谷级' }]), 500)));
    await vi.advanceTimersByTimeAsync(220);
    const submit = [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '查询');
    submit.focus();
    submit.click();
    await vi.advanceTimersByTimeAsync(1000);
    await nextTick();
    expect(commands.sdeSearchTypes).toHaveBeenCalledTimes(1);
    expect(el.querySelector('.item-search .suggestions')).toBeNull();
  });

  it('switches the sort to jumps on a pick and asks the book again from there; expiry stays', async () => {
    await mountView();
    key(type('[data-test="item-search"]', '34'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.fetchMarketOrders).toHaveBeenLastCalledWith(34, null);

    const loc = type('[data-test="location"]', 'Jita');
    await vi.advanceTimersByTimeAsync(219);
    expect(commands.searchSystems).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(commands.searchSystems).toHaveBeenCalledWith('Jita', 10);
    await nextTick();
    expect(el.querySelector('.location .suggestions').textContent).toContain('吉他 Jita · 0.9 · ID 30000142');
    key(loc, 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.fetchMarketOrders).toHaveBeenLastCalledWith(34, 30000142);
    expect(JSON.parse(localStorage.getItem('orvelle.query.sort'))).toBe('jumps');
    expect(JSON.parse(localStorage.getItem('orvelle.query.locations'))).toEqual({ tranquility: JITA });
    expect(el.querySelector('[data-test="nearest"]').textContent).toBe('最近卖点：A · 3 跳 · 5.00');

    // clearing: back to price
    [...el.querySelectorAll('button')].find((b) => b.textContent === '清除').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(localStorage.getItem('orvelle.query.sort'))).toBe('price');
    expect(commands.fetchMarketOrders).toHaveBeenLastCalledWith(34, null);

    // with the sort on expiry a pick leaves it there
    const select = el.querySelector('.filters select');
    select.value = 'expiry';
    select.dispatchEvent(new Event('change'));
    type('[data-test="location"]', 'Jita');
    await vi.advanceTimersByTimeAsync(220);
    await nextTick();
    key(el.querySelector('[data-test="location"]'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(localStorage.getItem('orvelle.query.sort'))).toBe('expiry');
  });

  it('titles a book the reply leaves unnamed with the name the view knows, never the bare id', async () => {
    commands.fetchMarketOrders.mockImplementation(async (id) => ({ ...book(id), type_name: '' }));
    await mountView();
    [...el.querySelectorAll('.chips button')].find((b) => b.textContent === '三钛合金').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(el.querySelector('[data-test="book-title"]').textContent).toBe('三钛合金');

    await vi.advanceTimersByTimeAsync(500);  // past the guard after the chip's own text change
    type('[data-test="item-search"]', '裂谷');
    await vi.advanceTimersByTimeAsync(220);
    await nextTick();
    key(el.querySelector('[data-test="item-search"]'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.fetchMarketOrders).toHaveBeenLastCalledWith(587, null);
    expect(el.querySelector('[data-test="book-title"]').textContent).toBe('裂谷级');
  });
  it('says the market could not be reached when the minerals fetch got nothing, with no refresh time claimed', async () => {
    await mountView();
    [...el.querySelectorAll('.tabbar button')].find((b) => b.textContent === '基础矿物').click();
    await nextTick();
    const zero = (type_id) => ({ type_id, region_id: 10000002, buy_max: 0, sell_min: 0, order_count: 0, buy_volume: 0, sell_volume: 0, buy_orders: 0, sell_orders: 0, fetched_at: 0 });
    const ids = [34, 35, 36, 37, 38, 39, 40, 11399];
    commands.fetchEsiPricesOutcome.mockResolvedValueOnce({
      prices: ids.map(zero), failed: ids, no_price: [],
      market_note: '游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：已停止取价，8 种物品未取到新价格，请稍后再试\n详情：市场接口不可用（HTTP 503）',
    });
    [...el.querySelectorAll('button')].find((b) => b.textContent === '抓取价格').click();
    await vi.advanceTimersByTimeAsync(0);
    await nextTick();
    expect(commands.fetchEsiPricesOutcome).toHaveBeenCalledWith(10000002, ids, false);
    expect(el.querySelector('.error').textContent).toBe(
      '⚠ 未取到价格 · 游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：已停止取价，8 种物品未取到新价格，请稍后再试');
    const rows = [...el.querySelectorAll('[data-test="mineral-rows"] tbody tr')];
    expect(rows).toHaveLength(8);
    for (const row of rows) {
      const cells = [...row.querySelectorAll('td')].map((td) => td.textContent.trim());
      expect(cells.slice(3, 8), cells[1]).toEqual(['—', '—', '—', '—', '取价失败']);
    }
    expect(el.textContent).not.toContain('最后刷新');
  });
});
