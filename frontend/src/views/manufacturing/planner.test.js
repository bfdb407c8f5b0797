import { beforeAll, describe, expect, it } from 'vitest';
import { loadAllRigTables } from './rigFixture.js';
import { defaultSettings } from './facilities.js';
import {
  addProject, autoSplit, buildTasks, detailGroups, exactTimePerRun, groupedRows, jobSeconds, jobTimePerRun, labelClass, planSchedule, profitRequest, purchaseText,
  rowLines, runsPerLine, sanitizeProjects, sortTasks, taskStatus, filterTasks, taskCounts, formatWindowPoint,
  characterSkill, planShare, profitFigures, profitUnknownWhy, totalText, planLinesArgs, unpricedCount, leftOutNote, MATERIAL_SPREAD_LABEL, MATERIAL_SPREAD_NOTE,
} from './planner.js';

beforeAll(loadAllRigTables);

const settings = (over = {}) => ({ ...defaultSettings('tranquility'), ...over });
const row = (over) => ({ type_id: 1, name: 'x', name_cn: null, level: 1, recipe_kind: 'manufacturing', remaining_qty: 1, runs: 1, time_per_run: 3600, input_type_ids: [], material_shortage: false, ...over });
const ctx = (over = {}) => ({ settings: settings(), bonuses: { structureTeBonus: 0, reactionTeBonus: 0 }, assign: { lines: {}, chars: {}, facilities: {} }, characters: [], maxLines: 11, ...over });

describe('stored projects', () => {
  it('keeps the first 12 and clamps the numbers', () => {
    const stored = Array.from({ length: 20 }, (_, i) => ({ type_id: 100 + i, target_quantity: 5 }));
    expect(sanitizeProjects(stored)).toHaveLength(12);
    const [p] = sanitizeProjects([{ type_id: 7.9, target_quantity: 5e9, me: 50, te: -9, prepare: 0 }]);
    expect(p).toEqual({ type_id: 7, name: 'typeID 7', name_cn: null, target_quantity: 1_000_000, me: 10, te: -4, prepare: true });
    const [q] = sanitizeProjects([{ type_id: 0 }, { type_id: 9, target_quantity: 'a', me: 'b', te: 25, prepare: false }]);
    expect(q).toMatchObject({ type_id: 9, target_quantity: 1, me: 0, te: 20, prepare: false });
    expect(sanitizeProjects('nope')).toEqual([]);
  });
  it('refuses a duplicate and a thirteenth project', () => {
    const list = sanitizeProjects(Array.from({ length: 12 }, (_, i) => ({ type_id: 100 + i })));
    expect(addProject(list, { type_id: 999, name: 'Rifter', name_cn: '裂谷级' }).message).toBe('一次最多规划 12 个项目');
    const one = addProject([], { type_id: 587, name: 'Rifter', name_cn: '裂谷级' });
    expect(one.message).toBe('已加入「裂谷级」，设置数量后点击「生成制造规划」');
    expect(addProject(one.projects, { type_id: 587, name: 'Rifter', name_cn: '裂谷级' }).message).toBe('「裂谷级」已经在规划里了');
  });
});

