import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, reactive, ref } from 'vue';

const invoke = vi.fn();
const listeners = new Set();
vi.mock('../../bridge.js', () => ({
  invoke: (...a) => invoke(...a),
  listen: (name, fn) => {
    const entry = { name, fn };
    listeners.add(entry);
    return () => listeners.delete(entry);
  },
}));
const emit = (name, payload) => [...listeners].filter((l) => l.name === name).forEach((l) => l.fn(payload));

import ProjectDetailPanel from './ProjectDetailPanel.vue';
import { detailGroups, materialTypeCount } from './planner.js';
// The bill of one Small Shield Extender II as the back end answers it (53 places in the tree), fields the panel reads.
import sse2 from './smallShieldExtender2.bill.json';

const facility = { buyCommodities: true, facilityTax: 0, costIndex: 0.05 };
const bill = (runs, units) => ({
  total_cost: 0, total_to_buy_cost: 0, total_to_buy_volume: 0,
  nodes: [{ key: 'root', level: 0, type_id: 1, name: 'P', level_label: '成品', quantity: runs * units, stock: 0, to_buy: runs * units, unit_price: 0, total_volume: 0, is_leaf: false }],
});

let app;
let el;
beforeEach(() => {
  invoke.mockReset();
});
afterEach(() => {
  app?.unmount();
  el?.remove();
});

async function mountPanel(project, unitsPerRun, extra = {}) {
  invoke.mockImplementation(async (cmd, args) => (cmd === 'analyze_bom' ? bill(args.runs, unitsPerRun) : { materials: [], warnings: [] }));
  el = document.createElement('div');
  document.body.appendChild(el);
  app = createApp({ render: () => h(ProjectDetailPanel, { project, unitsPerRun, regionId: 10000002, facility, ...extra }) });
  app.mount(el);
  for (let i = 0; i < 5; i += 1) await nextTick();
}

describe('project detail request', () => {
  it('asks the bill for runs of the product, the target divided by the units a run yields, rounded up', async () => {
    const cases = [
      { name: 'Void S 5,000', typeId: 12612, target: 5000, units: 5000, runs: 1 },
      { name: 'Void S 5,001', typeId: 12612, target: 5001, units: 5000, runs: 2 },
      { name: 'R.A.M. 100', typeId: 11478, target: 100, units: 100, runs: 1 },
      { name: 'R.A.M. 250', typeId: 11478, target: 250, units: 100, runs: 3 },
      { name: 'fuel blocks 40', typeId: 4051, target: 40, units: 40, runs: 1 },
      { name: 'fuel blocks 400', typeId: 4051, target: 400, units: 40, runs: 10 },
      { name: 'reaction product 10,000', typeId: 16670, target: 10000, units: 10000, runs: 1 },
      { name: 'Rifter 10', typeId: 587, target: 10, units: 1, runs: 10 },
    ];
    for (const c of cases) {
      await mountPanel({ type_id: c.typeId, target_quantity: c.target, me: 0, te: 0 }, c.units);
      const bom = invoke.mock.calls.find(([cmd]) => cmd === 'analyze_bom')[1];
      const t2 = invoke.mock.calls.find(([cmd]) => cmd === 'analyze_t2')[1];
      expect(bom, c.name).toMatchObject({ typeId: c.typeId, runs: c.runs });
      expect(t2.targetQuantity, c.name).toBe(c.target);
      expect(el.querySelector('[data-test="detail-node"] td:nth-child(2)').textContent, c.name).toBe((c.runs * c.units).toLocaleString('en-US'));
      app.unmount();
      el.remove();
      app = null;
      invoke.mockReset();
    }
  });
});

