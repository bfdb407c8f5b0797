import { describe, expect, it } from 'vitest';
import {
  allPlanetsText,
  batchTimeLeft,
  colonyLimit,
  feedCopyConfirm,
  feedListText,
  feedListTotal,
  firstFeedText,
  groupProductsByTier,
  maxRunsConfirm,
  newPlanetRecord,
  planetRecordError,
  listedTypeLabel,
  readLocalInput,
  toLocalInput,
  topUpConfirm,
  topUpPlan,
  topUpText,
} from './charactersLogic.js';

const HOUR = 3_600_000;
const T = 1_700_000_000; // seconds

const planet = {
  name: '甲 - 行星1',
  runs: 4,
  batch_hours: 20,
  updated_at: T,
  product_name: 'Broadcast Node',
  product_name_cn: '广播节点',
  p1_feeds: [
    { type_id: 2393, name: 'Bacteria', name_cn: '细菌', quantity_per_run: 40, stock: 50 },
    { type_id: 99001, name: 'Biofuels', name_cn: '', quantity_per_run: 2.5, stock: 0 },
  ],
};

describe('top-up plan', () => {
  it('counts whole runs used by the planned time and never more than the planet runs', () => {
    const cases = [
      { at: T * 1000 + 10 * HOUR, used: 2 },
      { at: T * 1000 + 9.9 * HOUR, used: 1 },
      { at: T * 1000 + 19 * HOUR, used: 3 },
      { at: T * 1000 + 20 * HOUR, used: 4 },
      { at: T * 1000 + 90 * HOUR, used: 4 },
      { at: T * 1000 - 5 * HOUR, used: 0 },
    ];
    for (const c of cases) expect(topUpPlan(planet, c.at).usedRuns, String(c.at - T * 1000)).toBe(c.used);
  });

  it('tops up the used runs of each feed and shows the shortage against stock', () => {
    const plan = topUpPlan(planet, T * 1000 + 10 * HOUR);
    expect(plan.perRunHours).toBe(5);
    expect(plan.elapsedS).toBe(36000);
    expect(plan.lines).toEqual([
      { type_id: 2393, name: '细菌', perRun: 40, toTopUp: 80, stock: 50, shortage: 30 },
      { type_id: 99001, name: 'Biofuels', perRun: 3, toTopUp: 5, stock: 0, shortage: 5 },
    ]);
    expect(plan.total).toBe(85);
    expect(topUpText(plan, 'cn')).toBe('细菌 80\nBiofuels 5');
    expect(topUpText(plan, 'id')).toBe('2393 80\n99001 5');
    expect(topUpConfirm(planet.name, plan)).toBe('已复制「甲 - 行星1」本次补料：2 流程 · 2 项');
  });

  it('uses nothing without a fill time or batch length', () => {
    expect(topUpPlan({ ...planet, updated_at: 0 }, T * 1000 + 50 * HOUR).usedRuns).toBe(0);
    expect(topUpPlan({ ...planet, batch_hours: 0 }, T * 1000 + 50 * HOUR).usedRuns).toBe(0);
    expect(topUpPlan({ ...planet, runs: 0 }, T * 1000 + 50 * HOUR).usedRuns).toBe(0);
  });

  it('reads the planned time field, an unreadable value counting as now', () => {
    const ms = new Date(2026, 11, 14, 9, 5).getTime();
    expect(toLocalInput(ms)).toBe('2026-12-14T09:05');
    expect(readLocalInput('2026-12-14T09:05', 1)).toBe(ms);
    expect(readLocalInput('', 42)).toBe(42);
    expect(readLocalInput('not a date', 42)).toBe(42);
  });
});

describe('copy texts', () => {
  it('writes one planet per round or per batch, by name or type id', () => {
    expect(feedListText(planet, 'per_round', 'cn')).toBe('细菌 160\nBiofuels 10');
    expect(feedListText(planet, 'per_batch', 'cn')).toBe('细菌 40\nBiofuels 3');
    expect(feedListText(planet, 'per_round', 'id')).toBe('2393 160\n99001 10');
    expect(feedListTotal(planet, 'per_round')).toBe(170);
    expect(feedCopyConfirm(planet, 'per_round', 'cn')).toBe('已复制「甲 - 行星1」填料清单：2 项 · 本轮（4 流程） · 中文格式');
    expect(feedCopyConfirm(planet, 'per_batch', 'id')).toBe('已复制「甲 - 行星1」填料清单：2 项 · 单批 · typeID 格式');
  });

  it('writes every planet of the character separated by an empty line', () => {
    const other = { name: '甲 - 行星2', runs: 1, product_name: 'Coolant', product_name_cn: '', p1_feeds: [{ type_id: 1, name: 'Water', quantity_per_run: 1.2 }] };
    expect(allPlanetsText([planet, other])).toBe(
      '【甲 - 行星1】广播节点 ×4 流程\n细菌 160\nBiofuels 10\n\n【甲 - 行星2】Coolant ×1 流程\nWater 2',
    );
  });

  it('shows the first feed of a planet with a mark when there are more', () => {
    expect(firstFeedText(planet)).toBe('160…');
    expect(firstFeedText({ ...planet, p1_feeds: planet.p1_feeds.slice(0, 1) })).toBe('160');
    expect(firstFeedText({ ...planet, p1_feeds: [] })).toBe('—');
  });
});

