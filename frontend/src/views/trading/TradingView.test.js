import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  cacheStats: vi.fn(async () => ({ cached_prices: 0 })),
  fetchEsiPrices: vi.fn(),
  // The refreshes ask for what failed too; an array answer (what most cases give) means nothing failed.
  fetchEsiPricesOutcome: vi.fn((...args) => commands.fetchEsiPrices(...args)),
  getItemInventory: vi.fn(async () => ({ items: [], item_count: 0, total_value: 0, total_volume: 0 })),
  getPriceHistory: vi.fn(async () => []),
  sdeSearchTypes: vi.fn(async () => []),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import TradingView from './TradingView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';

const record = (type_id, extra = {}) => ({
  type_id, region_id: 10000002, buy_max: 100, sell_min: 130, order_count: -2, buy_volume: 10, sell_volume: 20, buy_orders: 0, sell_orders: 0, fetched_at: 1, ...extra,
});

let app;
let el;
async function mountView(profile) {
  ({ app, el } = mountWithPinia(TradingView, profile));
  await vi.waitFor(() => expect(commands.fetchEsiPrices).toHaveBeenCalled());
  await vi.waitFor(() => expect(el.querySelectorAll('[data-test="flip-rows"] tbody tr').length).toBeGreaterThan(0));
}