describe('project detail as a share of the plan', () => {
  it('sends the plan the project belongs to and says how shared intermediates are split', async () => {
    const planned = [
      { type_id: 2048, target_quantity: 10, me: 0, te: 0, prepare: true },
      { type_id: 12612, target_quantity: 5000, me: 0, te: 0, prepare: true },
    ];
    await mountPanel({ type_id: 12612, target_quantity: 5000, me: 0, te: 0 }, 5000, { planProjects: planned, planIndex: 1, reactionTeBonus: 0.25 });
    const bom = invoke.mock.calls.find(([cmd]) => cmd === 'analyze_bom')[1];
    expect(bom).toMatchObject({ typeId: 12612, planProjects: planned, planProject: 1, reactionMeBonus: 0, reactionTeBonus: 0.25 });
    expect(el.querySelector('[data-test="detail-cost-note"]').textContent).toContain('按需求比例分摊');
  });
  it('asks for the product alone without a plan', async () => {
    await mountPanel({ type_id: 12612, target_quantity: 5000, me: 0, te: 0 }, 5000);
    const bom = invoke.mock.calls.find(([cmd]) => cmd === 'analyze_bom')[1];
    expect(bom.planProjects).toBeUndefined();
    expect(el.querySelector('[data-test="detail-cost-note"]').textContent).toContain('先合并整棵材料树的需求');
  });
});

describe('project detail answers', () => {
  it('shows the bill of a product without a profit analysis, and drops the previous bill when the next one fails', async () => {
    const project = reactive({ type_id: 16670, target_quantity: 10000, me: 0, te: 0 });
    let failBill = false;
    invoke.mockImplementation((cmd, args) => {
      if (cmd === 'analyze_t2') return Promise.reject(new Error('「碳化晶体」没有可直接制造的蓝图'));
      if (failBill) return Promise.reject(new Error('读取失败'));
      return Promise.resolve(bill(args.runs, 10000));
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project, unitsPerRun: 10000, regionId: 10000002, facility }) });
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-node"]')).not.toBeNull());
    expect(el.querySelector('[data-test="detail-node"] td:nth-child(2)').textContent).toBe('10,000');
    expect(el.querySelector('.error')).toBeNull();
    failBill = true;
    project.type_id = 4051;
    await vi.waitFor(() => expect(el.querySelector('.error')?.textContent).toBe('⚠ Error: 读取失败'));
    expect(el.querySelector('[data-test="detail-node"]')).toBeNull();
  });
});

describe('project detail prices', () => {
  it('shows the price progress of the bill, and a cancel stops both jobs and reads as no failure', async () => {
    const pending = {};
    invoke.mockImplementation((cmd, args) => {
      if (cmd === 'cancel_job') return Promise.resolve(null);
      return new Promise((resolve, reject) => { pending[cmd] = { args, resolve, reject }; });
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project: { type_id: 587, target_quantity: 10, me: 0, te: 0 }, unitsPerRun: 1, regionId: 10000002, facility }) });
    app.mount(el);
    await vi.waitFor(() => expect(pending.analyze_bom && pending.analyze_t2).toBeTruthy());
    const billJob = pending.analyze_bom.args.jobId;
    const profitJob = pending.analyze_t2.args.jobId;
    expect(billJob).toBeTruthy();
    expect(profitJob).toBeTruthy();
    expect(profitJob).not.toBe(billJob);

    emit('price-progress', { job_id: billJob, fetched: 3, needed: 12, eta_ms: 1350 });
    await vi.waitFor(() => expect(el.querySelector('[data-test="price-progress"]')?.textContent).toContain('取价 3 / 12'));
    el.querySelector('[data-test="cancel-prices"]').click();
    await vi.waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === 'cancel_job').map(([, a]) => a.jobId).sort()).toEqual([billJob, profitJob].sort()));

    const cancelled = new Error('已取消取价（已取得的价格已保存）');
    pending.analyze_bom.reject(cancelled);
    pending.analyze_t2.reject(cancelled);
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-info"]')?.textContent).toContain('已取消取价'));
    expect(el.querySelector('.error')).toBeNull();
    expect(el.querySelector('[data-test="price-progress"]')).toBeNull();
  });
});