describe('job time and lines', () => {
  // 1,000 s planned at a structure TE bonus of 0.354, run on an Azbel with a T2 time rig (1 − 0.8 × 0.76 = 0.392):
  // 1,000 × 0.608 / 0.646 = 941.18 s before skills. Skills take time only: Industry 4 % and Advanced Industry
  // 3 % a level on manufacturing, Reactions 4 % a level on reactions.
  it.each([
    ['Advanced Industry 5', '{"advanced_industry":5}', 'manufacturing', 800], // × 0.85
    ['Industry 5 and Advanced Industry 5', '{"industry":5,"advanced_industry":5}', 'manufacturing', 640], // × 0.80 × 0.85
    ['no skills', '{}', 'manufacturing', 942],
    ['Reactions 5 on a reaction', '{"reactions":5,"industry":5}', 'reaction', 753], // × 0.80
  ])('puts a row on an Azbel with a T2 time rig with %s', (_, skills, kind, seconds) => {
    const c = ctx({
      settings: settings({ rigTe: 't2', reactionFacilityKind: 'azbel', reactionRigTe: 't2' }),
      bonuses: { structureTeBonus: 0.354, reactionTeBonus: 0.354 },
      assign: { lines: {}, chars: { 1: 4 }, facilities: { 1: 'azbel' } },
      characters: [{ id: 4, name: 'a', skills_json: skills }],
    });
    expect(jobTimePerRun(row({ time_per_run: 1000, recipe_kind: kind }), c)).toBe(seconds);
    expect(jobTimePerRun(row({ time_per_run: 0, recipe_kind: kind }), c)).toBe(1);
  });
  it('rounds a job once for all its runs, not run by run', () => {
    // Small Shield Extender II: 2,340 s at TE 4 is 2,246.4 s a run; ten runs are 22,464 s, not 10 × 2,247.
    const c = ctx({ bonuses: { structureTeBonus: 0, reactionTeBonus: 0 } });
    const sse2 = row({ time_per_run: 2247, time_per_run_exact: 2246.4, runs: 10 });
    expect(jobTimePerRun(sse2, c)).toBe(2247);
    expect(jobSeconds(exactTimePerRun(sse2, c), 10)).toBe(22464);
    expect(planSchedule([sse2], { ...c, assign: { lines: { 1: 1 }, chars: {}, facilities: {} }, maxLines: 11 }).makespan).toBe(22464);
    // Two lines of five runs: 11,232 s each.
    expect(planSchedule([sse2], { ...c, assign: { lines: { 1: 2 }, chars: {}, facilities: {} }, maxLines: 11 }).makespan).toBe(11232);
    // A plan of an older answer without the unrounded figure keeps the rounded run.
    expect(jobSeconds(exactTimePerRun(row({ time_per_run: 2247, runs: 10 }), c), 10)).toBe(22470);
    expect(jobSeconds(100, 0)).toBe(0);
  });
  it('puts a row on a Raitaru with a T1 time rig in low security at the band\'s rig bonus', () => {
    // 0.3 is low security: the rig's 20 % × 1.9 = 38 %, and 1 − 0.85 × 0.62 = 47.3 % on the chosen Raitaru.
    const c = ctx({
      settings: settings({ rigTe: 't1', systemSecurity: 0.3 }),
      bonuses: { structureTeBonus: 0, reactionTeBonus: 0 },
      assign: { lines: {}, chars: {}, facilities: { 1: 'raitaru' } },
    });
    expect(exactTimePerRun(row({ time_per_run: 1000, time_per_run_exact: 1000 }), c)).toBeCloseTo(527, 9);
  });
  it('puts a reaction on a Tatara with a T1 reactor time rig in low security at the rig\'s own 20 %', () => {
    // Reactor rigs keep × 1.0 in low security: 1 − 0.75 × 0.8 = 40 %, not the engineering rigs' 38 %.
    const c = ctx({
      settings: settings({ reactionRigTe: 't1', systemSecurity: 0.3 }),
      bonuses: { structureTeBonus: 0, reactionTeBonus: 0 },
      assign: { lines: {}, chars: {}, facilities: { 1: 'tatara' } },
    });
    expect(exactTimePerRun(row({ time_per_run: 1000, time_per_run_exact: 1000, recipe_kind: 'reaction' }), c)).toBeCloseTo(600, 9);
  });
  it('names the skills that shorten the row beside its character', () => {
    const characters = [{ id: 4, name: 'a', skills_json: '{"industry":5,"advanced_industry":4,"reactions":3}' }];
    const assign = { chars: { 1: 4 } };
    expect(characterSkill(row({}), characters, assign)).toBe('工业 5 · 高级工业 4 级');
    expect(characterSkill(row({ recipe_kind: 'reaction' }), characters, assign)).toBe('反应学 3 级');
  });
  it('splits 25 runs over 11 automatic lines or 2 explicit ones', () => {
    const r = row({ runs: 25 });
    expect(rowLines(r, {}, 11)).toBe(11);
    expect(runsPerLine(25, rowLines(r, {}, 11))).toBe(3);
    expect(runsPerLine(25, rowLines(r, { 1: 2 }, 11))).toBe(13);
    expect(rowLines(r, { 1: 40 }, 11)).toBe(11);
    expect(runsPerLine(0, 1)).toBe(0);
  });
});