beforeEach(() => {
  localStorage.clear();
  commands.fetchEsiPrices.mockReset();
});
afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('TradingView', () => {
  it('prices the stored watch list of its server and keeps the prices when a refresh fails', async () => {
    localStorage.setItem('orvelle.trading.watchlist.serenity', JSON.stringify([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金' }]));
    commands.fetchEsiPrices.mockResolvedValueOnce([record(34)]);
    await mountView({ id: 'serenity', data_source: 'ceve_market', sales_tax_rate: 0.05, broker_fee_rate: 0.01 });
    expect(commands.fetchEsiPrices).toHaveBeenCalledWith(10000002, [34], false, expect.stringMatching(/^trading-/));
    const row = el.querySelector('[data-test="flip-rows"] tbody tr').textContent;
    // 130 × 0.94 = 122.20 net, less the buy order at 100 × 1.01: 21.20 (21.20 %); order_count below 0: "—"
    expect(row).toMatch(/三钛合金.*30\.00.*122\.20.*21\.20.*21\.20%.*10.*—/);
    expect(el.querySelector('[data-test="flip-hint"]').textContent).toContain('国服接口不返回订单笔数');
    expect(el.querySelector('[data-test="head-line"]').textContent).toMatch(/市场 吉他 · 自选 1 项 · 有价 1 项/);

    commands.fetchEsiPrices.mockRejectedValueOnce('ESI 请求失败');
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('刷新行情')).click();
    await vi.waitFor(() => expect(el.querySelector('.error')?.textContent).toBe('⚠ ESI 请求失败'));
    await nextTick();
    expect(commands.fetchEsiPrices).toHaveBeenLastCalledWith(10000002, [34], true, expect.stringMatching(/^trading-/));
    expect(el.querySelectorAll('[data-test="flip-rows"] tbody tr')).toHaveLength(1);
    expect(el.querySelector('[data-test="watch-list"]').textContent).toContain('130.00');
  });

  // A fee of −1 % is 0 %: the field says so, and the flip row is computed from what the field shows.
  it.each([
    // 130 × 0.99 = 128.70 net, less 100 × 1.01: 27.70
    ['销售税', '-1', '0', /30\.00.*128\.70.*27\.70/],
    // Nothing is left of a sale: no flip with a profit to show.
    ['销售税', '1e20', '100', null],
    // 130 × 0.95 = 123.50 net, less 100: 23.50
    ['经纪人费', '-1', '0', /30\.00.*123\.50.*23\.50/],
  ])('%s ← %j reads %s', async (label, typed, shown, row) => {
    localStorage.setItem('orvelle.trading.watchlist.serenity', JSON.stringify([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金' }]));
    commands.fetchEsiPrices.mockResolvedValue([record(34)]);
    await mountView({ id: 'serenity', data_source: 'ceve_market', sales_tax_rate: 0.05, broker_fee_rate: 0.01 });
    const field = [...el.querySelectorAll('label.fee')].find((l) => l.textContent.startsWith(label));
    const input = field.querySelector('input');
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
    await nextTick();
    expect(input.value).toBe(shown);
    expect(field.querySelector('[data-test="num-note"]').textContent).toMatch(/低于下限|超过上限/);
    if (row) expect(el.querySelector('[data-test="flip-rows"] tbody tr').textContent).toMatch(row);
    else expect(el.querySelector('[data-test="flip-rows"] tbody tr')?.textContent ?? '').not.toContain('三钛合金');
  });

  it('shows the clearance of the warehouse with the sales tax only on instant sales and unpriced rows marked', async () => {
    localStorage.setItem('orvelle.trading.watchlist.serenity', JSON.stringify([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金' }]));
    commands.fetchEsiPrices.mockImplementation(async (region, ids) =>
      ids.filter((id) => id === 34).map((id) => record(id, { buy_max: 3.98, sell_min: 4.5 })),
    );
    commands.getItemInventory.mockResolvedValueOnce({
      items: [
        { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 1250000, unit_price: 4.5, total_price: 5625000, missing_price: false },
        { type_id: 99, name: 'Odd Thing', name_cn: null, quantity: 3, unit_price: 0, total_price: 0, missing_price: true },
      ],
      item_count: 2, total_value: 5625000, total_volume: 12500,
    });
    await mountView({ id: 'serenity', data_source: 'ceve_market', sales_tax_rate: 0.05, broker_fee_rate: 0.01 });
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '清仓助手').click();
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="clear-rows"] tbody tr')).toHaveLength(2));
    const [tritanium, odd] = [...el.querySelectorAll('[data-test="clear-rows"] tbody tr')].map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim()));
    // 1,250,000 × 3.98 × 0.95 = 472.63 万; 1,250,000 × 4.49 × 0.94 = 527.58 万
    expect(tritanium.slice(5, 7)).toEqual(['472.63 万', '527.58 万']);
    expect(odd.slice(5, 7)).toEqual(['无价格', '无价格']);
    expect(el.querySelector('[data-test="clear-instant"]').textContent).toMatch(/4,726,250\.00\s*1 项无价格，未计入总额/);
    expect(el.querySelector('[data-test="clear-ask"]').textContent).toMatch(/5,275,750\.00\s*1 项无价格，未计入总额/);
  });

  // The watch list's refresh and the warehouse's read share one price map: a refresh that ends last, or a
  // later 刷新行情, keeps the prices the warehouse read brought and asks for them again.
  it('keeps the warehouse prices through every refresh of the watch list', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金' }]));
    commands.fetchEsiPrices.mockImplementation(async (region, ids) => ids.map((id) => record(id, { buy_max: id === 587 ? 401000 : 3.98, sell_min: id === 587 ? 480000 : 4.5 })));
    commands.getItemInventory.mockResolvedValueOnce({
      items: [
        { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 5000, unit_price: 4.5, total_price: 22500, missing_price: false },
        { type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity: 1, unit_price: 480000, total_price: 480000, missing_price: false },
      ],
      item_count: 2, total_value: 502500, total_volume: 60,
    });
    await mountView({ id: 'tranquility', data_source: 'esi', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '清仓助手').click();
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="clear-rows"] tbody tr')).toHaveLength(2));
    await vi.waitFor(() => expect(el.querySelector('[data-test="clear-instant"]').textContent).not.toContain('无价格'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('刷新行情')).click();
    await vi.waitFor(() => expect(commands.fetchEsiPrices.mock.calls.some((c) => c[2] === true && c[1].includes(587))).toBe(true));
    await nextTick();
    await vi.waitFor(() => expect(el.querySelector('[data-test="clear-instant"]').textContent).not.toContain('无价格'));
    expect(el.querySelector('[data-test="clear-rows"]').textContent).not.toContain('无价格');
  });

  // Both are asked when the page opens: the warehouse's prices answering last keep the watch list's.
  it('keeps the watch list prices when the warehouse prices answer after them', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([
      { type_id: 36, name: '类银超金属', name_cn: '类银超金属' },
      { type_id: 37, name: '同位聚合体', name_cn: '同位聚合体' },
    ]));
    const answers = {};
    commands.fetchEsiPrices.mockImplementation((region, ids) =>
      new Promise((resolve) => (answers[ids.includes(34) ? 'warehouse' : 'watch'] = () => resolve(ids.map((id) => record(id))))));
    commands.getItemInventory.mockResolvedValueOnce({
      items: [{ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 10, unit_price: 130, total_price: 1300, missing_price: false }],
      item_count: 1, total_value: 1300, total_volume: 0.1,
    });
    ({ app, el } = mountWithPinia(TradingView, { id: 'tranquility', data_source: 'esi', sales_tax_rate: 0.075, broker_fee_rate: 0.01 }));
    // The watch list's answer lands while the warehouse's is still awaited.
    await vi.waitFor(() => expect(Object.keys(answers).sort()).toEqual(['warehouse', 'watch']));
    answers.watch();
    await vi.waitFor(() => expect(el.querySelector('[data-test="head-line"]').textContent).toContain('有价 2 项'));
    answers.warehouse();
    await vi.waitFor(() => expect(el.querySelector('[data-test="watch-list"]').textContent).toMatch(/类银超金属.*130\.00.*同位聚合体.*130\.00/));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(el.querySelector('[data-test="head-line"]').textContent).toContain('有价 2 项');
    expect(el.querySelector('[data-test="watch-list"]').textContent).not.toContain('—');
  });

  it('starts a server without a stored list on the eleven default types', async () => {
    commands.fetchEsiPrices.mockImplementation(async (region, ids) => ids.map((id) => record(id)));
    await mountView({ id: 'dawn', data_source: 'ceve_market' });
    expect(commands.fetchEsiPrices.mock.calls[0][1]).toEqual([34, 35, 36, 37, 38, 39, 40, 4051, 4246, 4247, 4312]);
    expect(el.querySelectorAll('[data-test="watch-list"] li')).toHaveLength(11);
  });

  it('closes the search results once a pick is answered, an item already watched included', async () => {
    commands.fetchEsiPrices.mockImplementation(async (region, ids) => ids.map((id) => record(id)));
    commands.sdeSearchTypes.mockResolvedValueOnce([{ type_id: 34, name: 'Tritanium', name_cn: '三钛合金' }]);
    await mountView({ id: 'dawn', data_source: 'ceve_market' });
    const box = el.querySelector('.watch .search input');
    box.value = '三钛';
    box.dispatchEvent(new Event('input'));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await vi.waitFor(() => expect(el.querySelector('.watch .results')).not.toBeNull());
    el.querySelector('.watch .results li').click();
    await nextTick();
    expect(el.querySelector('[data-test="info"]').textContent).toContain('该物品已在自选中');
    expect(el.querySelector('.watch .results')).toBeNull();
  });

  it('keeps the Chinese market notes off Tranquility', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金' }]));
    commands.fetchEsiPrices.mockImplementation(async (region, ids) => ids.map((id) => record(id, { order_count: 10, buy_orders: 4, sell_orders: 6 })));
    await mountView({ id: 'tranquility', data_source: 'esi', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    const hint = el.querySelector('[data-test="flip-hint"]').textContent;
    expect(hint).toBe('按扣税后的净卖价与含经纪人费的买价计算');
    expect(el.textContent).not.toContain('国服');
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '走势图').click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="chart-hint"]')).not.toBeNull());
    expect(el.querySelector('[data-test="chart-hint"]').textContent).not.toContain('国服');
  });
  it('tells a refresh that got no price from one that did, naming the service that failed', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([
      { type_id: 34, name: '三钛合金', name_cn: '三钛合金' },
      { type_id: 35, name: '类晶体胶矿', name_cn: '类晶体胶矿' },
    ]));
    commands.fetchEsiPrices.mockResolvedValueOnce([record(34), record(35)]);
    await mountView({ id: 'tranquility', data_source: 'esi' });
    const note = '无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：2 种物品未取到新价格，请稍后再试\n详情：Connection refused';
    const zero = (id) => record(id, { buy_max: 0, sell_min: 0, buy_volume: 0, sell_volume: 0, order_count: 0, fetched_at: 0 });
    const refresh = () => [...el.querySelectorAll('button')].find((b) => b.textContent.includes('刷新行情')).click();
    const cases = [
      {
        name: 'nothing came',
        answer: { prices: [zero(34), zero(35)], failed: [34, 35], no_price: [], market_note: note },
        warn: '⚠ 未取到新价格（2 个全部失败） · 无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：2 种物品未取到新价格，请稍后再试',
      },
      {
        name: 'one of two came',
        answer: { prices: [record(34, { sell_min: 140 }), zero(35)], failed: [35], no_price: [], market_note: note.replace('2 种', '1 种') },
        warn: '⚠ 仅刷新 1 个自选物品行情，1 个未取到新价格 · 无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：1 种物品未取到新价格，请稍后再试',
      },
    ];
    for (const c of cases) {
      commands.fetchEsiPrices.mockResolvedValueOnce(c.answer);
      refresh();
      await vi.waitFor(() => expect(el.querySelector('.error')?.textContent, c.name).toBe(c.warn));
      expect(el.querySelector('[data-test="info"]'), c.name).toBeNull();
      // The prices on screen stay: a failed type is not shown as a zero price.
      expect(el.querySelector('[data-test="head-line"]').textContent, c.name).toMatch(/有价 2 项/);
    }
    commands.fetchEsiPrices.mockResolvedValueOnce({ prices: [record(34), record(35)], failed: [], no_price: [], market_note: null });
    refresh();
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]')?.textContent).toBe('✓ 已刷新 2 个自选物品行情'));
    expect(el.querySelector('.error')).toBeNull();
  });

  it('keeps the failed refresh\'s warning across every tab and says an empty list is the failure, not the market', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([
      { type_id: 34, name: '三钛合金', name_cn: '三钛合金' },
      { type_id: 35, name: '类晶体胶矿', name_cn: '类晶体胶矿' },
    ]));
    const note = '无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：2 种物品未取到新价格，请稍后再试';
    commands.fetchEsiPrices.mockResolvedValue({ prices: [], failed: [34, 35], no_price: [], market_note: note });
    ({ app, el } = mountWithPinia(TradingView, { id: 'tranquility', data_source: 'esi' }));
    const warn = `⚠ 未取到新价格（2 个全部失败） · ${note}`;
    await vi.waitFor(() => expect(el.querySelector('[data-test="price-warn"]')?.textContent).toBe(warn));
    const cards = () => Object.fromEntries([...el.querySelectorAll('.card')].map((c) => [c.querySelector('span').textContent, c.querySelector('b')?.textContent]));
    expect(cards()['平均利润率']).toBe('—');
    expect(cards()['最高利润率']).toBe('—');
    expect(el.querySelector('[data-test="flip-empty"]').textContent).toBe('2 个自选物品未取到价格（市场服务取价失败），无法判断倒货机会');
    const open = async (name) => {
      [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === name).click();
      await nextTick();
      await nextTick();
    };
    for (const name of ['倒货推荐', '走势图', '采购核价', '清仓助手', '倒货']) {
      await open(name);
      expect(el.querySelector('[data-test="price-warn"]')?.textContent, name).toBe(warn);
      expect(el.textContent, name).not.toContain('当前没有正收益机会');
      expect(el.textContent, name).not.toContain('当前筛选下没有可交易机会');
      if (name === '倒货推荐') {
        expect(el.querySelector('[data-test="advice-empty"]').textContent).toBe('2 个自选物品未取到价格（市场服务取价失败），无法给出蹲站机会');
      }
    }
    // A refresh that brings the prices ends the warning.
    commands.fetchEsiPrices.mockResolvedValue({ prices: [record(34), record(35)], failed: [], no_price: [], market_note: null });
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('刷新行情')).click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="price-warn"]')).toBeNull());
    expect(el.querySelectorAll('[data-test="flip-rows"] tbody tr')).toHaveLength(2);
  });

  it('says an empty list under the filters leaves out the items the market failed for', async () => {
    localStorage.setItem('orvelle.trading.watchlist.tranquility', JSON.stringify([
      { type_id: 34, name: '三钛合金', name_cn: '三钛合金' },
      { type_id: 35, name: '类晶体胶矿', name_cn: '类晶体胶矿' },
    ]));
    // 34 priced without a profit (buy above the net sell), 35 failed.
    commands.fetchEsiPrices.mockResolvedValue({ prices: [record(34, { buy_max: 200 })], failed: [35], no_price: [], market_note: 'x' });
    ({ app, el } = mountWithPinia(TradingView, { id: 'tranquility', data_source: 'esi' }));
    await vi.waitFor(() => expect(el.querySelector('[data-test="flip-empty"]')?.textContent).toBe('当前筛选下没有可交易机会（另有 1 个自选物品未取到价格，未参与计算）'));
  });
});