describe('project detail as the plan schedules it', () => {
  // Small Shield Extender I × 10 on ten lines: one unpriced mineral of two; the profit analysis counts ten jobs.
  const answer = (cmd) => {
    if (cmd === 'analyze_bom') {
      return {
        total_cost: 1260, total_to_buy_cost: 1260, total_to_buy_volume: 96.1,
        nodes: [
          { key: 'root', level: 0, type_id: 377, name: 'SSE I', level_label: '成品', quantity: 10, stock: 0, to_buy: 10, unit_price: 300, total_volume: 0, is_leaf: false },
          { key: 'root/34-1', level: 1, type_id: 34, name: 'Tritanium', name_cn: '三钛合金', level_label: '基础材料', quantity: 8980, stock: 0, to_buy: 8980, unit_price: null, total_price: null, missing_price: true, total_volume: 89.8, is_leaf: true },
          { key: 'root/35-1', level: 1, type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', level_label: '基础材料', quantity: 630, stock: 0, to_buy: 630, unit_price: 2, total_volume: 6.3, is_leaf: true },
        ],
        purchase: [
          { type_id: 34, to_buy: 8980, missing_price: true, unit_price: null, total_price: null },
          { type_id: 35, to_buy: 630, missing_price: false, unit_price: 2 },
        ],
      };
    }
    return {
      runs: 10, lines: 10, actual_time: 900, material_cost: 1260, unpriced_materials: 1, job_cost: 0, job_cost_known: true, other_cost: 0, total_cost: 1260, product_sell_min: 300, revenue: 2700, profit: null, margin: null, profit_per_hour: null, warnings: [],
      materials: [
        { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', base_quantity: 9160, adjusted_quantity: 8980, unit_price: null, total_price: null, missing_price: true, total_volume: 89.8 },
        { type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', base_quantity: 640, adjusted_quantity: 630, unit_price: 2, total_price: 1260, missing_price: false, total_volume: 6.3 },
      ],
    };
  };

  it('asks for the share under the plan\'s lines and the product\'s lines, and names what the totals leave out', async () => {
    invoke.mockImplementation(async (cmd) => answer(cmd));
    const planned = [{ type_id: 377, target_quantity: 10, me: 2, te: 0, prepare: true }];
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project: planned[0], unitsPerRun: 1, regionId: 10000002, facility, planProjects: planned, planIndex: 0, planLines: { lines: {}, maxLines: 11 }, productLines: 10 }) });
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-node"]')).not.toBeNull());
    expect(invoke.mock.calls.find(([cmd]) => cmd === 'analyze_bom')[1]).toMatchObject({ planProject: 0, planLines: {}, planMaxLines: 11 });
    expect(invoke.mock.calls.find(([cmd]) => cmd === 'analyze_t2')[1]).toMatchObject({ lines: 10, targetQuantity: 10 });
    const cells = [...el.querySelectorAll('[data-test="detail-node"]')].map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim()));
    expect(cells.find((c) => c[0].startsWith('三钛合金'))).toEqual(['三钛合金', '8,980', '0', '8,980', '无价格', '89.80']);
    expect(el.querySelector('[data-test="detail-to-buy-note"]').textContent).toBe('1 项无价格，未计入总额');
    expect(el.textContent).not.toContain('缺价');
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '利润').click();
    await nextTick();
    expect(el.querySelector('[data-test="detail-time"]').textContent).toBe('15分');
    expect(el.querySelector('[data-test="detail-lines"]').textContent).toBe('10 条线并行 · 每线 1 流程');
    expect(el.textContent).toContain('无价格');
    expect(el.textContent).toContain('1 项无价格，未计入总额');
    expect(el.textContent).not.toContain('缺价');
  });

  it('claims no revenue or profit for a product the market has no price for', async () => {
    const everyMaterialPriced = answer('analyze_t2').materials.map((m) => ({ ...m, unit_price: 2, total_price: 2 * m.adjusted_quantity, missing_price: false }));
    // As the analysis answers: no product price, no revenue; a material unpriced, no profit.
    const profit = (sell, materials) => {
      const base = { ...answer('analyze_t2'), ...(materials ? { materials, unpriced_materials: 0 } : {}) };
      const revenue = sell ? 2700 : null;
      const whole = revenue !== null && base.unpriced_materials === 0;
      return { ...base, product_sell_min: sell || null, revenue, profit: whole ? 1440 : null, margin: whole ? 1.14 : null, profit_per_hour: whole ? 5760 : null };
    };
    const cards = async (sell, materials) => {
      invoke.mockImplementation(async (cmd) => (cmd === 'analyze_t2' ? profit(sell, materials) : answer(cmd)));
      el = document.createElement('div');
      document.body.appendChild(el);
      app = createApp({ render: () => h(ProjectDetailPanel, { project: { type_id: 377, target_quantity: 10, me: 2, te: 0, prepare: true }, unitsPerRun: 1, regionId: 10000002, facility }) });
      app.mount(el);
      await vi.waitFor(() => expect(el.querySelector('[data-test="detail-node"]')).not.toBeNull());
      [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '利润').click();
      await nextTick();
      const read = ['detail-revenue', 'detail-profit', 'detail-profit-hour'].map((t) => el.querySelector(`[data-test="${t}"]`).textContent);
      const text = el.textContent;
      app.unmount();
      el.remove();
      app = null;
      return { read, text };
    };
    const unpriced = await cards(null);
    expect(unpriced.read).toEqual(['无价格', '—', '—']);
    expect(unpriced.text).toContain('成品无价格，利润未知');
    // The product priced but a material not: the cost leaves it out, so the profit is unknown too.
    const partly = await cards(300);
    expect(partly.read[0]).not.toBe('无价格');
    expect(partly.read.slice(1)).toEqual(['—', '—']);
    expect(partly.text).toContain('1 项材料无价格，利润未知');
    const priced = await cards(300, everyMaterialPriced);
    expect(priced.read[0]).not.toBe('无价格');
    expect(priced.read[1]).toContain('/');
    // Each margin names its basis: this one is taken on the total cost.
    expect(priced.text).toContain('利润 / 利润率（占成本）');
  });
});

