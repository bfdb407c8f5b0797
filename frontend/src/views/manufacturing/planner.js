// The multi-project planner's own arithmetic: stored projects and line assignments, job times on the chosen
// facility, production lines, the dependency schedule, the automatic line split, the task list and its
// text outputs. The plan itself comes from the back end; this only arranges it.
import { UNPRICED, displayName, formatDuration, formatIsk, unpricedTotalNote } from '../../lib/format.js';
import { buildingTe, findKind, minusPct, reactionsBarred, rigPct, shortName, skillLevels, structureCostBonus } from './facilities.js';
import { rigTableFor } from './rigs.js';
import { pricedTimes, unitPriceOf } from '../../lib/priceSides.js';

export const MAX_PROJECTS = 12;

const toNum = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function clampInt(v, lo, hi, fallback) {
  const n = Math.floor(toNum(v));
  return Number.isFinite(n) ? clamp(n, lo, hi) : fallback;
}

// A project's fields as the table takes them, the same bounds the stored list is read with.
export const PROJECT_RANGES = Object.freeze({
  target_quantity: Object.freeze({ min: 1, max: 1_000_000, integer: true, fallback: 1 }),
  me: Object.freeze({ min: -4, max: 10, integer: true, fallback: 0 }),
  te: Object.freeze({ min: -4, max: 20, integer: true, fallback: 0 }),
});
export const MAX_LINES_RANGE = Object.freeze({ min: 1, max: 99, integer: true, fallback: 11 });

export function sanitizeProjects(stored) {
  if (!Array.isArray(stored)) return [];
  const out = [];
  for (const p of stored) {
    if (out.length >= MAX_PROJECTS) break;
    if (!p || typeof p !== 'object') continue;
    const id = Math.floor(toNum(p.type_id));
    if (!Number.isFinite(id) || id <= 0) continue;
    out.push({
      type_id: id,
      name: typeof p.name === 'string' && p.name ? p.name : `typeID ${id}`,
      name_cn: typeof p.name_cn === 'string' ? p.name_cn : null,
      target_quantity: clampInt(p.target_quantity, 1, 1_000_000, 1),
      me: clampInt(p.me, -4, 10, 0),
      te: clampInt(p.te, -4, 20, 0),
      prepare: p.prepare !== false,
    });
  }
  return out;
}

export function sanitizeAssignment(stored) {
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? { ...v } : {});
  return { lines: obj(stored?.lines), chars: obj(stored?.chars), facilities: obj(stored?.facilities) };
}

export function clampMaxLines(v) {
  return clampInt(v, 1, 99, 11);
}

// Adds a product to the list, or says why not. Returns { projects, message, added }.
export function addProject(projects, type) {
  const label = displayName(type) || `typeID ${type.type_id}`;
  if (projects.some((p) => p.type_id === Number(type.type_id))) {
    return { projects, added: false, message: `「${label}」已经在规划里了` };
  }
  if (projects.length >= MAX_PROJECTS) return { projects, added: false, message: '一次最多规划 12 个项目' };
  const entry = { type_id: Number(type.type_id), name: type.name ?? `typeID ${type.type_id}`, name_cn: type.name_cn ?? null, target_quantity: 1, me: 0, te: 0, prepare: true };
  return { projects: [...projects, entry], added: true, message: `已加入「${label}」，设置数量后点击「生成制造规划」` };
}

