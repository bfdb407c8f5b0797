import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  parsePaste: vi.fn(),
  appraise: vi.fn(),
  sdeSearchTypes: vi.fn(),
  getCurrentServer: vi.fn(async () => ({ id: 'tranquility' })),
  cacheStats: vi.fn(async () => ({})),
  cancelJob: vi.fn(async () => true),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import AppraisalView from './AppraisalView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';

const pasted = (extra) => ({ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 10, unit_volume: 0.01, reported_volume: 0, matched: true, raw_line: 'Tritanium', is_blueprint: false, ...extra });
const result = { items: [], reprocessable_count: 0, excluded_count: 1, location_note: '吉他', refinery_yield: 0.5 };

let app;
let el;
async function mountView() {
  ({ app, el } = mountWithPinia(AppraisalView, { id: 'tranquility', label: '宁静', market_available: true, default_location: '吉他', status_note: '正常' }));
  await nextTick();
}
const button = (text) => [...el.querySelectorAll('button')].find((b) => b.textContent.includes(text));
async function paste(text) {
  button('粘贴游戏数据').click();
  await nextTick();
  const area = el.querySelector('[data-test="paste"]');
  area.value = text;
  area.dispatchEvent(new Event('input'));
  button('解析并添加').click();
}

beforeEach(() => {
  for (const f of Object.values(commands)) f.mockClear();
  commands.appraise.mockResolvedValue(result);
});
afterEach(() => {
  vi.useRealTimers();
  app?.unmount();
  el?.remove();
});

