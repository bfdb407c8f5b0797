import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  analyzeLpStore: vi.fn(),
  getItemInventory: vi.fn(),
}));
const partsInStock = async () => ({ items: [{ type_id: 7, quantity: 4 }] });
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import LpView from './LpView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { useServerStore } from '../../stores/server.js';

const analysis = (corporation_id) => ({
  corporation_id, corporation_name: '姐妹会', corporation_ticker: null, corporation_icon: null, server_tag: 'x', server_label: '晨曦', fetched_at: 1,
  offers: [{ offer_id: 1, type_id: 100, name: 'Thing', name_cn: '东西', quantity: 1, lp_cost: 10000, isk_cost: 0, ak_cost: 0,
    required_items: [{ type_id: 7, name: 'Part', name_cn: '零件', quantity: 10, unit_price: 100, total_price: 1000 }],
    unit_price_instant: 30000, unit_price_listed: 40000, buy_volume: 100, sell_volume: 100 }],
});

let app;
let el;
let store;
async function mountView(profile) {
  ({ app, el } = mountWithPinia(LpView, profile));
  store = useServerStore();
  await vi.waitFor(() => expect(el.querySelector('[data-test="offer-rows"]')).not.toBeNull());
}

beforeEach(() => {
  localStorage.clear();
  commands.analyzeLpStore.mockReset();
  commands.analyzeLpStore.mockImplementation(async (id) => analysis(id));
  commands.getItemInventory.mockReset();
  commands.getItemInventory.mockImplementation(partsInStock);
});
afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('LpView', () => {
  it("restores each server's own corporation, mode, stock flag and balance", async () => {
    localStorage.setItem('orvelle.lp.corp.serenity', '1000130');
    localStorage.setItem('orvelle.lp.mode.serenity', 'listed');
    localStorage.setItem('orvelle.lp.stock.serenity', '1');
    localStorage.setItem('orvelle.lp.balance.serenity.1000130', '25000');
    localStorage.setItem('orvelle.lp.balance.dawn.1000035', '10000');
    await mountView({ id: 'serenity', sales_tax_rate: 0.05, broker_fee_rate: 0.01 });
    expect(commands.analyzeLpStore).toHaveBeenCalledWith(1000130, 10000002, 0.05);
    expect(el.querySelector('.controls button.active').textContent).toBe('挂卖单');
    // listed: 40,000 × 0.94 − 6 × 100 (4 of the 10 parts in stock) = 37,000 for 10,000 LP; 2 runs
    await vi.waitFor(() => expect(el.querySelector('[data-test="recommend"]').textContent).toMatch(/每 LP 3\.70 ISK · 可换 2 次 · 理论总利润 \+7\.40 万/));
    expect(el.querySelector('[data-test="offer-rows"] tbody tr').textContent).toContain('600.00');

    store.current = { id: 'dawn', sales_tax_rate: 0.05, broker_fee_rate: 0.01 };
    await vi.waitFor(() => expect(commands.analyzeLpStore).toHaveBeenLastCalledWith(1000035, 10000002, 0.05));
    await vi.waitFor(() => expect(el.querySelector('.controls button.active')?.textContent).toBe('立即卖给收单'));
    // instant, no stock: 30,000 × 0.95 − 1,000 = 27,500 for 10,000 LP; 1 run from 10,000
    await vi.waitFor(() => expect(el.querySelector('[data-test="recommend"]').textContent).toMatch(/每 LP 2\.75 ISK · 可换 1 次/));
    expect(localStorage.getItem('orvelle.lp.balance.serenity.1000130')).toBe('25000');
    expect(localStorage.getItem('orvelle.lp.corp.dawn')).toBe('1000035');
  });

  it('names the corporation of a typed id in the select, with its own balance', async () => {
    localStorage.setItem('orvelle.lp.balance.tranquility.1000035', '10000');
    localStorage.setItem('orvelle.lp.balance.tranquility.1000130', '30000');
    commands.analyzeLpStore.mockImplementation(async (id) => ({ ...analysis(id), corporation_name: id === 1000035 ? '加达里海军' : id === 1000130 ? '姐妹会' : 'Some Corp' }));
    await mountView({ id: 'tranquility', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    const shown = () => el.querySelector('.head-actions .app-select .value').textContent;
    expect(shown()).toBe('加达里海军');
    const input = el.querySelector('.corp-id');
    const enter = async (text) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
      await vi.waitFor(() => expect(commands.analyzeLpStore).toHaveBeenLastCalledWith(Number(text), 10000002, 0.075));
    };
    const cases = [
      // a listed corporation by its id, then one that is not listed: named by the answer
      { typed: '1000130', name: '姐妹会', balance: 30000 },
      { typed: '1000999', name: 'Some Corp', balance: 0 },
    ];
    for (const c of cases) {
      await enter(c.typed);
      await vi.waitFor(() => expect(shown(), c.typed).toBe(c.name));
      expect(el.querySelector('[data-test="corp-name"]').textContent).toBe(c.name);
      expect(Number(el.querySelector('.controls input[type="number"]').value), c.typed).toBe(c.balance);
    }
    // the typed id is never the stored selection
    expect([null, '1000035']).toContain(localStorage.getItem('orvelle.lp.corp.tranquility'));
  });

  it('shows one stock drawn over two lines of the same item', async () => {
    localStorage.setItem('orvelle.lp.stock.serenity', '1');
    commands.getItemInventory.mockImplementation(async () => ({ items: [{ type_id: 15600, quantity: 10 }] }));
    const part = (quantity) => ({ type_id: 15600, name: 'Insignia', name_cn: '徽章', quantity, unit_price: 1100440, total_price: quantity * 1100440 });
    commands.analyzeLpStore.mockImplementation(async (id) => ({
      ...analysis(id),
      offers: [{ ...analysis(id).offers[0], offer_id: 3613, lp_cost: 150000, isk_cost: 84500000, unit_price_instant: 10000000, required_items: [part(10), part(5)] }],
    }));
    localStorage.setItem('orvelle.lp.onlyProfit.serenity', '0');
    await mountView({ id: 'serenity', sales_tax_rate: 0.05, broker_fee_rate: 0.01 });
    // 5 bought at 1,100,440: 550.22 万; (9,500,000 − 84,500,000 − 5,502,200) ÷ 150,000 = −536.68
    await vi.waitFor(() => expect(el.querySelector('[data-test="offer-rows"] tbody tr').textContent).toContain('550.22 万'));
    const row = el.querySelector('[data-test="offer-rows"] tbody tr').textContent;
    expect(row).toContain('-536.68');
    [...el.querySelectorAll('[data-test="offer-rows"] button')].find((b) => b.textContent.trim() === '展开').click();
    await nextTick();
    const lines = [...el.querySelectorAll('.req li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/库存 10 · 已完全覆盖$/);
    expect(lines[1]).toMatch(/库存 10（前面的需求已用 10）$/);
  });

  it('refuses a typed id of 0 and a text that is no id, asking for no other corporation', async () => {
    await mountView({ id: 'tranquility', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    await vi.waitFor(() => expect(commands.analyzeLpStore).toHaveBeenCalled());  // the selection, at start
    await nextTick();
    const asked = commands.analyzeLpStore.mock.calls.length;
    const input = el.querySelector('.corp-id');
    input.value = '0';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await nextTick();
    expect(el.querySelector('.error').textContent).toBe('⚠ 请输入有效的军团 ID');
    input.value = 'abc';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await nextTick();
    expect(el.querySelector('.error').textContent).toBe('⚠ 没有 ID 为「abc」的军团：请输入军团的数字 ID，或从列表中选择军团');
    expect(el.querySelector('[data-test="info"]')).toBeNull();  // no "已读取" line beside it
    expect(commands.analyzeLpStore).toHaveBeenCalledTimes(asked);
  });

  // An id the game does not know reads like a text that is no id, and keeps the corporation shown.
  it('keeps the corporation shown on an error, reads full-width digits, and says why the placeholder is empty', async () => {
    await mountView({ id: 'tranquility', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    const shown = el.querySelector('[data-test="corp-name"]').textContent;
    commands.analyzeLpStore.mockImplementation(async (id) => {
      if (id === 99999999) throw '没有 ID 为「99999999」的军团：请输入军团的数字 ID，或从列表中选择军团';
      return analysis(id);
    });
    const input = el.querySelector('.corp-id');
    const ask = async (text) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
      await vi.waitFor(() => expect(el.querySelector('[data-test="query"]').getAttribute('aria-busy')).toBe(null));
      await nextTick();
    };
    await ask('99999999');
    expect(el.querySelector('.error').textContent).toBe('⚠ 没有 ID 为「99999999」的军团：请输入军团的数字 ID，或从列表中选择军团');
    expect(el.querySelector('[data-test="corp-name"]').textContent).toBe(shown);
    expect(el.querySelector('.head-actions .app-select .value').textContent.trim()).not.toMatch(/99999999/);
    await ask('１０００１８０');
    expect(commands.analyzeLpStore).toHaveBeenLastCalledWith(1000180, 10000002, 0.075);
    expect(el.querySelector('[data-test="info"]').textContent).toBe('✓ 已读取 1 个兑换项');
  });

  it('says which service failed when the market gave no prices, and no "✓"', async () => {
    commands.analyzeLpStore.mockImplementation(async (id) => {
      const a = analysis(id);
      a.offers[0].unit_price_instant = null;
      a.offers[0].unit_price_listed = null;
      a.offers[0].market_answered = false;
      a.offers[0].required_items[0].unit_price = null;
      a.offers[0].required_items[0].total_price = null;
      a.market_note = '无法连接 ceve-market 市场统计（http://127.0.0.1:1/infapi）：2 种物品未取到新价格，请稍后再试';
      return a;
    });
    ({ app, el } = mountWithPinia(LpView, { id: 'serenity', sales_tax_rate: 0.05, broker_fee_rate: 0.01 }));
    await vi.waitFor(() => expect(el.querySelector('[data-test="empty"]')).not.toBeNull());
    expect(el.querySelector('[data-test="info"]')).toBeNull();
    expect(el.querySelector('.error').textContent).toMatch(/^⚠ 已读取 1 个兑换项，但市场价格未取全 · 无法连接 ceve-market 市场统计/);
    expect(el.querySelector('[data-test="priced-card"]').textContent).toMatch(/有收单\s*0\s*1 项无价格/);
    expect(el.querySelector('[data-test="empty"]').textContent).toMatch(/^市场价格未取到，1 个兑换项无价格/);
    expect(el.textContent).not.toMatch(/检查市场上是否有人挂单/);
  });

  it('tells a failed first query apart from one not yet asked', async () => {
    commands.analyzeLpStore.mockImplementation(async () => {
      throw 'LP 接口请求失败（http://127.0.0.1:1/latest）：无法连接';
    });
    ({ app, el } = mountWithPinia(LpView, { id: 'tranquility', sales_tax_rate: 0.075, broker_fee_rate: 0.01 }));
    await vi.waitFor(() => expect(el.querySelector('.error')).not.toBeNull());
    expect(el.querySelector('[data-test="placeholder"]').textContent).toMatch(/^未能读取兑换项/);
    expect(el.textContent).not.toMatch(/选择 NPC 军团后点击「查询 LP」/);
  });
});