describe('schedule', () => {
  const rows = [
    row({ type_id: 1, runs: 1, time_per_run: 36000 }),
    row({ type_id: 2, runs: 2, time_per_run: 1800 }),
    row({ type_id: 3, level: 0, runs: 1, time_per_run: 60, input_type_ids: [1, 2, 99] }),
  ];
  it('starts a parent after its slowest input', () => {
    const { slots, makespan } = planSchedule(rows, ctx());
    expect(slots.get(3).start).toBe(36000);
    expect(makespan).toBe(36060);
  });
  it('survives a recipe loop', () => {
    const loop = [row({ type_id: 1, input_type_ids: [2] }), row({ type_id: 2, input_type_ids: [1] })];
    // 1 waits on 2, which sees 1 again as starting at once: 2 ends at 2 h, 1 at 3 h.
    expect(planSchedule(loop, ctx()).makespan).toBe(10800);
  });
  it('narrows the short job first and keeps the makespan', () => {
    const res = autoSplit(rows, ctx());
    expect(res.lines).toEqual({ 1: 1, 2: 1, 3: 1 });
    const wide = [row({ type_id: 1, runs: 10, time_per_run: 3600 }), row({ type_id: 2, runs: 10, time_per_run: 360 }), row({ type_id: 3, level: 0, input_type_ids: [1, 2] })];
    const before = planSchedule(wide, ctx({ maxLines: 11 })).makespan;
    const split = autoSplit(wide, ctx({ maxLines: 11 }));
    expect(split.lines[2]).toBe(1);
    expect(split.lines[1]).toBe(10);
    expect(split.makespan - before).toBeLessThanOrEqual(0.5);
    expect(split.message).toBe('自动分线完成：总工期 2时 · 共使用 12 条线（关键路径保留并行，非关键工序自动降线）');
  });
  it('says when nothing can be scheduled', () => {
    expect(autoSplit([row({ remaining_qty: 0 })], ctx()).message).toBe('没有可排产的工序');
  });
});

describe('tasks', () => {
  const rows = [
    row({ type_id: 10, level: 0, runs: 1, input_type_ids: [11], project_ids: [0], project_names: ['裂谷级'] }),
    row({ type_id: 11, level: 2, runs: 4, project_ids: [1], project_names: ['损伤控制 II'] }),
    row({ type_id: 12, level: 1, runs: 4, material_shortage: true, project_ids: [1] }),
    row({ type_id: 13, level: 3, remaining_qty: 0, runs: 0, project_ids: [0] }),
  ];
  const rowsById = new Map(rows.map((r) => [r.type_id, r]));
  it('gives each task its status', () => {
    expect(rows.map((r) => taskStatus(r, rowsById))).toEqual(['waiting', 'pending', 'shortage', 'done']);
  });
  it('orders by start, project or level with done last', () => {
    const { tasks } = buildTasks({ rows }, ctx());
    expect(sortTasks(tasks, 'build').map((t) => t.type_id)).toEqual([11, 12, 10, 13]);
    expect(sortTasks(tasks, 'level').map((t) => t.type_id)).toEqual([11, 12, 10, 13]);
    const byProject = sortTasks(tasks, 'project');
    expect(byProject.map((t) => t.type_id)).toEqual([10, 11, 12, 13]);
    const grouped = groupedRows(byProject, 'project', [{ project_id: 0, name: 'Rifter', name_cn: '裂谷级' }, { project_id: 1, name: 'Damage Control II', name_cn: '' }]);
    expect(grouped.filter((g) => g.header).map((g) => g.text)).toEqual(['项目 1 · 裂谷级', '项目 2 · Damage Control II', '项目 1 · 裂谷级']);
    expect(byProject[0].seq).toBe(1);
  });
  it('filters and counts', () => {
    const { tasks } = buildTasks({ rows }, ctx());
    expect(filterTasks(tasks, 'all', '损伤').map((t) => t.type_id)).toEqual([11]);
    expect(filterTasks(tasks, 'shortage', '').map((t) => t.type_id)).toEqual([12]);
    const c = taskCounts(tasks);
    expect(c).toMatchObject({ pending: 1, waiting: 1, shortage: 1, done: 1, unassigned: 3 });
    expect(formatWindowPoint(0)).toBe('立即');
    expect(formatWindowPoint(null)).toBe('—');
  });
});

