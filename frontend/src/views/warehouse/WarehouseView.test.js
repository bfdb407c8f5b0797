import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const item = (type_id, name_cn, quantity, unit_price) => ({
  type_id, name: name_cn, name_cn, quantity, unit_volume: 0.01, total_volume: quantity * 0.01, is_compressed: false,
  unit_price, total_price: quantity * unit_price, missing_price: unit_price <= 0, has_recipe: false,
});
const commands = vi.hoisted(() => ({
  getItemInventory: vi.fn(),
  getBlueprintInventory: vi.fn(async () => ({ items: [], blueprint_count: 0, original_count: 0, copy_count: 0, total_value: 0 })),
  getInventoryImportState: vi.fn(async () => null),
  previewInventoryImport: vi.fn(),
  importInventory: vi.fn(),
  undoInventoryImport: vi.fn(),
  getCurrentServer: vi.fn(async () => ({ id: 'tranquility' })),
  cacheStats: vi.fn(async () => ({})),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import WarehouseView from './WarehouseView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { useServerStore } from '../../stores/server.js';
import { answerAsks } from '../../testing/asks.js';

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
    // one word for a missing price, in one cell over the unit price and the value
    const unpriced = odd.querySelector('[data-test="unpriced"]');
    expect([unpriced.textContent, unpriced.colSpan]).toEqual(['无价格', 2]);
    expect(el.textContent).not.toContain('缺价');
    expect(el.querySelector('.foot').textContent).toContain('当前列表估值 4,000.00 ISK（2 项无价格，未计入总额）');
  });

  it('with the market down names the failed service and shows nothing unpriced as 0.00', async () => {
    const note = '游戏 API 市场接口（http://127.0.0.1:9/latest）无法连接：3 种物品未取到新价格，请稍后再试\n详情：refused';
    const unpriced = (type_id, name_cn, quantity) => ({ ...item(type_id, name_cn, quantity, 0), unit_price: null, total_price: null, missing_price: true });
    commands.getItemInventory.mockResolvedValue({
      items: [unpriced(34, '三钛合金', 1000), unpriced(35, '类晶体胶矿', 3), unpriced(36, '类银超金属', 2)],
      item_count: 3, compressed_count: 0, total_value: null, unpriced_count: 3, total_volume: 10.05, market_note: note,
    });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.querySelectorAll('table.rows tbody tr').length).toBe(3));
    // the note's first line, which names the service and what became of the prices
    expect(el.querySelector('[data-test="market-note"]').textContent).toBe(`⚠ ${note.split('\n')[0]}`);
    expect(el.querySelector('[data-test="total-value"]').textContent).toBe('无价格');
    expect(el.querySelector('[data-test="total-unpriced"]').textContent).toBe('3 项无价格，未计入总额');
    expect(el.querySelector('[data-test="list-value"]').textContent).toBe('当前列表估值 无价格（3 项无价格，未计入总额）');
    expect(el.querySelectorAll('[data-test="unpriced"]').length).toBe(3);
    expect(el.textContent).not.toMatch(/估值\s*0\.00|0\.00 ISK/);

    // the market back: the note goes with the next answer
    commands.getItemInventory.mockResolvedValue({
      items: [item(34, '三钛合金', 1000, 4)], item_count: 1, compressed_count: 0, total_value: 4000, unpriced_count: 0, total_volume: 10, market_note: null,
    });
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('刷新估值')).click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="total-value"]').textContent).toBe('4,000.00'));
    expect(el.querySelector('[data-test="market-note"]')).toBeNull();
  });

  it('after a blueprint-only import shows the blueprints tab and says which lines merged into one row', async () => {
    localStorage.setItem('orvelle.warehouse.tab', JSON.stringify('items'));
    commands.getItemInventory.mockResolvedValue({ items: [], item_count: 0, compressed_count: 0, total_value: 0, total_volume: 0 });
    const note = '第 1、2 行合并为一行：保留 1 张原图（ME 8% / TE 16%）；原图优先，1 张拷贝未计入';
    const row = { type_id: 691, name: 'Rifter Blueprint', name_cn: '裂谷级蓝图', quantity: 1, is_blueprint: true, me: 8, te: 16, runs: -1, max_runs: null, merge_note: note };
    commands.previewInventoryImport.mockResolvedValue({
      parsed_lines: 3, items: [], blueprints: [row, { ...row, type_id: 821, name_cn: '200mm自动加农炮I蓝图', merge_note: null }],
      unmatched: [], unread: [], total_quantity: 2, total_volume: 0, existing_items: 0, existing_blueprints: 0,
      blueprint_merges: [{ type_id: 691, name: '裂谷级蓝图', notes: [note] }],
    });
    commands.importInventory.mockResolvedValue({
      parsed_lines: 3, items_imported: 0, blueprints_imported: 2, me_te_parsed: 2, unmatched: [], unread: [], mode: 'sync', snapshot_id: 1,
      total_quantity: 2, total_volume: 0, blueprint_merges: [{ type_id: 691, name: '裂谷级蓝图', notes: [note] }],
    });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.textContent).toContain('物品机库为空'));
    el.querySelector('[data-test="open-import"]').click();
    await nextTick();
    const area = el.querySelector('[data-test="paste"]');
    area.value = 'Rifter Blueprint\t1\t10%\t20%\t10\nRifter Blueprint\t1\t8%\t16%\t∞\n200mm AutoCannon I Blueprint';
    area.dispatchEvent(new Event('input'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('解析预览')).click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="preview-merges"]')?.textContent).toBe(`裂谷级蓝图：${note}`));
    const total = [...el.querySelectorAll('.numbers div')].find((d) => d.textContent.includes('总数量'));
    expect(total.querySelector('b').textContent).toBe('2');  // blueprints count in it
    commands.getBlueprintInventory.mockResolvedValue({
      items: [{ type_id: 691, name: 'Rifter Blueprint', name_cn: '裂谷级蓝图', quantity: 1, me: 8, te: 16, remaining_runs: -1, is_original: true, unit_price: 0, total_price: 0, missing_price: true }],
      blueprint_count: 1, original_count: 1, copy_count: 0, total_value: 0,
    });
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('确认导入')).click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="blueprint-rows"]')).not.toBeNull());
    expect(el.textContent).not.toContain('物品机库为空');
    expect(JSON.parse(localStorage.getItem('orvelle.warehouse.tab'))).toBe('blueprints');
    expect(el.querySelector('[data-test="info"]').textContent).toBe('✓ 导入完成（以本次粘贴为准） · 物品 0 项 · 蓝图 2 项 · 总数量 2');
    expect(el.querySelector('[data-test="import-merges"]').textContent).toBe(`裂谷级蓝图：${note}`);
  });

  it('keeps the focus in the import dialog from 解析预览 to the preview and back, never on the page', async () => {
    commands.getItemInventory.mockResolvedValue({ items: [], item_count: 0, compressed_count: 0, total_value: 0, total_volume: 0 });
    const line = { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 12, unit_volume: 0.01, total_volume: 0.12, is_blueprint: false };
    const preview = (items) => ({
      parsed_lines: 1, items, blueprints: [], unmatched: items.length ? [] : [{ name: '不存在', count: 1 }], unread: [], total_quantity: 12, total_volume: 0.12,
      existing_items: 0, existing_blueprints: 0, blueprint_merges: [],
    });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.textContent).toContain('物品机库为空'));
    el.querySelector('[data-test="open-import"]').click();
    await nextTick();
    const button = (label) => [...el.querySelectorAll('button')].find((b) => b.textContent.includes(label));
    // The focus goes to the preview's summary after 解析预览, never to the import: a second Enter replaces nothing.
    const cases = [preview([line]), preview([])];
    for (const answer of cases) {
      commands.previewInventoryImport.mockResolvedValueOnce(answer);
      const area = el.querySelector('[data-test="paste"]');
      area.value = '三钛合金\t12';
      area.dispatchEvent(new Event('input'));
      button('解析预览').focus();
      button('解析预览').click();
      await vi.waitFor(() => expect(button('返回修改')).toBeTruthy());
      await vi.waitFor(() => expect(document.activeElement?.dataset.test).toBe('preview-summary'));
      button('返回修改').click();
      await vi.waitFor(() => expect(document.activeElement).toBe(el.querySelector('[data-test="paste"]')));
    }
  });

  // 累加 of an original over a stored stack of copies: the preview says the merge the result then reports,
  // and a type pasted as an assembled and a packaged stack shows both sizes.
  it('previews 累加 with the merge of the stored row and each line\'s unit volume', async () => {
    commands.getItemInventory.mockResolvedValue({ items: [], item_count: 0, compressed_count: 0, total_value: 0, total_volume: 0 });
    const stored = '库存原有 3 张拷贝（ME 8% / TE 16%，流程 21），与本次 1 张原图（ME 10% / TE 20%）合并：保留 1 张原图（ME 10% / TE 20%）；原图优先，3 张拷贝未计入';
    const bp = { type_id: 691, name: 'Rifter Blueprint', name_cn: '裂谷级蓝图', quantity: 1, is_blueprint: true, me: 10, te: 20, runs: -1, max_runs: null, merge_note: null };
    const drakes = { type_id: 24698, name: 'Drake', name_cn: '幼龙级', quantity: 3, unit_volume: 94000, total_volume: 282000, unit_volumes: [252000, 15000], is_compressed: false };
    commands.previewInventoryImport.mockResolvedValue({
      parsed_lines: 3, items: [drakes], blueprints: [bp], unmatched: [], unread: [], total_quantity: 4, total_volume: 282000,
      existing_items: 0, existing_blueprints: 1, blueprint_merges: [{ type_id: 691, name: '裂谷级蓝图', notes: [stored] }],
    });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.textContent).toContain('物品机库为空'));
    el.querySelector('[data-test="open-import"]').click();
    await nextTick();
    const area = el.querySelector('[data-test="paste"]');
    area.value = 'Drake\t1\t252,000 m3\nDrake\t2\t30,000 m3\nRifter Blueprint\t1\t10%\t20%\t∞';
    area.dispatchEvent(new Event('input'));
    el.querySelector('.mode-card[data-mode="add"]').click();
    await nextTick();
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('解析预览')).click();
    await vi.waitFor(() => expect(el.querySelector('.import-dialog table')).not.toBeNull());
    expect(commands.previewInventoryImport).toHaveBeenLastCalledWith(area.value, 'add');
    const cells = [...el.querySelectorAll('.import-dialog table tbody tr td')].map((td) => td.textContent.trim());
    expect(cells.slice(1, 4)).toEqual(['3', '252,000.00 / 15,000.00', '282,000.00']);
    [...el.querySelectorAll('.import-dialog .tabs button')].find((b) => b.textContent.includes('蓝图')).click();
    await nextTick();
    expect(el.querySelector('[data-test="preview-merges"]').textContent).toBe(`裂谷级蓝图：${stored}`);
  });

  // Another page imported after this one's preview: the import names the stock it was previewed on, is
  // refused, and the dialog previews again on the stock as it is now.
  it('previews again when its import is refused for stock changed underneath', async () => {
    commands.getItemInventory.mockResolvedValue({ items: [], item_count: 0, compressed_count: 0, total_value: 0, total_volume: 0 });
    const line = { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 777, unit_volume: 0.01, total_volume: 7.77, is_compressed: false };
    const preview = (existing, fingerprint) => ({
      parsed_lines: 1, items: [line], blueprints: [], unmatched: [], unread: [], total_quantity: 777, total_volume: 7.77,
      existing_items: existing, existing_blueprints: 0, blueprint_merges: [], stock_fingerprint: fingerprint,
    });
    commands.previewInventoryImport.mockResolvedValueOnce(preview(0, 'aaaa')).mockResolvedValueOnce(preview(1, 'bbbb'));
    commands.importInventory.mockRejectedValueOnce('库存已在其他页面或窗口改动，本次导入没有执行：请按现在的库存重新预览后再导入');
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'tranquility', label: '宁静' }));
    await vi.waitFor(() => expect(el.textContent).toContain('物品机库为空'));
    el.querySelector('[data-test="open-import"]').click();
    await nextTick();
    const area = el.querySelector('[data-test="paste"]');
    area.value = '三钛合金\t777';
    area.dispatchEvent(new Event('input'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('解析预览')).click();
    await vi.waitFor(() => expect(el.querySelector('.import-dialog').textContent).toContain('当前库中已有 0 项物品'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('确认导入')).click();
    await vi.waitFor(() => expect(el.querySelector('.import-dialog').textContent).toContain('当前库中已有 1 项物品'));
    expect(commands.importInventory).toHaveBeenCalledWith('三钛合金\t777', 'sync', 'aaaa');
    expect(el.querySelector('.import-dialog .error').textContent).toBe(
      '⚠ 库存已在其他页面或窗口改动，本次导入没有执行：已按现在的库存重新预览，请核对后再导入',
    );
    commands.importInventory.mockResolvedValueOnce({
      parsed_lines: 1, items_imported: 1, blueprints_imported: 0, me_te_parsed: 0, unmatched: [], unread: [], mode: 'sync',
      snapshot_id: 2, total_quantity: 777, total_volume: 7.77, blueprint_merges: [],
    });
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('确认导入')).click();
    await vi.waitFor(() => expect(el.querySelector('.import-dialog')).toBeNull());
    expect(commands.importInventory).toHaveBeenLastCalledWith('三钛合金\t777', 'sync', 'bbbb');
  });

  // Page A on 晨曦 undoes after page B switched to 宁静: the back end refuses, the page follows the switch and
  // reloads; the refusal stays where the user looks and 晨曦's last result is not left under 宁静's list.
  it('keeps a write refused for a moved server through the reload, and drops the old server\'s result', async () => {
    const list = (quantity) => ({ items: [item(34, '三钛合金', quantity, 4)], item_count: 1, compressed_count: 0, total_value: quantity * 4, total_volume: 1 });
    commands.getItemInventory.mockResolvedValue(list(100));
    commands.getInventoryImportState.mockResolvedValue({ can_undo: true, last_import: null });
    commands.previewInventoryImport.mockResolvedValue({
      parsed_lines: 1, items: [{ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 100, unit_volume: 0.01, total_volume: 1, is_compressed: false }],
      blueprints: [], unmatched: [], unread: [], total_quantity: 100, total_volume: 1, existing_items: 0, existing_blueprints: 0,
      blueprint_merges: [], stock_fingerprint: 'aaaa',
    });
    commands.importInventory.mockResolvedValue({
      parsed_lines: 1, items_imported: 1, blueprints_imported: 0, me_te_parsed: 0, unmatched: [], unread: [], mode: 'sync',
      snapshot_id: 1, total_quantity: 100, total_volume: 1, blueprint_merges: [],
    });
    commands.getCurrentServer.mockResolvedValue({ id: 'serenity', label: '晨曦' });
    ({ app, el } = mountWithPinia(WarehouseView, { id: 'serenity', label: '晨曦' }));
    await vi.waitFor(() => expect(el.querySelectorAll('table.rows tbody tr').length).toBe(1));
    el.querySelector('[data-test="open-import"]').click();
    await nextTick();
    const area = el.querySelector('[data-test="paste"]');
    area.value = '三钛合金\t100';
    area.dispatchEvent(new Event('input'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('解析预览')).click();
    await vi.waitFor(() => expect(el.querySelector('.import-dialog').textContent).toContain('当前库中已有 0 项物品'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.includes('确认导入')).click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]')?.textContent).toContain('总数量 100'));

    const refusal = '服务器已在其他页面或窗口切换为「宁静」：本页按「晨曦」发出的操作没有执行';
    const server = useServerStore();
    // As the bridge does: the page follows the switch after the refused call has rejected.
    commands.getCurrentServer.mockResolvedValue({ id: 'tranquility', label: '宁静' });
    commands.undoInventoryImport.mockImplementation(async () => {
      setTimeout(() => server.takeServer({ id: 'tranquility', label: '宁静' }), 0);
      throw refusal;
    });
    commands.getItemInventory.mockResolvedValue(list(200));
    const asks = answerAsks(true);
    const loads = commands.getItemInventory.mock.calls.length;
    el.querySelector('[data-test="undo"]').click();
    await vi.waitFor(() => expect(commands.getItemInventory.mock.calls.length).toBeGreaterThan(loads));
    await vi.waitFor(() => expect(el.querySelector('table.rows tbody tr').textContent).toContain('200'));
    expect(el.querySelector('[data-test="refused"]').textContent).toBe(`⚠ ${refusal}`);
    expect(el.querySelector('[data-test="info"]')).toBeNull();
    expect(el.textContent).not.toContain('总数量 100');
    expect(el.querySelector('[data-test="head-line"]').textContent).toContain('服务器 宁静');
    asks.stop();

    // The user's next action answers it; so would the next switch.
    server.takeServer({ id: 'serenity', label: '晨曦' });
    await vi.waitFor(() => expect(el.querySelector('[data-test="refused"]')).toBeNull());
    vi.unstubAllGlobals();
    commands.getCurrentServer.mockResolvedValue({ id: 'tranquility' });
    commands.getInventoryImportState.mockResolvedValue(null);
  });
});
