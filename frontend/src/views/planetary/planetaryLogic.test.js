import { describe, expect, it, vi } from 'vitest';
import { balanceView, groupFeedText, groupPlanets, planetFeedText, priceCoverage, stockNote, totalVolumeText } from './overviewLogic.js';
import { recipeCells } from './recipesLogic.js';
import { alertText, daysText, keepListed, roundsText, stockValue, weakestRow, writeStocks } from './warehouseLogic.js';

const planet = (over) => ({
  planet_id: 1, name: 'A - 行星1', character_id: 7, character_name: 'A', product_name: 'Broadcast Node', product_name_cn: '广播节点',
  runs: 3, feed_volume: 10, output_qty: 2, gross_profit: 100,
  p1_feeds: [{ type_id: 2393, name: 'Bacteria', name_cn: '细菌', quantity_per_run: 2.5 }, { type_id: 2396, name: 'Biofuels', name_cn: '', quantity_per_run: 4 }],
  ...over,
});

describe('overview rules', () => {
  it('names the count and the first two short materials, with … only past two', () => {
    expect(stockNote({ p1_need_kinds: 5, short_materials: ['甲', '乙', '丙'] })).toEqual({ text: '缺 3 种（甲、乙…）', tip: '甲、乙、丙' });
    expect(stockNote({ p1_need_kinds: 5, short_materials: ['甲', '乙'] }).text).toBe('缺 2 种（甲、乙）');
    expect(stockNote({ p1_need_kinds: 4, short_materials: [] }).text).toBe('4 种 P1 全部充足');
    expect(stockNote({ p1_need_kinds: 0, short_materials: [] }).text).toBe('');
  });

  it('colours the price coverage by how many P1 are priced', () => {
    const cases = [
      [{ p1_price_total: 0, p1_price_priced: 0 }, 'muted'], [{ p1_price_total: 3, p1_price_priced: 0 }, 'bad'],
      [{ p1_price_total: 3, p1_price_priced: 2, p1_price_missing: ['丙'] }, 'warn'], [{ p1_price_total: 3, p1_price_priced: 3 }, 'ok'],
    ];
    for (const [d, cls] of cases) expect(priceCoverage(d).cls, JSON.stringify(d)).toBe(cls);
    expect(priceCoverage({ p1_price_total: 3, p1_price_priced: 2, p1_price_missing: ['丙', '丁'] }).tip).toBe('丙、丁');
    expect(priceCoverage({ p1_price_total: 3, p1_price_priced: 3, p1_price_missing: [] }).tip).toBe('全部 P1 均已取到价格');
  });

  it('groups planets by character in their order of arrival with the sums of the title', () => {
    const g = groupPlanets([planet({ planet_id: 1 }), planet({ planet_id: 2, character_id: 9, character_name: 'B' }), planet({ planet_id: 3, gross_profit: -30 })]);
    expect(g.map((x) => [x.name, x.planets.map((p) => p.planet_id), x.output, x.profit])).toEqual([['A', [1, 3], 4, 70], ['B', [2], 2, 100]]);
    expect(totalVolumeText([planet(), planet({ runs: 1 })])).toBe('40.00');
    expect(totalVolumeText([])).toBe('—');
  });

  it('writes the copy texts of a planet and of a group', () => {
    expect(planetFeedText(planet())).toBe('细菌 8\nBiofuels 12');
    const group = groupPlanets([planet(), planet({ planet_id: 2, name: 'A - 行星2', product_name_cn: '', runs: 1, p1_feeds: [] })])[0];
    expect(groupFeedText(group)).toBe('【A - 行星1】广播节点 ×3 流程\n细菌 8\nBiofuels 12\n\n【A - 行星2】Broadcast Node ×1 流程\n');
  });
});