describe('AppraisalView', () => {
  it('runs no appraisal when no pasted line matched', async () => {
    await mountView();
    commands.parsePaste.mockResolvedValue([pasted({ matched: false, type_id: 0, raw_line: 'x' }), pasted({ matched: false, type_id: 0, raw_line: 'y' })]);
    await paste('x\t1\ny\t2');
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]')?.textContent).toBe('✓ 解析成功：共 2 行，已添加 0 项'));
    expect(el.querySelector('[data-test="unread"] .head').textContent).toContain('2 行未识别');
    expect(commands.appraise).not.toHaveBeenCalled();
  });

  it('keeps the unread lines beside the quote once the appraisal is done', async () => {
    await mountView();
    commands.parsePaste.mockResolvedValue([
      pasted({ quantity: 1200, raw_line: 'Megacyte' }),
      pasted({ matched: false, type_id: 0, quantity: 0, name: '1000 Tritanium', raw_line: '1000 Tritanium', line: 2 }),
      pasted({ matched: false, type_id: 0, quantity: 0, name: '3 x Rifter', raw_line: '3 x Rifter', line: 4 }),
    ]);
    await paste('Megacyte 1,200\n1000 Tritanium\n\n3 x Rifter');
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]').textContent).toContain('报价已更新'));
    const note = el.querySelector('[data-test="unread"]');
    expect(note.querySelector('.head').textContent).toContain('2 行未识别');
    expect([...note.querySelectorAll('li')].map((c) => c.textContent)).toEqual(['第 2 行1000 Tritanium', '第 4 行3 x Rifter']);
  });

  it('shows a small charge with the decimals its volume needs', async () => {
    await mountView();
    commands.parsePaste.mockResolvedValue([
      pasted({ type_id: 185, name: 'EMP S', name_cn: '电磁脉冲弹 S', quantity: 1, unit_volume: 0.0025, raw_line: 'EMP S' }),
      pasted({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity: 2, unit_volume: 2500, raw_line: 'Rifter' }),
    ]);
    await paste('EMP S\t1\nRifter\t2');
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="list-rows"] tbody tr').length).toBe(2));
    const volumes = [...el.querySelectorAll('[data-test="list-rows"] tbody tr')].map((r) => [r.cells[0].textContent.trim(), r.cells[2].textContent.trim()]);
    expect(volumes).toEqual([['电磁脉冲弹 S', '0.0025'], ['裂谷级', '5,000.00']]);
    expect(el.querySelector('.list footer').textContent).toContain('预估未化体积 5,000.00 m³');
  });

  // An assembled Drake (252,000 m³) and two packaged ones (30,000 m³): 幼龙级 x3 282,000.00 in either order,
  // and the appraisal is asked for that volume.
  it.each([
    ['assembled first', [[1, 252000], [2, 30000]]],
    ['packaged first', [[2, 30000], [1, 252000]]],
  ])('lists one type pasted on several lines with the volume of all its lines: %s', async (_, lines) => {
    await mountView();
    commands.parsePaste.mockResolvedValue(lines.map(([quantity, reported]) =>
      pasted({ type_id: 24698, name: 'Drake', name_cn: '幼龙级', quantity, unit_volume: 15000, reported_volume: reported, raw_line: 'Drake' })));
    await paste(lines.map(([q, v]) => `Drake\t${q}\t${v} m3`).join('\n'));
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="list-rows"] tbody tr').length).toBe(1));
    const cells = [...el.querySelector('[data-test="list-rows"] tbody tr').cells].map((c) => c.textContent.trim());
    expect(cells.slice(0, 3)).toEqual(['幼龙级 集装箱?', 'x3', '282,000.00']);
    expect(el.querySelector('.list footer').textContent).toContain('预估未化体积 282,000.00 m³');
    await vi.waitFor(() => expect(commands.appraise).toHaveBeenCalledWith([{ type_id: 24698, quantity: 3, volume: 282000 }], 10000002, 0.5, expect.any(String)));
  });

  it('merges a paste and appraises it at once', async () => {
    await mountView();
    commands.parsePaste.mockResolvedValue([pasted({ quantity: 10 }), pasted({ quantity: 5 })]);
    await paste('Tritanium\t10\nTritanium\t5');
    await vi.waitFor(() => expect(commands.appraise).toHaveBeenCalledWith([{ type_id: 34, quantity: 15, volume: expect.closeTo(0.15, 10) }], 10000002, 0.5, expect.any(String)));
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]').textContent).toBe('✓ 报价已更新：0 项可精炼，1 项不可精炼（已从化矿对比中排除）'));
  });

  it('appraises 600 ms after the last search pick', async () => {
    await mountView();
    vi.useFakeTimers();
    commands.sdeSearchTypes.mockResolvedValue([{ type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', volume: 0.01 }]);
    const pickOnce = async () => {
      const input = el.querySelector('.search');
      input.value = 'Pyerite';
      input.dispatchEvent(new Event('input'));
      button('搜索').click();
      await vi.waitFor(() => expect(el.querySelector('.results li')).not.toBeNull());
      el.querySelector('.results li').click();
      await nextTick();
    };
    await pickOnce();
    await vi.advanceTimersByTimeAsync(400);
    await pickOnce();
    await vi.advanceTimersByTimeAsync(599);
    expect(commands.appraise).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(commands.appraise).toHaveBeenCalledTimes(1);
    expect(commands.appraise).toHaveBeenCalledWith([{ type_id: 35, quantity: 2, volume: 0.02 }], 10000002, 0.5, expect.any(String));
  });

  it('shows a row without a price as 无价格 and says the totals leave it out', async () => {
    await mountView();
    const item = (extra) => ({ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', input_quantity: 10, has_recipe: false, materials: [], buy_max: 4, sell_min: 5, buy_volume: 9, sell_volume: 9, price_status: 'ok', ...extra });
    commands.appraise.mockResolvedValue({
      ...result,
      items: [item(), item({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', buy_max: null, sell_min: null, price_status: 'failed' })],
      unpriced_count: 1,
      unpriced_material_count: 0,
    });
    commands.parsePaste.mockResolvedValue([pasted(), pasted({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', raw_line: 'Rifter' })]);
    await paste('Tritanium\t10\nRifter\t1');
    await vi.waitFor(() => expect(el.querySelector('[data-test="unpriced-note"]')?.textContent).toBe('1 项无价格，未计入总额'));
    const rows = [...el.querySelectorAll('[data-test="contract-rows"] tbody tr')];
    const rifter = rows.find((r) => r.textContent.includes('裂谷级'));
    expect(rifter.querySelector('.unpriced').textContent).toBe('无价格');
    expect(rifter.querySelector('.unpriced').title).toBe('市场接口取价失败，本行无价格，未计入总额');
    expect(rifter.textContent).not.toContain('无盘口');  // the market failed: its book is unknown, not empty
    expect(rows.find((r) => r.textContent.includes('三钛合金')).querySelector('.unpriced')).toBeNull();
  });

  // A type with sell orders only: the buy total leaves it out and says so, and no spread is made of it.
  it('counts an item without buy orders out of the buy total and shows no spread', async () => {
    await mountView();
    const item = (extra) => ({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', input_quantity: 2, has_recipe: false, materials: [], buy_max: 401000, sell_min: 480000, buy_volume: 9, sell_volume: 9, price_status: 'ok', ...extra });
    commands.appraise.mockResolvedValue({ ...result, items: [item(), item({ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', input_quantity: 3, buy_max: null, sell_min: 100000 })] });
    commands.parsePaste.mockResolvedValue([pasted({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', raw_line: 'Rifter' }), pasted()]);
    await paste('Rifter\t2\nTritanium\t3');
    await vi.waitFor(() => expect(el.querySelector('[data-test="contract-buy"]')?.textContent).toBe('802,000.00'));
    expect(el.querySelector('[data-test="contract-buy-left"]').textContent).toBe(' · 1 项无收单价，未计入');
    expect(el.querySelector('[data-test="contract-sell"]').textContent).toBe('1,260,000.00');
    expect(el.querySelector('[data-test="contract-sell-left"]')).toBeNull();
    expect(el.querySelector('[data-test="contract-spread"]').textContent).toBe('—');
  });

  it('says at once that the market could not be reached, beside the quote', async () => {
    await mountView();
    const note = '无法连接市场服务（http://127.0.0.1:9），已停止取价：其余 497 种物品未取到新价格（已取得的价格已保存），请稍后再试';
    commands.appraise.mockResolvedValue({ ...result, market_note: note });
    commands.parsePaste.mockResolvedValue([pasted()]);
    await paste('Tritanium\t10');
    await vi.waitFor(() => expect(el.querySelector('.error')?.textContent).toBe(`⚠ ${note}`));
    expect(el.querySelector('[data-test="info"]').textContent).toContain('报价已更新');
  });

  it('claims no quote and no healthy market when every price of a small list failed', async () => {
    await mountView();
    const note = '游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试';
    const unpriced = (type_id, name_cn) => ({ type_id, name: name_cn, name_cn, input_quantity: 10, has_recipe: false, materials: [], input_value: null,
      input_volume: 0.1, buy_max: null, sell_min: null, buy_volume: 0, sell_volume: 0, direct_buy_value: null, direct_sell_value: null, price_source: 'none', price_status: 'failed' });
    commands.appraise.mockResolvedValue({ ...result, items: [unpriced(34, '三钛合金'), unpriced(35, '类晶体胶矿')], excluded_count: 2, unpriced_count: 2, market_note: note });
    commands.parsePaste.mockResolvedValue([pasted(), pasted({ type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', raw_line: 'Pyerite' })]);
    await paste('Tritanium\t10\nPyerite\t10');
    await vi.waitFor(() => expect(el.querySelector('.error')?.textContent).toBe(`⚠ ${note}`));
    expect(el.querySelector('[data-test="info"]')).toBeNull();
    expect(el.querySelector('[data-test="market-state"]').textContent).toBe('本次取价失败，见下方提示');
    expect(el.querySelector('.notice').textContent).not.toContain('正常');
    // Nothing to reprocess and nothing priced: the excluded items read 无价格, never a value of 0.00.
    el.querySelector('[data-test="reprocess-tab"]').click();
    await nextTick();
    expect(el.querySelector('[data-test="excluded-sum"]').textContent.trim()).toBe('已排除 2 项不可精炼 · 无价格');
    expect([...el.querySelectorAll('[data-test="excluded-list"] li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim())).toEqual(['三钛合金 无价格', '类晶体胶矿 无价格']);
    expect(el.querySelector('.warn-block').textContent).not.toMatch(/0\.00/);
  });

  it('keeps prices from the cache while the market fails, saying 缓存 and their age, never 正常 or 已更新', async () => {
    ({ app, el } = mountWithPinia(AppraisalView, { id: 'tranquility', label: '宁静', market_available: true, default_location: '吉他', status_note: 'CCP 官方 ESI，正常' }));
    await nextTick();
    const cacheNote = '1 种物品的价格来自本地缓存（最早 3 分钟前取得），本次未询问市场服务；上次询问时（不到 1 分钟前）游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）';
    const cachedAt = Math.floor(Date.now() / 1000) - 180;
    const priced = { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', input_quantity: 10, has_recipe: false, materials: [], input_value: 50,
      buy_max: 4, sell_min: 5, buy_volume: 9, sell_volume: 9, direct_buy_value: 40, direct_sell_value: 50, price_source: 'esi', price_status: 'ok' };
    commands.appraise.mockResolvedValue({ ...result, items: [priced], cached_count: 1, cached_at: cachedAt, cache_note: cacheNote, market_note: null });
    commands.parsePaste.mockResolvedValue([pasted()]);
    await paste('Tritanium\t10');
    await vi.waitFor(() => expect(el.querySelector('.error')?.textContent).toBe(`⚠ ${cacheNote}`));
    expect(el.querySelector('[data-test="info"]').textContent).toBe('✓ 报价已算出（1 种价格来自缓存，最早 3 分钟前取得）：0 项可精炼，1 项不可精炼（已从化矿对比中排除）');
    expect(el.querySelector('[data-test="market-state"]').textContent).toBe('缓存价格（最早 3 分钟前取得） · 市场服务上次询问失败，见下方提示');
    expect(el.textContent).not.toContain('正常');
    expect(el.textContent).not.toContain('报价已更新');
    // The cached prices stay on the quote.
    expect(el.querySelector('[data-test="contract-rows"] tbody tr').textContent).toContain('50.00');
  });

  it('says which reprocessing rows the totals leave out, and that nothing compares when no input has a price', async () => {
    const output = (type_id, name_cn, total) => ({ type_id, name: name_cn, name_cn, output_quantity: 10, unit_price: total / 10, total_price: total, total_volume: 0.1, price_status: 'ok' });
    const rifter = { type_id: 587, name: 'Rifter', name_cn: '裂谷级', input_quantity: 1, has_recipe: true, input_value: null, input_volume: 2500,
      output_value: 13962.68, price_status: 'none', materials: [output(34, '三钛合金', 8962.68), output(35, '类晶体胶矿', 5000)] };
    const cases = [
      { name: 'every input unpriced', items: [rifter], compared: false, note: '裂谷级 无价格，未计入总额，其 2 行精炼产出也未计入化矿产出' },
      { name: 'one priced input beside it', compared: true, note: '裂谷级 无价格，未计入总额，其 2 行精炼产出也未计入化矿产出',
        items: [rifter, { ...rifter, type_id: 588, name_cn: '伊米卡斯级', input_value: 10000, price_status: 'ok', materials: [output(36, '类银超金属', 2000)] }] },
    ];
    for (const c of cases) {
      await mountView();
      commands.appraise.mockResolvedValue({ ...result, items: c.items, reprocessable_count: c.items.length, unpriced_count: 1, total_output_value: 2000, total_input_value: 10000, gain: -8000 });
      commands.parsePaste.mockResolvedValue([pasted({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', raw_line: 'Rifter' })]);
      await paste('Rifter\t\tFrigate\tShip');
      await vi.waitFor(() => expect(el.querySelector('[data-test="reprocess-tab"]')).not.toBeNull());
      // The contract's totals hold no reprocessing output: its note counts the items only.
      expect(el.querySelector('[data-test="unpriced-note"]').textContent, c.name).toBe('1 项无价格，未计入总额');
      el.querySelector('[data-test="reprocess-tab"]').click();
      await nextTick();
      expect(el.querySelector('[data-test="reprocess-unpriced-note"]').textContent, c.name).toBe(c.note);
      expect(!!el.querySelector('[data-test="nothing-compared"]'), c.name).toBe(!c.compared);
      expect(/[赚亏]/.test(el.querySelector('[data-test="reprocess-sums"]').textContent), c.name).toBe(c.compared);
      const rows = [...el.querySelectorAll('[data-test="detail-rows"] tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()));
      const item = rows.find((r) => r[0] === '裂谷级');
      expect(item.slice(2, 4), c.name).toEqual(['无价格', '无价格']);  // never a total of 0.00
      const outputs = rows.filter((r) => r[0].includes('← 裂谷级'));
      expect(outputs.map((r) => r[3]), c.name).toEqual(['8,962.68未计入', '5,000.00未计入']);
      if (c.compared) expect(rows.find((r) => r[0].includes('类银超金属'))[3]).toBe('2,000.00');
      app.unmount();
      el.remove();
    }
  });

  it('shows the price progress of its appraisal and cancels it', async () => {
    await mountView();
    let reject;
    commands.appraise.mockImplementation(() => new Promise((_, no) => { reject = no; }));
    commands.parsePaste.mockResolvedValue([pasted()]);
    await paste('Tritanium\t10');
    await vi.waitFor(() => expect(commands.appraise).toHaveBeenCalled());
    const jobId = commands.appraise.mock.calls[0][3];
    window.__orvelleEmit('price-progress', { job_id: 'other', fetched: 1, needed: 50, eta_ms: 7000 });
    window.__orvelleEmit('price-progress', { job_id: jobId, fetched: 3, needed: 12, eta_ms: 1350, requests: 3, done: false, cancelled: false });
    await nextTick();
    const bar = el.querySelector('[data-test="price-progress"]');
    expect(bar.textContent).toContain('取价 3 / 12 · 剩余约 2 秒');
    bar.querySelector('[data-test="cancel-prices"]').click();
    await vi.waitFor(() => expect(commands.cancelJob).toHaveBeenCalledWith(jobId));
    reject('已取消取价（已取得的价格已保存）');
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]')?.textContent).toBe('✓ 已取消取价（已取得的价格已保存）'));
    expect(el.querySelector('.error')).toBeNull();
    expect(el.querySelector('[data-test="price-progress"]')).toBeNull();
  });
});