export function moveProject(projects, index, delta) {
  const to = index + delta;
  if (to < 0 || to >= projects.length) return projects;
  const next = [...projects];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

export const isReaction = (row) => row.recipe_kind === 'reaction';

// The facility kind a row runs in, and the time factor of that facility with the pool's time rig.
export function rowFacility(row, settings, assign) {
  const chosen = assign?.facilities?.[row.type_id];
  if (chosen && findKind(chosen)) return chosen;
  return isReaction(row) ? settings.reactionFacilityKind : settings.facilityKind;
}

// `table`: the rigs at the band of the settings' system (rigs.js); by default the one loaded for it.
export function facilityFactor(kind, reaction, settings, table = rigTableFor(settings)) {
  const te = buildingTe(kind, reaction ? settings.reactionCustomTeBonus : settings.customTeBonus);
  const rig = reaction
    ? (reactionsBarred(settings) ? 0 : rigPct('reactionTe', settings.reactionRigTe, settings.reactionCustomRigTe, table))
    : rigPct('manufacturingTe', settings.rigTe, settings.customRigTe, table);
  return 1 - (1 - te / 100) * (1 - rig / 100);
}

export function facilityOptionLabel(kind, reaction, settings) {
  const k = findKind(kind);
  return `${k ? shortName(k.label) : kind} · ${minusPct(facilityFactor(kind, reaction, settings), 1)}`;
}

function assignedLevels(row, characters, assign) {
  const charId = assign?.chars?.[row.type_id];
  if (!charId) return null;
  const c = characters.find((x) => x.id === Number(charId));
  return c ? skillLevels(c.skills_json) : null;
}

// The levels shown beside the row's character: Reactions on reactions, Industry and Advanced Industry on
// manufacturing.
export function characterSkill(row, characters, assign) {
  const levels = assignedLevels(row, characters, assign) ?? { industry: 0, advanced_industry: 0, reactions: 0 };
  return isReaction(row) ? `反应学 ${levels.reactions} 级` : `工业 ${levels.industry} · 高级工业 ${levels.advanced_industry} 级`;
}

// What the character's skills leave of a job's time. Skills save no material: Industry takes 4 % and Advanced
// Industry 3 % a level off manufacturing, Reactions 4 % a level off reactions.
export function skillTimeFactor(row, characters, assign) {
  const levels = assignedLevels(row, characters, assign);
  if (!levels) return 1;
  if (isReaction(row)) return 1 - 0.04 * levels.reactions;
  return (1 - 0.04 * levels.industry) * (1 - 0.03 * levels.advanced_industry);
}

// ctx: { settings, bonuses: {structureTeBonus, reactionTeBonus}, assign, characters, maxLines }
// One run's time before rounding: the plan's own figure on the row's facility and character.
export function exactTimePerRun(row, ctx) {
  const reaction = isReaction(row);
  const kind = rowFacility(row, ctx.settings, ctx.assign);
  const f = facilityFactor(kind, reaction, ctx.settings);
  const b = reaction ? ctx.bonuses.reactionTeBonus : ctx.bonuses.structureTeBonus;
  const k = skillTimeFactor(row, ctx.characters ?? [], ctx.assign);
  const exact = Number(row.time_per_run_exact);
  const t = Number.isFinite(exact) && exact > 0 ? exact : Number(row.time_per_run) || 0;
  return ((t * (1 - f)) / Math.max(0.01, 1 - b)) * k;
}

// The factors are decimal fractions: a whole second in exact arithmetic may land a hair above it in floating
// point, which must not cost a second more.
const ceilSeconds = (v) => Math.ceil(v - Math.abs(v) * 1e-12 - 1e-9);

// One run's time, rounded up, for display.
export function jobTimePerRun(row, ctx) {
  return Math.max(1, ceilSeconds(exactTimePerRun(row, ctx)));
}

// A job of `runs` runs: rounded once for the whole job, as the game does, not run by run.
export function jobSeconds(exactPerRun, runs) {
  return runs > 0 ? Math.max(1, ceilSeconds(exactPerRun * runs)) : 0;
}

// The profit analysis of a project: the server's own sales tax and broker fee (none sent), the system's
// cost index only when known, the structure's reduction of it and the facility tax.
export function profitRequest(project, facility, quantity, bonuses, jobId) {
  const req = {
    typeId: project.type_id, regionId: bonuses.regionId, me: project.me, te: project.te,
    structureMeBonus: bonuses.structureMeBonus, structureTeBonus: bonuses.structureTeBonus,
    structureCostBonus: structureCostBonus(facility),
    facilityTaxRate: Math.max(0, Number(facility?.facilityTax) || 0) / 100, targetQuantity: quantity, jobId,
  };
  // The lines the plan runs the product on: the analysis counts the same jobs.
  const lines = Math.floor(toNum(bonuses.productLines));
  if (Number.isFinite(lines) && lines > 1) req.lines = lines;
  const index = facility?.costIndex;
  if (typeof index === 'number' && Number.isFinite(index) && index >= 0) req.industryCostRate = index;
  return req;
}

// The bill's arguments that make it a project's share of a multi-project plan, under the plan's lines; none
// without a plan.
export function planShare(planProjects, planIndex, planLines) {
  if (!Array.isArray(planProjects) || planProjects.length === 0 || !(planIndex >= 0) || planIndex >= planProjects.length) return {};
  const share = { planProjects, planProject: planIndex };
  if (planLines && typeof planLines === 'object') {
    share.planLines = planLines.lines ?? {};
    share.planMaxLines = clampMaxLines(planLines.maxLines ?? 1);
  }
  return share;
}

// The schedule's lines as the plan is asked for them: the back end splits each job's runs over the same lines
// and rounds each line's job alone, so the plan's materials are those of the jobs the schedule runs.
export function planLinesArgs(assign, maxLines) {
  const most = clampMaxLines(maxLines);
  const lines = {};
  for (const [id, n] of Object.entries(assign?.lines ?? {})) {
    const v = Math.floor(toNum(n));
    if (Number(id) > 0 && Number.isFinite(v) && v > 0) lines[id] = clamp(v, 1, most);
  }
  return { lines, maxLines: most };
}

// Rows a total leaves out because they have no price (with something to buy, when `toBuy`), and the note the
// program writes beside such a total; empty when none is left out.
export function unpricedCount(list, { toBuy = true } = {}) {
  return (list ?? []).filter((p) => p?.missing_price && (!toBuy || Number(p.to_buy) > 0)).length;
}
export function leftOutNote(list, options) {
  return unpricedTotalNote(unpricedCount(list, options));
}

// The profit card: what the products sell for against what their materials cost. Surplus of whole runs is
// worth something but is not sold, so it stands apart and never counts as income. It is not the profit: job
// costs, sales tax and broker fee are not taken off, which the card says in so many words.
export const MATERIAL_SPREAD_LABEL = '收入 − 材料成本';
export const MATERIAL_SPREAD_NOTE = '未扣制造费、销售税、中介费；利润见「项目明细 → 利润」';
// A figure the plan could not price is null there: it stays unknown here (null), and so does the profit made
// from it, the plan's own null profit (a material without a price) included.
export function profitFigures(plan) {
  const known = (v) => typeof v === 'number' && Number.isFinite(v);
  const pick = (total, own) => (total !== undefined ? total : own);
  const revenue = pick(plan?.total_revenue, plan?.revenue);
  const cost = pick(plan?.total_build_cost, plan?.build_cost);
  const surplus = pick(plan?.total_leftover_value, plan?.leftover_value);
  const whole = known(revenue) && known(cost) && pick(plan?.total_material_profit, plan?.material_profit) !== null;
  const profit = whole ? revenue - cost : null;
  return {
    revenue: known(revenue) ? revenue : null,
    cost: known(cost) ? cost : null,
    // Nothing left over is worth 0 whatever the prices; what is left over without a price is unknown.
    surplus: known(surplus) ? surplus : surplus === undefined ? 0 : null,
    profit,
    margin: whole ? (revenue > 0 ? profit / revenue : 0) : null,
  };
}

// Why a project's or the plan's material profit is unknown, for the line under it ('' when it is known):
// `products` and `materials` count what had no price.
export function profitUnknownWhy(figures, { products = 0, materials = 0 } = {}) {
  if (figures.profit !== null) return '';
  const parts = [];
  if (products > 1) parts.push(`${products} 项成品无价格`);
  else if (products > 0 || figures.revenue === null) parts.push('成品无价格');
  if (materials > 0) parts.push(`${materials} 项材料无价格`);
  return `${parts.join('、') || '价格不全'}，收入 − 材料成本未知`;
}

// A total the plan could not price at all reads 无价格; one that leaves lines out says how many.
export function totalText(value, format) {
  return typeof value === 'number' && Number.isFinite(value) ? format(value) : '无价格';
}

export function autoLines(runs, maxLines) {
  return clampInt(runs, 1, maxLines, 1);
}

export function rowLines(row, lines, maxLines) {
  const explicit = Math.floor(toNum(lines?.[row.type_id]));
  if (Number.isFinite(explicit) && explicit > 0) return clamp(explicit, 1, maxLines);
  return autoLines(row.runs, maxLines);
}

export function runsPerLine(runs, lines) {
  return runs > 0 ? Math.ceil(runs / lines) : 0;
}

export const isSchedulable = (row) => row.remaining_qty > 0 && row.runs > 0;

// Jobs keyed by type id with their durations; an input that is not itself a job does not hold a job back.
export function schedule(jobs) {
  const byId = new Map(jobs.map((j) => [j.type_id, j]));
  const memo = new Map();
  const resolving = new Set();
  const visit = (id) => {
    if (memo.has(id)) return memo.get(id);
    const job = byId.get(id);
    // A recipe loop would recurse forever: the job met again counts as starting at once.
    if (resolving.has(id)) return { start: 0, end: job.duration };
    resolving.add(id);
    let start = 0;
    for (const input of job.inputs ?? []) {
      if (input === id || !byId.has(input)) continue;
      start = Math.max(start, visit(input).end);
    }
    resolving.delete(id);
    const slot = { start, end: start + job.duration };
    memo.set(id, slot);
    return slot;
  };
  let makespan = 0;
  for (const j of jobs) makespan = Math.max(makespan, visit(j.type_id).end);
  return { slots: memo, makespan };
}

function jobsOf(rows, ctx, lines) {
  return rows.filter(isSchedulable).map((row) => {
    const time = exactTimePerRun(row, ctx);
    const n = rowLines(row, lines, ctx.maxLines);
    return { type_id: row.type_id, inputs: row.input_type_ids ?? [], time, lines: n, duration: jobSeconds(time, runsPerLine(row.runs, n)), runs: row.runs };
  });
}

export function planSchedule(rows, ctx) {
  const jobs = jobsOf(rows, ctx, ctx.assign?.lines);
  const { slots, makespan } = schedule(jobs);
  return { jobs, slots, makespan };
}

function hasCycle(jobs) {
  const byId = new Map(jobs.map((j) => [j.type_id, j]));
  const state = new Map();
  const visit = (id) => {
    state.set(id, 1);
    for (const input of byId.get(id).inputs) {
      if (input === id || !byId.has(input)) continue;
      const st = state.get(input);
      if (st === 1) return true;
      if (st === undefined && visit(input)) return true;
    }
    state.set(id, 2);
    return false;
  };
  return jobs.some((j) => !state.has(j.type_id) && visit(j.type_id));
}

// Longest chain of durations that has to follow each job before the plan is done.
function tails(jobs) {
  const byId = new Map(jobs.map((j) => [j.type_id, j]));
  const next = new Map(jobs.map((j) => [j.type_id, []]));
  for (const j of jobs) for (const input of j.inputs) if (input !== j.type_id && byId.has(input)) next.get(input).push(j);
  const memo = new Map();
  const tail = (id) => {
    if (memo.has(id)) return memo.get(id);
    let t = 0;
    for (const s of next.get(id)) t = Math.max(t, s.duration + tail(s.type_id));
    memo.set(id, t);
    return t;
  };
  for (const j of jobs) tail(j.type_id);
  return memo;
}

// Starts every job at its widest and narrows the cheapest jobs first for as long as the total time holds.
export function autoSplit(rows, ctx) {
  const schedulable = rows.filter(isSchedulable);
  if (schedulable.length === 0) return { lines: null, message: '没有可排产的工序' };
  const lines = {};
  for (const row of schedulable) lines[row.type_id] = autoLines(row.runs, ctx.maxLines);
  const jobs = jobsOf(schedulable, ctx, lines);
  const byId = new Map(jobs.map((j) => [j.type_id, j]));
  const durationOf = (j) => jobSeconds(j.time, runsPerLine(j.runs, j.lines));
  const target = schedule(jobs).makespan + 0.5;
  const order = [...jobs].sort((a, b) => jobSeconds(a.time, a.runs) - jobSeconds(b.time, b.runs) || a.type_id - b.type_id);
  // Without a recipe loop the plan is a graph without cycles: a job may grow until its start, its new duration
  // and the chain after it reach the target, which spares a whole schedule per step.
  const acyclic = !hasCycle(jobs);
  for (const job of order) {
    const j = byId.get(job.type_id);
    if (acyclic) {
      const head = schedule(jobs).slots.get(j.type_id).start;
      const tail = tails(jobs).get(j.type_id);
      while (j.lines > 1 && head + jobSeconds(j.time, runsPerLine(j.runs, j.lines - 1)) + tail <= target) j.lines -= 1;
      j.duration = durationOf(j);
    } else {
      while (j.lines > 1) {
        j.lines -= 1;
        j.duration = durationOf(j);
        if (schedule(jobs).makespan > target) {
          j.lines += 1;
          j.duration = durationOf(j);
          break;
        }
      }
    }
    lines[j.type_id] = j.lines;
  }
  const makespan = schedule(jobs).makespan;
  const total = Object.values(lines).reduce((a, b) => a + b, 0);
  return {
    lines,
    makespan,
    message: `自动分线完成：总工期 ${formatDuration(makespan)} · 共使用 ${total} 条线（关键路径保留并行，非关键工序自动降线）`,
  };
}

export function taskStatus(row, rowsById) {
  if (row.remaining_qty <= 0) return 'done';
  if (row.material_shortage) return 'shortage';
  if ((row.input_type_ids ?? []).some((id) => (rowsById.get(id)?.remaining_qty ?? 0) > 0)) return 'waiting';
  return 'pending';
}

export const STATUS_LABELS = { pending: '待制造', waiting: '待前置', shortage: '缺料', done: '已完成' };

export function buildTasks(plan, ctx) {
  const rows = plan?.rows ?? [];
  const rowsById = new Map(rows.map((r) => [r.type_id, r]));
  const { slots, makespan } = planSchedule(rows, ctx);
  const tasks = rows.map((row) => {
    const lines = rowLines(row, ctx.assign?.lines, ctx.maxLines);
    const time = jobTimePerRun(row, ctx);
    const slot = isSchedulable(row) ? slots.get(row.type_id) : null;
    return {
      row,
      type_id: row.type_id,
      lines,
      explicit: Number(ctx.assign?.lines?.[row.type_id]) > 0,
      runsPerLine: runsPerLine(row.runs, lines),
      timePerRun: time,
      duration: jobSeconds(exactTimePerRun(row, ctx), runsPerLine(row.runs, lines)),
      start: slot ? slot.start : null,
      end: slot ? slot.end : null,
      characterId: Number(ctx.assign?.chars?.[row.type_id]) || 0,
      projectId: row.project_ids?.[0] ?? 0,
      status: taskStatus(row, rowsById),
    };
  });
  return { tasks, makespan };
}

const levelOrder = (a, b) => b.row.level - a.row.level || b.row.runs - a.row.runs || a.type_id - b.type_id;

export function sortTasks(tasks, mode) {
  const sorted = [...tasks].sort((a, b) => {
    const doneA = a.status === 'done' ? 1 : 0;
    const doneB = b.status === 'done' ? 1 : 0;
    if (doneA !== doneB) return doneA - doneB;
    if (mode === 'build') {
      const sa = a.start ?? Infinity;
      const sb = b.start ?? Infinity;
      if (sa !== sb) return sa < sb ? -1 : 1;
    } else if (mode === 'project') {
      if (a.projectId !== b.projectId) return a.projectId - b.projectId;
    }
    return levelOrder(a, b);
  });
  return sorted.map((t, i) => ({ ...t, seq: i + 1 }));
}

export function projectLabel(projects, id) {
  const p = (projects ?? []).find((x) => x.project_id === id);
  if (!p) return '共享组件';
  const cn = typeof p.name_cn === 'string' ? p.name_cn.trim() : '';
  return cn || p.name || '共享组件';
}

// Task rows with a header before each change of project (project order only).
export function groupedRows(sorted, mode, projects) {
  const out = [];
  let last = null;
  for (const t of sorted) {
    if (mode === 'project' && (out.length === 0 || t.projectId !== last)) {
      out.push({ header: true, key: `h${t.projectId}-${out.length}`, text: `项目 ${t.projectId + 1} · ${projectLabel(projects, t.projectId)}`, hint: '本组按层级从深到浅；共享组件归入最早的项目' });
    }
    last = t.projectId;
    out.push(t);
  }
  return out;
}

export function filterTasks(tasks, status, text) {
  const q = String(text ?? '').trim().toLowerCase();
  return tasks.filter((t) => {
    if (status && status !== 'all' && t.status !== status) return false;
    if (!q) return true;
    const hay = [t.row.name, t.row.name_cn, String(t.type_id), ...(t.row.project_names ?? [])];
    return hay.some((h) => typeof h === 'string' && h.toLowerCase().includes(q));
  });
}

export function taskCounts(tasks) {
  const counts = { all: tasks.length, pending: 0, waiting: 0, shortage: 0, done: 0, unassigned: 0, span: 0 };
  for (const t of tasks) {
    counts[t.status] += 1;
    if (t.status !== 'done' && !t.characterId) counts.unassigned += 1;
    if (t.status !== 'done' && t.end !== null) counts.span = Math.max(counts.span, t.end);
  }
  return counts;
}

export function timelineRows(tasks, ctx) {
  return tasks
    .filter((t) => t.status !== 'done' && t.start !== null)
    .map((t) => {
      const reaction = isReaction(t.row);
      const kind = rowFacility(t.row, ctx.settings, ctx.assign);
      return {
        id: t.type_id,
        name: displayName(t.row) || t.row.name,
        start: t.start,
        end: t.end,
        lines: t.lines,
        runsPerLine: t.runsPerLine,
        pool: reaction ? 'reaction' : 'manufacturing',
        status: t.status,
        level: t.row.level,
        projects: t.row.project_names ?? [],
        facility: facilityOptionLabel(kind, reaction, ctx.settings),
      };
    });
}

export function formatWindowPoint(v) {
  if (v === null || v === undefined) return '—';
  if (v === 0) return '立即';
  return formatDuration(v);
}

export function purchaseText(purchases, format) {
  const list = (purchases ?? []).filter((p) => p.to_buy > 0);
  if (list.length === 0) return { text: '', count: 0, message: '没有需要采购的材料' };
  const name = (p) => displayName(p) || p.name;
  const line = (p) => {
    if (format === 'id') return [p.type_id, p.to_buy];
    if (format === 'name') return [name(p), p.to_buy];
    // A price that did not come is written as such in its own cells, never as 0.00: the columns stay.
    const money = (v) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : UNPRICED);
    return [name(p), p.to_buy, money(p.unit_price), money(p.total_price)];
  };
  return { text: list.map((p) => line(p).join('\t')).join('\n'), count: list.length, message: '' };
}

