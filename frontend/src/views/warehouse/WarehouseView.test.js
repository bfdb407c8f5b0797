import { afterEach, describe, expect, it, vi } from 'vitest';

const item = (type_id, name_cn, quantity, unit_price) => ({
  type_id, name: name_cn, name_cn, quantity, unit_volume: 0.01, total_volume: quantity * 0.01, is_compressed: false,
  unit_price, total_price: quantity * unit_price, missing_price: unit_price <= 0, has_recipe: false,
});
const commands = vi.hoisted(() => ({
  getItemInventory: vi.fn(),
  getBlueprintInventory: vi.fn(async () => ({ items: [], blueprint_count: 0, original_count: 0, copy_count: 0, total_value: 0 })),
  getInventoryImportState: vi.fn(async () => null),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import WarehouseView from './WarehouseView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';

let app;
let el;
afterEach(() => {
  app?.unmount();
  el?.remove();
  localStorage.clear();
});

describe('WarehouseView', () => {
  it('marks rows without a price and says how many the totals leave out', async () => {
    commands.getItemInventory.mockResolvedValue({
      items: [item(34, '三钛合金', 1000, 4), item(99, '怪东西', 3, 0), item(98, '另一件', 2, 0)],
      item_count: 3, compressed_count: 0, total_value: 4000, total_volume: 10.05,
    });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.querySelectorAll('table.rows tbody tr').length).toBe(3));
    expect(el.querySelector('[data-test="total-value"]').textContent).toBe('4,000.00');
    expect(el.querySelector('[data-test="total-unpriced"]').textContent).toBe('2 项无价格，未计入总额');
    const odd = [...el.querySelectorAll('table.rows tbody tr')].find((r) => r.textContent.includes('怪东西'));
    expect([...odd.querySelectorAll('td')].slice(3, 5).map((td) => td.textContent.trim())).toEqual(['缺价', '无价格']);
    expect(el.querySelector('.foot').textContent).toContain('当前列表估值 4,000.00 ISK（2 项无价格，未计入总额）');
  });
});