describe('project detail with prices missing', () => {
  // A bill and an analysis as the back end answers them with the market down: every unknown is null.
  const leaf = (type, name, qty, price) => ({ key: `root/${type}-1`, level: 1, type_id: type, name, level_label: '基础材料', quantity: qty, stock: 0, to_buy: qty, unit_price: price, total_price: price === null ? null : price * qty, missing_price: price === null, total_volume: qty / 100, is_leaf: true });
  const answers = (prices) => {
    const leaves = [leaf(34, 'Tritanium', 32000, prices[0]), leaf(35, 'Pyerite', 6000, prices[1]), leaf(36, 'Mexallon', 2500, prices[2])];
    const priced = leaves.filter((l) => l.unit_price !== null);
    const sum = priced.length ? priced.reduce((a, l) => a + l.total_price, 0) : null;
    const unpriced = leaves.length - priced.length;
    return {
      analyze_bom: {
        total_cost: sum, total_to_buy_cost: sum, stock_covered_cost: unpriced ? null : 0, total_to_buy_volume: 405, unpriced_materials: unpriced, unpriced_purchases: unpriced,
        nodes: [{ key: 'root', level: 0, type_id: 587, name: 'Rifter', level_label: '成品', quantity: 1, stock: 0, to_buy: 1, unit_price: null, total_price: sum, total_volume: 0, is_leaf: false }, ...leaves],
        purchase: leaves.map((l) => ({ type_id: l.type_id, name: l.name, required: l.quantity, to_buy: l.to_buy, unit_price: l.unit_price, total_price: l.total_price, missing_price: l.missing_price })),
      },
      analyze_t2: {
        runs: 1, lines: 1, actual_time: 3600, material_cost: sum, unpriced_materials: unpriced, job_cost: 2_799_900, job_cost_known: true, estimated_item_value: 40_000_000, other_cost: 0,
        total_cost: (sum ?? 0) + 2_799_900, product_sell_min: null, product_buy_max: null, revenue: null, profit: null, margin: null, profit_per_hour: null, sales_tax_rate: 0.045, broker_fee_rate: 0.03, warnings: [],
        materials: leaves.map((l) => ({ type_id: l.type_id, name: l.name, base_quantity: l.quantity, adjusted_quantity: l.quantity, unit_price: l.unit_price, total_price: l.total_price, missing_price: l.missing_price, total_volume: l.total_volume })),
      },
    };
  };
  async function open(prices) {
    const a = answers(prices);
    invoke.mockImplementation(async (cmd) => a[cmd]);
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project: { type_id: 587, target_quantity: 1, me: 0, te: 0 }, unitsPerRun: 1, regionId: 10000002, facility }) });
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-node"]')).not.toBeNull());
    const read = (t) => el.querySelector(`[data-test="${t}"]`)?.textContent.trim();
    const bill = { total: read('detail-total'), totalNote: read('detail-total-note'), toBuy: read('detail-to-buy'), toBuyNote: read('detail-to-buy-note'), group: [...el.querySelectorAll('.group h5')].find((x) => x.textContent.includes('基础材料')).textContent };
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '利润').click();
    await nextTick();
    const profit = { material: read('detail-material-cost'), total: read('detail-total-cost'), totalNote: read('detail-total-cost-note'), revenue: read('detail-revenue'), profit: read('detail-profit'), hour: read('detail-profit-hour') };
    return { bill, profit, text: el.textContent };
  }

  it('reads 无价格 for the costs with nothing priced and shows the job cost as the known part of the total', async () => {
    const r = await open([null, null, null]);
    expect(r.bill).toMatchObject({ total: '无价格', totalNote: '3 项无价格，未计入总额', toBuy: '无价格', toBuyNote: '3 项无价格，未计入总额' });
    expect(r.bill.group).toContain('· 无价格 ·');
    expect(r.profit).toEqual({ material: '无价格', total: '279.99 万', totalNote: '3 项无价格，未计入总额', revenue: '无价格', profit: '—', hour: '—' });
    expect(r.text).not.toMatch(/(^|[^\d.,])0\.00|\b0 万/);
  });

  it('says what the total cost leaves out with one material unpriced', async () => {
    const r = await open([5, 10, null]);
    expect(r.bill).toMatchObject({ total: '22.00 万', totalNote: '1 项无价格，未计入总额', toBuy: '22.00 万' });
    expect(r.bill.group).toContain('（1 项无价格）');
    expect(r.profit).toMatchObject({ material: '22.00 万', total: '301.99 万', totalNote: '1 项无价格，未计入总额', profit: '—' });
  });

  it('carries no note on a total that leaves nothing out', async () => {
    const r = await open([5, 10, 20]);
    expect(r.bill.totalNote).toBeUndefined();
    expect(r.profit.totalNote).toBeUndefined();
    expect(r.profit.total).toBe('306.99 万');
  });
});