describe('stock-out guard rules', () => {
  it('saves −5, empty and unreadable values as 0 and drops fractions', () => {
    for (const [v, q] of [[-5, 0], ['', 0], [null, 0], ['abc', 0], [12.9, 12], ['40', 40], [0, 0]]) expect(stockValue(v), String(v)).toBe(q);
  });

  it('finds the first row with the fewest rounds, and 0 without rows', () => {
    const rows = [{ type_id: 1, rounds_supported: 5 }, { type_id: 2, rounds_supported: 0.5 }, { type_id: 3, rounds_supported: 0.5 }];
    expect(weakestRow(rows)).toEqual({ rounds: 0.5, row: rows[1] });
    expect(weakestRow([])).toEqual({ rounds: 0, row: null });
  });

  it('writes rounds and days with their caps', () => {
    for (const [v, t] of [[null, '∞'], [1000, '>1,000'], [999.94, '999.9'], [0, '0.0']]) expect(roundsText(v), String(v)).toBe(t);
    for (const [v, t] of [[undefined, '∞'], [100, '>100 天'], [2.25, '2.3 天']]) expect(daysText(v), String(v)).toBe(t);
  });

  it('keeps only selected type ids that are still listed', () => {
    expect([...keepListed(new Set([1, 2, 3]), [{ type_id: 3 }, { type_id: 1 }, { type_id: 9 }])]).toEqual([1, 3]);
  });

  it('writes one type after another and stops at the first failure, counting what went through', async () => {
    const calls = [];
    const set = vi.fn(async (id, q, mode) => {
      calls.push([id, q, mode]);
      if (id === 3) throw '库存写入失败';
    });
    expect(await writeStocks([1, 2, 3, 4], -5, set)).toEqual({ written: 2, error: '库存写入失败' });
    expect(calls).toEqual([[1, 0, 'replace'], [2, 0, 'replace'], [3, 0, 'replace']]);
    expect(await writeStocks([5], '7', set)).toEqual({ written: 1, error: null });
  });
});

describe('recipe cells', () => {
  const row = (extra) => ({
    input_cost: 1000, output_value: 1900, profit: 900, margin: 0.9, profit_per_hour: 1800, missing_prices: [],
    inputs: [{ name_cn: '微生物', missing_price: false }], outputs: [{ name_cn: '细菌', missing_price: false }], ...extra,
  });
  const cases = [
    { name: 'priced', r: row(), want: { cost: '1,000.00', value: '1,900.00', profit: '+900.00', margin: '90.00%', perHour: '+1,800.00', missingNote: '' } },
    {
      name: 'input without a price',
      r: row({ input_cost: null, profit: null, margin: null, profit_per_hour: null, missing_prices: ['微生物'], inputs: [{ name_cn: '微生物', missing_price: true }] }),
      want: { cost: '—', value: '1,900.00', profit: '—', profitClass: 'muted', margin: '—', perHour: '—', missingNote: '无价格：微生物' },
    },
    {
      // an answer that still counts the missing input as 0: the rows' flags are enough to refuse it
      name: 'old answer with a zero cost',
      r: { input_cost: 0, output_value: 9595, profit: 9595, margin: 0, profit_per_hour: 19190, inputs: [{ name_cn: '微生物', missing_price: true }], outputs: [{ name_cn: '细菌', missing_price: false }] },
      want: { cost: '—', value: '9,595.00', profit: '—', margin: '—', perHour: '—', missingNote: '无价格：微生物' },
    },
    {
      name: 'both sides without a price',
      r: row({ input_cost: null, output_value: null, profit: null, margin: null, profit_per_hour: null, missing_prices: ['微生物', '细菌'] }),
      want: { cost: '—', value: '—', profit: '—', missingNote: '无价格：微生物、细菌' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(recipeCells(c.r)).toMatchObject(c.want));
  }
});

describe('balance card', () => {
  const cases = [
    { level: 'no_output', label: '无产出', verdict: false },
    { level: 'no_data', label: '无数据', verdict: false },
    { level: 'insufficient_data', label: '数据不足', verdict: false },
    { level: 'balanced', label: '均衡', verdict: true },
  ];
  for (const c of cases) {
    it(`${c.level} ${c.verdict ? 'shows' : 'gives no'} verdict`, () => {
      const v = balanceView({ planets: [{}], balance: { level: c.level, level_label: c.label, advice: 'x' } });
      expect(v.detail).toBe(c.verdict);
      expect(v.cv === '—').toBe(!c.verdict);
      expect(v.label).toBe(c.label);
    });
  }
});

describe('notices', () => {
  it('shows each notice with its own one mark, and marks a bare one as a warning', () => {
    const cases = [
      ['ℹ 尚未配置行星投料 —— 请先到「各号详情」填写', 'ℹ 尚未配置行星投料 —— 请先到「各号详情」填写'],
      ['⛔ 2 种 P1 材料库存不足 1 轮，将立即断料', '⛔ 2 种 P1 材料库存不足 1 轮，将立即断料'],
      ['⚠ 3 种 P1 材料仅够 1~3 轮', '⚠ 3 种 P1 材料仅够 1~3 轮'],
      ['🛒 补齐一轮缺口预计需 1.20 亿 ISK', '🛒 补齐一轮缺口预计需 1.20 亿 ISK'],
      ['市场价格获取失败', '⚠ 市场价格获取失败'],
    ];
    for (const [text, shown] of cases) expect(alertText(text)).toBe(shown);
    expect(alertText('ℹ 尚未配置行星投料')).not.toMatch(/⚠/);
  });
});