describe('planets and characters', () => {
  const products = [
    { type_id: 2393, name: 'Bacteria', name_cn: '细菌', tier: 'P1' },
    { type_id: 2867, name: 'Broadcast Node', name_cn: '', tier: 'P4' },
    { type_id: 9832, name: 'Coolant', name_cn: '冷却剂', tier: 'P2' },
  ];

  it('starts a new planet on the first P4 product with the default capacities', () => {
    const p = newPlanetRecord({ characterId: 7, characterName: '甲', planetCount: 2, products });
    expect(p).toMatchObject({ id: 0, character_id: 7, name: '甲 - 行星3', planet_type: 'Barren', product_p4: 2867, runs: 1 });
    expect(p).toMatchObject({ customs_tax_rate: 0.04, tax_mode: 'custom', storage_capacity: 42000, launchpad_capacity: 40000, updated_at: 0 });
    expect(newPlanetRecord({ characterId: 7, characterName: '', planetCount: 0, products: products.slice(0, 1) })).toMatchObject({
      name: '新 - 行星1',
      product_p4: 2393,
    });
    expect(newPlanetRecord({ characterId: 7, characterName: null, planetCount: 0, products: [] }).product_p4).toBeNull();
  });

  it('groups products by tier and leaves empty tiers out', () => {
    expect(groupProductsByTier(products)).toEqual([
      { tier: 'P1', items: [{ value: 2393, label: '细菌 · P1' }] },
      { tier: 'P2', items: [{ value: 9832, label: '冷却剂 · P2' }] },
      { tier: 'P4', items: [{ value: 2867, label: 'Broadcast Node · P4' }] },
    ]);
  });

  it('finds a planet type label whatever its case', () => {
    const types = [{ value: 'Barren', label: '贫瘠' }];
    expect(listedTypeLabel(types, 'BARREN')).toBe('贫瘠');
    expect(listedTypeLabel(types, 'Lava')).toBe('Lava');
    expect(listedTypeLabel(types, '')).toBe('—');
  });

  it('limits colonies to one plus the clamped planetology level', () => {
    expect([-1, 0, 3, 5, 9].map(colonyLimit)).toEqual([1, 1, 4, 6, 6]);
  });

  it('writes the capacity confirmation with the feed volume to two decimals', () => {
    expect(maxRunsConfirm({ max_runs: 133, effective_capacity: 40000, feed_volume: 300 })).toBe(
      '已填入容量上限：133 流程（floor(容量 40,000 ÷ 单流程 300.00)）',
    );
  });
});

describe('time left of a batch', () => {
  it('has no time without a fill time', () => {
    expect(batchTimeLeft({ updated_at: 0, batch_hours: 5 }, Date.now())).toEqual({ text: null, cls: 'muted', tip: '尚无填料时间' });
    expect(batchTimeLeft({ updated_at: T, batch_hours: 0 }, Date.now()).text).toBeNull();
  });

  it('colours the time left by what remains', () => {
    const p = { updated_at: T, batch_hours: 20 };
    const start = T * 1000;
    expect(batchTimeLeft(p, start + 10 * HOUR)).toMatchObject({ text: '10时', cls: 'ok' });
    expect(batchTimeLeft(p, start + 15 * HOUR)).toMatchObject({ text: '5时', cls: 'warn' });
    expect(batchTimeLeft(p, start + 20 * HOUR)).toMatchObject({ text: '已耗尽', cls: 'bad' });
    expect(batchTimeLeft(p, start).tip).toMatch(/^上次填料 .+ · 本批 20时 · 预计 .+ 耗尽$/);
  });
});

describe('planet editor refusals', () => {
  const record = (extra) => ({ runs: 10, launchpad_capacity: 40000, storage_capacity: 42000, customs_tax_rate: 0.04, ...extra });
  const cases = [
    { extra: {}, error: null },
    { extra: { runs: 0 }, error: null },
    { extra: { launchpad_capacity: 0 }, error: null },
    { extra: { runs: -1 }, error: '流程数不能为负数' },
    { extra: { runs: 2.5 }, error: '流程数必须是整数' },
    { extra: { runs: '' }, error: '请填写流程数（0 表示暂停生产）' },
    { extra: { launchpad_capacity: -5 }, error: '发射台容量不能为负数' },
    { extra: { storage_capacity: -1 }, error: '本地仓储容量不能为负数' },
    { extra: { customs_tax_rate: -0.01 }, error: '海关税率不能为负数' },
  ];
  for (const c of cases) {
    it(JSON.stringify(c.extra), () => expect(planetRecordError(record(c.extra))).toBe(c.error));
  }
});