describe('project detail groups', () => {
  // Rifter-like tree: the product is built from a component that is built from a mineral, which the product
  // needs directly as well; the component is also bought at a depth limit elsewhere. Each place carries its
  // share of what the type lacks after stock (60 needed, 20 held: 40 split 30 : 25 : 5 as 20 / 17 / 3).
  const nodes = [
    { key: 'root', level: 0, type_id: 1, level_label: '成品', quantity: 10, stock: 2, to_buy: 8, unit_price: 100, total_volume: 10, is_leaf: false },
    { key: 'a', level: 1, type_id: 2, level_label: '组件', quantity: 4, stock: 1, to_buy: 3, unit_price: 50, total_volume: 4, is_leaf: false },
    { key: 'b', level: 2, type_id: 3, level_label: '基础材料', quantity: 30, stock: 20, to_buy: 20, unit_price: 2, total_volume: 3, is_leaf: true },
    { key: 'c', level: 1, type_id: 3, level_label: '基础材料', quantity: 25, stock: 20, to_buy: 17, unit_price: 2, total_volume: 2.5, is_leaf: true },
    { key: 'd', level: 1, type_id: 4, level_label: '基础材料', quantity: 7, stock: 0, to_buy: 7, unit_price: 1, total_volume: 0.7, is_leaf: true },
    { key: 'e', level: 2, type_id: 3, level_label: '基础材料', quantity: 5, stock: 20, to_buy: 3, unit_price: 2, total_volume: 0.5, is_leaf: true },
  ];
  it('never lists a built type as a purchase, the product included', () => {
    const g = detailGroups(nodes);
    const product = g.find((x) => x.label === '成品');
    expect(product.nodes[0]).toMatchObject({ built: true, to_buy: 0, stock_used: 2 });
    expect(product).toMatchObject({ toBuy: 0, value: 0 });
    expect(g.find((x) => x.label === '组件')).toMatchObject({ toBuy: 0, value: 0 });
  });
  it('shows a material once per level with its summed need and its stock counted once', () => {
    const base = detailGroups(nodes).find((x) => x.label === '基础材料');
    expect(base.nodes.map((n) => n.type_id)).toEqual([3, 4]);
    expect(base.nodes[0]).toMatchObject({ quantity: 60, stock_used: 20, to_buy: 40, places: 3 });
    expect(base.nodes[0].total_volume).toBeCloseTo(6);
    expect(base).toMatchObject({ count: 2, required: 67, stock: 20, toBuy: 47, value: 87 });
  });
  it('keeps, when only purchases are asked for, a material whose places each fit the stock but whose sum does not', () => {
    const places = [
      { key: 'x', level: 1, type_id: 9, level_label: '基础材料', quantity: 15, stock: 20, to_buy: 5, unit_price: 1, total_volume: 0, is_leaf: true },
      { key: 'y', level: 2, type_id: 9, level_label: '基础材料', quantity: 15, stock: 20, to_buy: 5, unit_price: 1, total_volume: 0, is_leaf: true },
      { key: 'z', level: 1, type_id: 8, level_label: '组件', quantity: 1, stock: 0, to_buy: 1, unit_price: 1, total_volume: 0, is_leaf: false },
    ];
    const g = detailGroups(places, { onlyBuy: true });
    expect(g.map((x) => x.label)).toEqual(['基础材料']);
    expect(g[0].nodes[0]).toMatchObject({ quantity: 30, to_buy: 10 });
    expect(g[0]).toMatchObject({ count: 1, toBuy: 10 });
  });
  it('counts the material types the tree ends in, not places in the tree, built components or the product', () => {
    expect(materialTypeCount(nodes)).toBe(2);
    expect(materialTypeCount([])).toBe(0);
  });
});