export function labelClass(label) {
  const text = String(label ?? '');
  if (text.includes('行星') || /^P\d/.test(text)) return 'planet';
  if (text.includes('反应')) return 'reaction';
  if (text.includes('成品')) return 'product';
  if (text.includes('组件')) return 'component';
  return 'material';
}

// A node the bill expands is built, not bought: only the tree's leaves carry a purchase.
export const nodeToBuy = (n) => (n.is_leaf === false ? 0 : n.to_buy ?? 0);

export function filterNodes(nodes, text, onlyBuy) {
  const q = String(text ?? '').trim().toLowerCase();
  return (nodes ?? []).filter((n) => {
    if (onlyBuy && !(nodeToBuy(n) > 0)) return false;
    if (!q) return true;
    return [n.name, n.name_cn, String(n.type_id)].some((h) => typeof h === 'string' && h.toLowerCase().includes(q));
  });
}

// The bill's nodes by label, one row per type within a label: a material needed at several places of the tree
// shows once with its summed quantity, its stock counted once against that sum.
// With `onlyBuy`, rows with nothing to buy after the merge are left out, and so are levels left empty.
export function detailGroups(nodes, { onlyBuy = false } = {}) {
  const groups = new Map();
  for (const n of nodes ?? []) {
    const key = n.level_label ?? '';
    if (!groups.has(key)) groups.set(key, { label: key, cls: labelClass(key), count: 0, required: 0, stock: 0, toBuy: 0, value: 0, unpriced: 0, volume: 0, nodes: [], byType: new Map() });
    const g = groups.get(key);
    let row = g.byType.get(n.type_id);
    if (!row) {
      row = { ...n, key: `${key}/${n.type_id}`, quantity: 0, leafToBuy: 0, placeToBuy: 0, total_volume: 0, built: false, places: 0 };
      g.byType.set(n.type_id, row);
      g.nodes.push(row);
    }
    row.places += 1;
    row.quantity += n.quantity ?? 0;
    row.total_volume += n.total_volume ?? 0;
    // Each place carries its share of what the type still lacks after stock, so the shares add up.
    row.placeToBuy += n.to_buy ?? 0;
    if (n.is_leaf === false) row.built = true;
    else row.leafToBuy += n.to_buy ?? 0;
    row.terminal = row.terminal || n.terminal;
    row.auto_terminal = row.auto_terminal || n.auto_terminal;
  }
  const out = [];
  for (const g of groups.values()) {
    for (const row of g.nodes) {
      row.stock_used = Math.min(row.stock ?? 0, Math.max(row.quantity - row.placeToBuy, 0));
      row.to_buy = row.leafToBuy;
    }
    if (onlyBuy) g.nodes = g.nodes.filter((row) => row.to_buy > 0);
    if (g.nodes.length === 0) continue;
    for (const row of g.nodes) {
      g.count += 1;
      g.required += row.quantity;
      g.stock += row.stock_used;
      g.toBuy += row.to_buy;
      // A row to buy without a price is left out of the value and counted; with none priced the value is unknown.
      const value = pricedTimes(row.unit_price, row.to_buy);
      if (row.to_buy > 0 && value === null) g.unpriced += 1;
      else if (value !== null) g.value += value;
      g.volume += row.total_volume;
    }
    if (g.unpriced > 0 && g.value === 0 && !g.nodes.some((row) => row.to_buy > 0 && unitPriceOf(row) !== null)) g.value = null;
    delete g.byType;
    out.push(g);
  }
  return out;
}

