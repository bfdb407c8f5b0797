import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';

const commands = vi.hoisted(() => ({
  sdeSearchTypes: vi.fn(),
  listCharacters: vi.fn(async () => []),
  getMultiManufacturingPlan: vi.fn(() => new Promise(() => {})),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import MultiPlanView from './MultiPlanView.vue';
import { loadSettings } from './facilities.js';
import { useServerStore } from '../../stores/server.js';

let app;
let el;
afterEach(() => {
  app?.unmount();
  el?.remove();
  localStorage.clear();
});

function mount(facility = loadSettings('tranquility')) {
  el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  useServerStore().current = { id: 'tranquility', label: '宁静' };
  app = createApp({ render: () => h(MultiPlanView, { regionId: 10000002, facility }) }).use(pinia);
  app.mount(el);
}

async function search(text) {
  const box = el.querySelector('[data-test="plan-search"]');
  box.value = text;
  box.dispatchEvent(new Event('input'));
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
  await vi.waitFor(() => expect(el.querySelector('[data-test="plan-hit"]')).not.toBeNull());
}

describe('MultiPlanView search', () => {
  it('closes the result list once a product is added, whether it was new or already planned', async () => {
    commands.sdeSearchTypes.mockResolvedValue([
      { type_id: 587, name: 'Rifter', name_cn: '裂谷级' },
      { type_id: 2048, name: 'Damage Control II', name_cn: '损伤控制 II' },
    ]);
    mount();
    await search('Rifter');
    el.querySelector('[data-test="plan-hit"]').click();
    await nextTick();
    expect(el.querySelector('[data-test="plan-hits"]')).toBeNull();
    expect(el.querySelector('[data-test="plan-message"]').textContent).toBe('✓ 已加入「裂谷级」，设置数量后点击「生成制造规划」');
    expect(el.querySelectorAll('[data-test="project-row"]').length).toBe(1);
    // The search text stays, so Enter brings the list back for the next pick.
    expect(el.querySelector('[data-test="plan-search"]').value).toBe('Rifter');

    await search('Rifter');
    el.querySelector('[data-test="plan-hit"]').click();
    await nextTick();
    expect(el.querySelector('[data-test="plan-hits"]')).toBeNull();
    expect(el.querySelector('[data-test="plan-message"]').textContent).toBe('✓ 「裂谷级」已经在规划里了');
    expect(el.querySelectorAll('[data-test="project-row"]').length).toBe(1);
  });
});

describe('MultiPlanView search keys', () => {
  it('closes the result list on Escape', async () => {
    commands.sdeSearchTypes.mockResolvedValue([{ type_id: 587, name: 'Rifter', name_cn: '裂谷级' }]);
    mount();
    await search('Rifter');
    el.querySelector('[data-test="plan-search"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(el.querySelector('[data-test="plan-hits"]')).toBeNull();
  });
});

// Small Shield Extender I × 10 planned with 15 of its purchases unpriced, as on a server whose market lacks them.
const PLAN = {
  projects: [{ project_id: 0, type_id: 377, name: 'Small Shield Extender I', name_cn: '小型护盾扩展装置 I', target_quantity: 10, prepare: true, product_quantity: 1, product_runs: 10, produced_quantity: 10, build_cost: 100, purchase_cost: 100, revenue: 300, leftover_value: 0, shortage_items: 2, status: 'shortage', error: null }],
  rows: [{ type_id: 377, name: 'Small Shield Extender I', name_cn: '小型护盾扩展装置 I', level: 0, level_label: '成品组装', recipe_kind: 'manufacturing', required_qty: 10, stock_used: 0, remaining_qty: 10, units_per_run: 1, runs: 10, time_per_run: 900, time_per_run_exact: 900, input_type_ids: [34, 35], material_shortage: true, project_ids: [0], project_names: ['小型护盾扩展装置 I'], jobs: 10 }],
  purchases: [
    { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', required: 8980, stock_used: 0, to_buy: 8980, unit_price: null, total_price: null, total_volume: 89.8, missing_price: true, project_ids: [0], project_names: ['小型护盾扩展装置 I'] },
    { type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', required: 630, stock_used: 0, to_buy: 630, unit_price: 2, total_price: 1260, total_volume: 6.3, missing_price: false, project_names: ['小型护盾扩展装置 I'] },
  ],
  prepared_projects: 1, total_target: 10, total_produced: 10, total_runs: 10, total_build_cost: 1260, total_purchase_cost: 1260, total_purchase_volume: 96.1,
  total_stock_value: 0, total_leftover_value: 0, total_revenue: 3000, total_material_profit: 1740, material_margin: 0.58, components_pending: 1, warnings: [],
  unpriced_materials: 1, unpriced_stock: 0, unpriced_purchases: 1, unpriced_leftovers: 0, unpriced_revenues: 0,
};

describe('MultiPlanView plan', () => {
  function stored(assign = {}) {
    localStorage.setItem('orvelle.manufacturing.multi.projects.tranquility', JSON.stringify([{ type_id: 377, name: 'Small Shield Extender I', name_cn: '小型护盾扩展装置 I', target_quantity: 10, me: 2, te: 0 }]));
    localStorage.setItem('orvelle.manufacturing.multi.assign.tranquility', JSON.stringify({ lines: assign }));
  }
  const lastCall = () => commands.getMultiManufacturingPlan.mock.calls.at(-1)[0];

  it('asks for the lines its schedule runs, and plans again when they change', async () => {
    stored({ 377: 2 });
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => PLAN);
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="task-row"]')).not.toBeNull());
    expect(lastCall()).toMatchObject({ lines: { 377: 2 }, maxLines: 11 });
    // An NPC station saves no time: the task's facility says 0.0%, never "−0.0%".
    expect(el.querySelector('[data-test="task-facility-time"]').textContent).toBe('时间 0.0%');
    // The row's lines go up by one: the plan is asked again for three lines.
    const plus = [...el.querySelectorAll('[data-test="task-row"] .lines button')].find((b) => b.textContent === '＋');
    plus.click();
    await vi.waitFor(() => expect(lastCall().lines).toEqual({ 377: 3 }), { timeout: 3000 });
    expect(commands.getMultiManufacturingPlan).toHaveBeenCalledTimes(2);
  });

  // Typed into a project's 目标 / ME and left: the field, its note and the next plan all read the clamped value.
  it.each([
    ['project-qty', '1e20', '1000000', '超过上限', { target_quantity: 1_000_000 }],
    ['project-qty', '0', '1', '低于下限', { target_quantity: 1 }],
    ['project-me', '-9', '-4', '低于下限', { me: -4 }],
    ['project-me', '1e20', '10', '超过上限', { me: 10 }],
  ])('%s ← %j reads %s and is planned so', async (field, typed, shown, note, sent) => {
    stored();
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => PLAN);
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="task-row"]')).not.toBeNull());
    const input = field === 'project-qty' ? el.querySelector('[data-test="project-qty"]') : el.querySelector('[data-test="project-row"] input[aria-label$="蓝图 ME"]');
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
    await nextTick();
    expect(input.value).toBe(shown);
    expect(input.parentElement.querySelector('[data-test="num-note"]').textContent).toContain(note);
    el.querySelector('[data-test="generate"]').click();
    await vi.waitFor(() => expect(commands.getMultiManufacturingPlan.mock.calls.length).toBeGreaterThan(1));
    expect(lastCall().projects[0]).toMatchObject(sent);
  });

  it('says which market failed instead of calling a plan priced from nothing done', async () => {
    stored();
    const note = '游戏 API 市场接口（http://127.0.0.1:9/latest）无法连接：已停止取价，2 种物品未取到新价格，请稍后再试';
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => ({ ...PLAN, market_note: note }));
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="plan-error"]')).not.toBeNull());
    expect(el.querySelector('[data-test="plan-error"]').textContent).toBe(`⚠ 规划已生成，但市场价格未取全 · ${note}`);
    el.querySelector('[data-test="generate"]').click();
    await vi.waitFor(() => expect(commands.getMultiManufacturingPlan).toHaveBeenCalledTimes(2));
    await nextTick();
    expect(el.querySelector('[data-test="plan-message"]')).toBeNull();
    expect(el.querySelector('[data-test="plan-error"]').textContent).toContain(note);

    commands.getMultiManufacturingPlan.mockImplementation(async () => ({ ...PLAN, market_note: null }));
    el.querySelector('[data-test="generate"]').click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="plan-message"]')).not.toBeNull());
    expect(el.querySelector('[data-test="plan-message"]').textContent).toMatch(/^✓ 制造规划完成/);
    expect(el.querySelector('[data-test="plan-error"]')).toBeNull();
  });

  it('says a plan with a reaction cannot run its reactions in a high-security system', async () => {
    const reaction = { ...PLAN.rows[0], type_id: 16670, name: 'Crystalline Carbonide', name_cn: '晶体碳化物', level: 1, level_label: '反应材料', recipe_kind: 'reaction' };
    const cases = [
      ['a reaction in Jita', 0.9459, [PLAN.rows[0], reaction], true],
      ['a reaction at 0.3', 0.3, [PLAN.rows[0], reaction], false],
      ['no reaction in Jita', 0.9459, [PLAN.rows[0]], false],
    ];
    for (const [name, security, rows, barred] of cases) {
      stored();
      commands.getMultiManufacturingPlan.mockReset();
      commands.getMultiManufacturingPlan.mockImplementation(async () => ({ ...PLAN, rows }));
      mount({ ...loadSettings('tranquility'), systemSecurity: security });
      await vi.waitFor(() => expect(el.querySelector('[data-test="summary"]')).not.toBeNull());
      const note = el.querySelector('[data-test="reaction-barred"]');
      expect(Boolean(note), name).toBe(barred);
      if (barred) expect(note.textContent).toContain('高安星系不能进行反应');
      app.unmount();
      el.remove();
      app = null;
    }
  });

  it('writes 无价格 for an unpriced purchase and counts it beside the totals that leave it out', async () => {
    stored();
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => PLAN);
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="summary"]')).not.toBeNull());
    expect(el.querySelector('[data-test="sum-purchase-note"]').textContent).toBe('1 项无价格，未计入总额');
    expect(el.querySelector('[data-test="sum-build-note"]').textContent).toBe('1 项无价格，未计入总额');
    expect(el.querySelector('[data-test="project-unpriced"]').textContent).toBe(' · 1 项无价格，未计入');
    expect(el.querySelector('[data-test="sum-stock-note"]')).toBeNull();
    expect(el.querySelector('[data-test="sum-revenue-note"]')).toBeNull();
    const card = el.querySelector('[data-test="sum-profit"]').textContent;
    expect(card).toContain('收入 − 材料成本');
    expect(card).toContain('未扣制造费、销售税、中介费');
    expect(card).not.toMatch(/毛利/);
    el.querySelector('[data-test="tab-buy"]').click();
    await nextTick();
    const rows = [...el.querySelectorAll('[data-test="buy-row"]')].map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim()));
    expect(rows[0]).toEqual(['三钛合金', '8,980', '0', '8,980', '无价格', '89.80', '小型护盾扩展装置 I']);
    expect(rows[1].slice(4, 6)).toEqual(['2.00', '1,260.00']);
    expect(el.textContent).not.toContain('缺价');
    expect(el.querySelector('[data-test="buy-total"]').textContent).toContain('采购合计 1,260.00 ISK（1 项无价格，未计入总额）');
  });

  // As the back end answers a plan it could not price: unknown in, unknown out on the row and on the card.
  const project = PLAN.projects[0];
  const unpricedPlan = (projectOver, planOver, purchases = PLAN.purchases) => ({
    ...PLAN, purchases, projects: [{ ...project, ...projectOver }], ...planOver,
  });
  const allUnpriced = PLAN.purchases.map((p) => ({ ...p, unit_price: null, total_price: null, missing_price: true }));
  it.each([
    ['the product unpriced',
      unpricedPlan({ revenue: null, unit_sell_price: null, material_profit: null, material_margin: null, build_cost: 73_900, unpriced_materials: 0 },
        { total_revenue: null, total_material_profit: null, material_margin: null, total_build_cost: 73_900 }, PLAN.purchases.map((p) => ({ ...p, unit_price: 2, total_price: 2 * p.to_buy, missing_price: false }))),
      { build: '7.39 万', profit: '—', revenue: '收入 无价格', why: '成品无价格，收入 − 材料成本未知', card: '—', line: /差额率（占收入） — · 收入 无价格 − 材料 7.39 万/, buy: /^采购合计 [\d,.]+ ISK · / }],
    ['nothing priced',
      unpricedPlan({ revenue: null, unit_sell_price: null, material_profit: null, material_margin: null, build_cost: null, purchase_cost: null, unpriced_materials: 2 },
        { total_revenue: null, total_material_profit: null, material_margin: null, total_build_cost: null, total_purchase_cost: null }, allUnpriced),
      { build: '无价格', profit: '—', revenue: '收入 无价格', why: '成品无价格、2 项材料无价格，收入 − 材料成本未知', card: '—', line: /差额率（占收入） — · 收入 无价格 − 材料 无价格/, buy: /^采购合计 无价格（2 项均无价格） · / }],
  ])('shows an unknown as unknown on the project row and the card: %s', async (_name, plan, want) => {
    stored();
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => plan);
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="summary"]')).not.toBeNull());
    const cell = (t) => el.querySelector(`[data-test="${t}"]`).textContent;
    expect(cell('project-build').startsWith(want.build)).toBe(true);
    expect(cell('project-profit')).toMatch(new RegExp(`^${want.profit}收入 无价格`));
    expect(cell('project-profit-why')).toBe(want.why);
    expect(cell('sum-build')).toBe(want.build);
    expect(cell('sum-profit-value')).toBe(want.card);
    expect(cell('sum-profit-line')).toMatch(want.line);
    expect(cell('sum-profit-why')).toBe(want.why.replace('、2 项材料', '、2 项材料'));
    el.querySelector('[data-test="tab-buy"]').click();
    await nextTick();
    expect(cell('buy-total')).toMatch(want.buy);
    // No zero stands for an unknown total and no loss is claimed.
    expect(el.querySelector('[data-test="summary"]').textContent).not.toMatch(/[+-]0\b|收入 0|材料 0\b|-\d/);
  });

  // A material the stock covers is in the material cost, never among the purchases: its missing price is
  // still counted beside 材料成本 and 库存抵扣, and a product without one beside the revenue.
  it('counts a stock-covered material and a product without a price beside the totals that leave them out', async () => {
    stored();
    commands.getMultiManufacturingPlan.mockReset();
    commands.getMultiManufacturingPlan.mockImplementation(async () => ({
      ...PLAN, unpriced_materials: 2, unpriced_stock: 1, unpriced_revenues: 1, total_revenue: 1000,
    }));
    mount();
    await vi.waitFor(() => expect(el.querySelector('[data-test="summary"]')).not.toBeNull());
    expect(el.querySelector('[data-test="sum-build-note"]').textContent).toBe('2 项无价格，未计入总额');
    expect(el.querySelector('[data-test="sum-stock-note"]').textContent).toBe('库存 1 项无价格，未计入总额');
    expect(el.querySelector('[data-test="sum-revenue-note"]').textContent).toBe('1 个项目的成品无价格，未计入收入');
  });

  it('never reads 余 0 or a stock value of 0 for what has no price', async () => {
    const cases = [
      ['leftovers and stock without a price', { total_stock_value: null, total_leftover_value: null, unpriced_leftovers: 2 }, { leftover_value: null },
        { stock: '无价格', leftover: '余 无价格', note: '余料 2 项无价格，未计入总额', row: ' · 余 无价格', line: /余 无价格（不计入收入）/ }],
      ['one of two leftovers without a price', { total_stock_value: 500, total_leftover_value: 12_000, unpriced_leftovers: 1 }, { leftover_value: 12_000 },
        { stock: '500', leftover: '余 1.20 万', note: '余料 1 项无价格，未计入总额', row: ' · 余 1.20 万', line: /余 1.20 万（不计入收入）/ }],
      ['nothing left over', { total_stock_value: 0, total_leftover_value: 0, unpriced_leftovers: 0 }, { leftover_value: 0 },
        { stock: '0', leftover: '余 0', note: null, row: null, line: /余 0（不计入收入）/ }],
    ];
    for (const [name, planOver, projectOver, want] of cases) {
      stored();
      commands.getMultiManufacturingPlan.mockReset();
      commands.getMultiManufacturingPlan.mockImplementation(async () => ({ ...PLAN, ...planOver, projects: [{ ...PLAN.projects[0], ...projectOver }] }));
      mount();
      await vi.waitFor(() => expect(el.querySelector('[data-test="summary"]')).not.toBeNull());
      const cell = (t) => el.querySelector(`[data-test="${t}"]`)?.textContent ?? null;
      expect(cell('sum-stock'), name).toBe(want.stock);
      expect(cell('sum-leftover'), name).toBe(want.leftover);
      expect(cell('sum-leftover-note'), name).toBe(want.note);
      expect(cell('sum-profit-line'), name).toMatch(want.line);
      const row = cell('project-profit');
      if (want.row) expect(row, name).toContain(want.row);
      else expect(row, name).not.toContain('余');
      app.unmount();
      el.remove();
      app = null;
      localStorage.clear();
    }
  });
});