describe('project detail of a Small Shield Extender II', () => {
  it('counts 21 material types, not the 53 places of the tree', () => {
    expect(sse2.length).toBe(53);
    expect(materialTypeCount(sse2)).toBe(21);
  });
  it('shows each material once per level, Chromium once with the need of its three places', () => {
    const groups = detailGroups(sse2);
    expect(groups.map((g) => [g.label, g.count])).toEqual([['成品', 1], ['基础材料', 17], ['组件', 6], ['反应材料', 10], ['T1物品', 1]]);
    for (const g of groups) expect(new Set(g.nodes.map((n) => n.type_id)).size, g.label).toBe(g.nodes.length);
    const base = groups.find((g) => g.label === '基础材料');
    const chromium = base.nodes.filter((n) => n.name === 'Chromium');
    expect(chromium).toHaveLength(1);
    expect(chromium[0]).toMatchObject({ places: 3, quantity: 300, to_buy: 300 });
    const blocks = groups.find((g) => g.label === '组件').nodes.find((n) => n.name === 'Oxygen Fuel Block');
    expect(blocks.places).toBe(4);
    expect(blocks.quantity).toBe(sse2.filter((n) => n.name === 'Oxygen Fuel Block').reduce((s, n) => s + n.quantity, 0));
  });
  it('buys only what the tree ends in: the purchase value of the levels is that of the leaves', () => {
    const groups = detailGroups(sse2);
    expect(groups[0].nodes[0]).toMatchObject({ built: true, to_buy: 0 });
    const leaves = new Map();
    for (const n of sse2.filter((x) => x.is_leaf)) leaves.set(n.type_id, { q: (leaves.get(n.type_id)?.q ?? 0) + n.quantity, p: n.unit_price });
    const value = [...leaves.values()].reduce((s, l) => s + l.q * l.p, 0);
    expect(groups.reduce((s, g) => s + g.value, 0)).toBeCloseTo(value, 2);
  });
});

