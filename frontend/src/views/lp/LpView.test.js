import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  analyzeLpStore: vi.fn(),
  getItemInventory: vi.fn(async () => ({ items: [{ type_id: 7, quantity: 4 }] })),
}));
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

  it('refuses a typed id of 0 and falls back to the selection for text', async () => {
    await mountView({ id: 'tranquility', sales_tax_rate: 0.075, broker_fee_rate: 0.01 });
    const input = el.querySelector('.corp-id');
    input.value = '0';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await nextTick();
    expect(el.querySelector('.error').textContent).toBe('⚠ 请输入有效的军团 ID');
    input.value = 'abc';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await vi.waitFor(() => expect(commands.analyzeLpStore).toHaveBeenLastCalledWith(1000035, 10000002, 0.075));
  });
});