describe('purchase text and detail groups', () => {
  const purchases = [
    { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', to_buy: 100, unit_price: 5, total_price: 500 },
    { type_id: 35, name: 'Pyerite', name_cn: ' ', to_buy: 0, unit_price: 9, total_price: 0 },
    { type_id: 36, name: 'Mexallon', name_cn: null, to_buy: 2, unit_price: null, total_price: null, missing_price: true },
  ];
  it('writes the three formats', () => {
    expect(purchaseText(purchases, 'id').text).toBe('34\t100\n36\t2');
    expect(purchaseText(purchases, 'name').text).toMatch(/^三钛合金\t100\n\S+\t2$/);
    expect(purchaseText(purchases, 'full').text.split('\n')[0]).toBe('三钛合金\t100\t5.00\t500.00');
    // A row without a price keeps its four columns and says so in both price cells, never 0.00.
    expect(purchaseText(purchases, 'full').text.split('\n')[1]).toMatch(/^\S+\t2\t无价格\t无价格$/);
    expect(purchaseText(purchases, 'id').count).toBe(2);
    expect(purchaseText([purchases[1]], 'id').message).toBe('没有需要采购的材料');
  });
  it('groups nodes by label and counts stock up to the need', () => {
    const nodes = [
      { type_id: 1, level_label: '成品', quantity: 1, stock: 5, to_buy: 0, unit_price: 10, total_volume: 1 },
      { type_id: 2, level_label: '基础材料', quantity: 10, stock: 4, to_buy: 6, unit_price: 2, total_volume: 0.6 },
      { type_id: 3, level_label: '基础材料', quantity: 3, stock: 0, to_buy: 3, unit_price: 1, total_volume: 0.3 },
    ];
    const g = detailGroups(nodes);
    expect(g.map((x) => x.label)).toEqual(['成品', '基础材料']);
    expect(g[0].stock).toBe(1);
    expect(g[1]).toMatchObject({ count: 2, required: 13, stock: 4, toBuy: 9, value: 15 });
    expect(g[1].volume).toBeCloseTo(0.9);
    // Rows to buy without a price are counted apart; a level none of whose purchases is priced has no value.
    const unpriced = detailGroups([...nodes, { type_id: 4, level_label: '基础材料', quantity: 2, stock: 0, to_buy: 2, unit_price: null, total_volume: 0 }]);
    expect(unpriced[1]).toMatchObject({ value: 15, unpriced: 1 });
    const none = detailGroups(nodes.map((n) => ({ ...n, unit_price: null })));
    expect(none[1]).toMatchObject({ value: null, unpriced: 2 });
    expect(none[0]).toMatchObject({ value: 0, unpriced: 0 });
    expect(['P4 行星', '行星产物', '反应物', '成品', '高级组件', '矿物'].map(labelClass)).toEqual(['planet', 'planet', 'reaction', 'product', 'component', 'material']);
  });
});

describe('automatic split on larger plans', () => {
  // The reference: lower one line at a time and recompute the whole schedule after every step.
  function stepwise(rows, c) {
    const jobs = rows.filter((r) => r.remaining_qty > 0 && r.runs > 0);
    const lines = Object.fromEntries(jobs.map((r) => [r.type_id, Math.min(c.maxLines, Math.max(1, Math.floor(r.runs)))]));
    const span = (l) => planSchedule(rows, { ...c, assign: { ...c.assign, lines: l } }).makespan;
    const target = span(lines) + 0.5;
    const whole = (r) => jobSeconds(exactTimePerRun(r, c), r.runs);
    for (const r of [...jobs].sort((a, b) => whole(a) - whole(b) || a.type_id - b.type_id)) {
      while (lines[r.type_id] > 1) {
        lines[r.type_id] -= 1;
        if (span(lines) > target) {
          lines[r.type_id] += 1;
          break;
        }
      }
    }
    return lines;
  }
  it('matches the step-by-step split on a layered plan and on a plan with a loop', () => {
    let seed = 3;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const rows = [];
    for (let i = 0; i < 40; i += 1) {
      const level = 3 - Math.floor(i / 10);
      const deeper = rows.filter((r) => r.level === level + 1);
      rows.push(row({ type_id: 100 + i, level, runs: 1 + Math.floor(random() * 30), time_per_run: 60 + Math.floor(random() * 5000), input_type_ids: deeper.length ? [deeper[Math.floor(random() * deeper.length)].type_id, deeper[0].type_id] : [] }));
    }
    const c = ctx({ maxLines: 11 });
    expect(autoSplit(rows, c).lines).toEqual(stepwise(rows, c));
    const looped = rows.map((r) => (r.type_id === 100 ? { ...r, input_type_ids: [139] } : r));
    expect(autoSplit(looped, c).lines).toEqual(stepwise(looped, c));
  });
});

describe('profit analysis request', () => {
  const project = { type_id: 587, me: 10, te: 20 };
  const bonuses = { regionId: 10000002, structureMeBonus: 0.01, structureTeBonus: 0.15 };
  it.each([
    ['a Raitaru with a known index', { facilityKind: 'raitaru', costIndex: 0.0466, facilityTax: 10 }, { industryCostRate: 0.0466, structureCostBonus: 0.03, facilityTaxRate: 0.1 }],
    ['an Azbel', { facilityKind: 'azbel', costIndex: 0.02, facilityTax: 0 }, { industryCostRate: 0.02, structureCostBonus: 0.04, facilityTaxRate: 0 }],
    ['a Sotiyo', { facilityKind: 'sotiyo', costIndex: 0, facilityTax: 1 }, { industryCostRate: 0, structureCostBonus: 0.05, facilityTaxRate: 0.01 }],
    ['an NPC station without an index', { facilityKind: 'npc', costIndex: null, facilityTax: 0 }, { structureCostBonus: 0, facilityTaxRate: 0 }],
  ])('sends %s, and never a sales tax or broker fee of its own', (_, facility, want) => {
    const req = profitRequest(project, facility, 10, bonuses, 7);
    expect(req).toMatchObject({ typeId: 587, regionId: 10000002, me: 10, te: 20, targetQuantity: 10, jobId: 7, ...want });
    expect(req).not.toHaveProperty('salesTaxRate');
    expect(req).not.toHaveProperty('brokerFeeRate');
    if (!('industryCostRate' in want)) expect(req).not.toHaveProperty('industryCostRate');
  });
});

describe('profit card', () => {
  // Void S × 5,000 sold at 100 each: 500,200 after rounding the sales, materials 1,200,000, and whole reaction
  // runs leave 2,390,500 of surplus. The surplus stands apart; profit and margin are on revenue and cost only.
  it('never counts the surplus as revenue', () => {
    const plan = { total_revenue: 500_200, total_build_cost: 1_200_000, total_leftover_value: 2_390_500, total_material_profit: 1_690_700 };
    const card = profitFigures(plan);
    expect(card).toMatchObject({ revenue: 500_200, cost: 1_200_000, surplus: 2_390_500, profit: -699_800 });
    expect(card.margin).toBeCloseTo(-699_800 / 500_200, 12);
  });
  it('reads a project row the same way and gives no margin without revenue', () => {
    expect(profitFigures({ revenue: 50_000, build_cost: 1_966, leftover_value: 994_000 })).toMatchObject({ profit: 48_034, margin: 48_034 / 50_000 });
    expect(profitFigures({ revenue: 0, build_cost: 10, leftover_value: 5 })).toMatchObject({ profit: -10, margin: 0 });
    // No plan is nothing known, not a plan of zeros.
    expect(profitFigures(null)).toMatchObject({ revenue: null, cost: null, surplus: 0, profit: null, margin: null });
    // What is left over without a price is unknown, not 0.
    expect(profitFigures({ total_revenue: null, total_build_cost: null, total_leftover_value: null }).surplus).toBeNull();
  });
});

describe('material profit with prices the market did not give', () => {
  // One unknown input at a time, on a project row and on the plan's card.
  it.each([
    ['everything priced', { revenue: 50_000, build_cost: 2_000, material_profit: 48_000 }, {}, { revenue: 50_000, cost: 2_000, profit: 48_000, margin: 0.96, why: '' }],
    ['the product unpriced', { revenue: null, build_cost: 73_900, material_profit: null }, { products: 1 }, { revenue: null, cost: 73_900, profit: null, margin: null, why: '成品无价格，收入 − 材料成本未知' }],
    ['a material unpriced', { revenue: 50_000, build_cost: 2_000, material_profit: null }, { materials: 2 }, { revenue: 50_000, cost: 2_000, profit: null, margin: null, why: '2 项材料无价格，收入 − 材料成本未知' }],
    ['nothing priced', { revenue: null, build_cost: null, material_profit: null }, { products: 1, materials: 5 }, { revenue: null, cost: null, profit: null, margin: null, why: '成品无价格、5 项材料无价格，收入 − 材料成本未知' }],
    ['the plan\'s totals, two products unpriced', { total_revenue: 50_000, total_build_cost: 9_000, total_material_profit: null }, { products: 2 }, { revenue: 50_000, cost: 9_000, profit: null, margin: null, why: '2 项成品无价格，收入 − 材料成本未知' }],
  ])('%s', (_name, plan, unpriced, want) => {
    const f = profitFigures(plan);
    expect({ revenue: f.revenue, cost: f.cost, profit: f.profit, margin: f.margin }).toEqual({ revenue: want.revenue, cost: want.cost, profit: want.profit, margin: want.margin });
    expect(profitUnknownWhy(f, unpriced)).toBe(want.why);
  });
  it('writes 无价格 for a total with nothing priced, never 0', () => {
    expect(totalText(null, String)).toBe('无价格');
    expect(totalText(0, String)).toBe('0');
    expect(totalText(12.5, String)).toBe('12.5');
  });
});

describe('project share of the plan', () => {
  const planned = [{ type_id: 2048, target_quantity: 10, me: 0, te: 0, prepare: true }, { type_id: 12612, target_quantity: 5000, me: 0, te: 0, prepare: true }];
  it('asks the bill for the project as part of the plan it was made from', () => {
    expect(planShare(planned, 1)).toEqual({ planProjects: planned, planProject: 1 });
    expect(planShare(planned, 2)).toEqual({});
    expect(planShare(planned, -1)).toEqual({});
    expect(planShare([], 0)).toEqual({});
  });
});

describe('the plan follows its schedule', () => {
  it('asks the plan for the lines the schedule runs: explicit lines held to the bound, the bound itself', () => {
    const cases = [
      { name: 'nothing set', assign: { lines: {} }, max: 11, want: { lines: {}, maxLines: 11 } },
      { name: 'two lines on the extender', assign: { lines: { 377: 2 } }, max: 11, want: { lines: { 377: 2 }, maxLines: 11 } },
      { name: 'above the bound and junk', assign: { lines: { 377: 40, 587: 'x', 0: 3, 34: -1 } }, max: 5, want: { lines: { 377: 5 }, maxLines: 5 } },
      { name: 'no bound stored', assign: null, max: 'x', want: { lines: {}, maxLines: 11 } },
    ];
    for (const c of cases) expect(planLinesArgs(c.assign, c.max), c.name).toEqual(c.want);
  });

  it('sends the share under the plan\'s lines, and the product\'s lines to the profit analysis', () => {
    const planned = [{ type_id: 377, target_quantity: 10, me: 2, te: 0, prepare: true }];
    expect(planShare(planned, 0, { lines: { 377: 2 }, maxLines: 11 })).toEqual({ planProjects: planned, planProject: 0, planLines: { 377: 2 }, planMaxLines: 11 });
    const bonuses = { regionId: 10000002, structureMeBonus: 0, structureTeBonus: 0 };
    expect(profitRequest({ type_id: 377, me: 2, te: 0 }, {}, 10, { ...bonuses, productLines: 10 }, 1).lines).toBe(10);
    expect(profitRequest({ type_id: 377, me: 2, te: 0 }, {}, 10, { ...bonuses, productLines: 1 }, 1)).not.toHaveProperty('lines');
  });
});

describe('totals that leave unpriced rows out', () => {
  // 21 purchases of a Small Shield Extender II on 晨曦, 15 of them without a price.
  const purchases = [
    ...Array.from({ length: 15 }, (_, i) => ({ type_id: 100 + i, to_buy: 3, missing_price: true, unit_price: 0 })),
    ...Array.from({ length: 6 }, (_, i) => ({ type_id: 200 + i, to_buy: 5, missing_price: false, unit_price: 4 })),
    { type_id: 300, to_buy: 0, missing_price: true, unit_price: 0 },
  ];
  it('counts the rows each total leaves out, in the words the reprocessing table uses', () => {
    expect(unpricedCount(purchases)).toBe(15);
    expect(unpricedCount(purchases, { toBuy: false })).toBe(16);
    expect(leftOutNote(purchases)).toBe('15 项无价格，未计入总额');
    expect(leftOutNote(purchases.filter((p) => !p.missing_price))).toBe('');
    expect(leftOutNote(null)).toBe('');
  });
  it('names the material spread so that it does not read as the profit', () => {
    expect(MATERIAL_SPREAD_LABEL).not.toMatch(/利润|毛利/);
    expect(MATERIAL_SPREAD_NOTE).toBe('未扣制造费、销售税、中介费；利润见「项目明细 → 利润」');
  });
});