describe('project detail profit', () => {
  // The back end takes the current server's rates when none are sent; the panel shows the ones it used.
  it.each([
    ['Tranquility', { sales_tax_rate: 0.075, broker_fee_rate: 0.01, job_cost_known: true, job_cost: 759005, estimated_item_value: 4067550, structure_cost_bonus: 0 }, /销售税 7\.50% \/ 中介费 1\.00%/, '75.90 万'],
    ['Serenity', { sales_tax_rate: 0.05, broker_fee_rate: 0.01, job_cost_known: false, job_cost: 0, estimated_item_value: 0, structure_cost_bonus: 0 }, /销售税 5\.00% \/ 中介费 1\.00%/, '未计入'],
  ])('on %s shows the server\'s rates and the job cost only when it is known', async (_, answer, rates, jobCost) => {
    invoke.mockImplementation(async (cmd, args) => (cmd === 'analyze_bom' ? bill(args.runs, 1) : { materials: [], warnings: [], ...answer }));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project: { type_id: 587, target_quantity: 10, me: 10, te: 20 }, unitsPerRun: 1, regionId: 10000002, facility: { ...facility, facilityKind: 'raitaru' } }) });
    app.mount(el);
    await vi.waitFor(() => expect(invoke.mock.calls.some(([cmd]) => cmd === 'analyze_t2')).toBe(true));
    const req = invoke.mock.calls.find(([cmd]) => cmd === 'analyze_t2')[1];
    expect(req).not.toHaveProperty('salesTaxRate');
    expect(req).not.toHaveProperty('brokerFeeRate');
    expect(req).toMatchObject({ industryCostRate: 0.05, structureCostBonus: 0.03 });
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '利润').click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-rates"]')).not.toBeNull());
    expect(el.querySelector('[data-test="detail-rates"]').textContent).toMatch(rates);
    expect(el.querySelector('[data-test="detail-job-cost"]').textContent).toBe(jobCost);
  });
});

describe('project detail job cost with the industry API down', () => {
  const NOTE = '无法连接游戏 API 工业接口（http://127.0.0.1:9/latest）：费用指数未取到，按未计入处理（制造费不计入）\n详情：…';
  const WHY = '游戏 API 工业接口未给出费用指数，见页首提示';
  // What the page said of the API, the index it holds, and what the job cost card says beside 未计入.
  it.each([
    ['the API failed and the index is unknown', NOTE, null, false, WHY],
    ['the API answered and no system gave an index', '', null, false, null],
    ['the index is known, the adjusted prices failed', NOTE, 0.05, false, null],
    ['the job cost is known', NOTE, 0.05, true, null],
  ])('%s', async (_, note, costIndex, known, why) => {
    invoke.mockImplementation(async (cmd, args) => (cmd === 'analyze_bom' ? bill(args.runs, 1)
      : { materials: [], warnings: [], job_cost_known: known, job_cost: known ? 1000 : 0, sales_tax_rate: 0.075, broker_fee_rate: 0.01 }));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({ render: () => h(ProjectDetailPanel, { project: { type_id: 587, target_quantity: 1, me: 0, te: 0 }, unitsPerRun: 1, regionId: 10000002, facility: { ...facility, costIndex } }) });
    app.provide('industryApiNote', ref(note));
    app.mount(el);
    [...el.querySelectorAll('.tabs button')].find((b) => b.textContent === '利润').click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="detail-job-cost"]')).not.toBeNull());
    expect(el.querySelector('[data-test="detail-job-cost"]').textContent).toBe(known ? '1,000' : '未计入');
    expect(el.querySelector('[data-test="detail-job-cost-why"]')?.textContent ?? null).toBe(why);
  });
});