// 材料种类: the distinct materials the tree ends in (what is bought), not the places they take in the tree.
export function materialTypeCount(nodes) {
  return new Set((nodes ?? []).filter((n) => n.level > 0 && n.is_leaf !== false).map((n) => n.type_id)).size;
}

// The detail asks the bill for production runs, as the plan's rows do: a target of 5,000 charges at 5,000 per
// run is one run, not 5,000.
export function detailRuns(targetQuantity, unitsPerRun) {
  const target = Math.max(1, Math.floor(toNum(targetQuantity)) || 1);
  const units = Math.max(1, Math.floor(toNum(unitsPerRun)) || 1);
  return Math.ceil(target / units);
}

// A plan priced while the market gave no answer is made from what the cache held: the page says so in place of
// its "✓", naming the service that failed.
export function planMarketProblem(plan) {
  return plan?.market_note ? `规划已生成，但市场价格未取全 · ${plan.market_note}` : '';
}

export function planMessage(plan) {
  const buy = (plan.purchases ?? []).filter((p) => p.to_buy > 0).length;
  return `制造规划完成：${plan.prepared_projects} 个已备料项目 · ${(plan.rows ?? []).length} 道工序 · ${buy} 种待采购材料`;
}

export function projectStatus(entry, result) {
  if (!entry.prepare) return '未备料';
  if (!result) return '待生成';
  if (result.status === 'no_recipe') return '无配方';
  if (result.status === 'error') return '失败';
  if (result.status === 'shortage') return '缺料';
  return '材料齐';
}

export { formatIsk };

// Bars of the timeline as fractions of the span; narrow bars keep a visible sliver.
export function ganttBars(rows, makespan) {
  const list = rows.filter((r) => r.end > r.start).sort((a, b) => a.start - b.start || a.end - b.end || a.id - b.id);
  const span = Math.max(makespan || 0, ...list.map((r) => r.end), 1);
  return {
    span,
    ticks: [0, 0.25, 0.5, 0.75, 1].map((f) => ({ pct: f * 100, label: f === 0 ? '0' : formatDuration(span * f) })),
    bars: list.map((r) => {
      const left = (r.start / span) * 100;
      const width = Math.max(0.4, ((r.end - r.start) / span) * 100);
      return { ...r, left, width, showLabel: width > 6 };
    }),
  };
}
