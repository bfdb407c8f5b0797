// What the overview computes from the dashboard: card notes, the per-character groups and the copy texts.
import { formatPercent, formatPositiveIsk } from './planetaryFormat.js';
import { knownSum } from '../../lib/known.js';

// Levels that carry no verdict: no producing planet, a single one with nothing to compare it with, or
// outputs that are all 0.
export const NO_VERDICT_LEVELS = new Set(['no_data', 'insufficient_data', 'no_output']);

export function cvClass(level) {
  if (NO_VERDICT_LEVELS.has(level)) return 'muted';
  if (level === 'balanced') return 'ok';
  if (level === 'slight_imbalance') return 'warn';
  return 'bad';
}

export const NO_PLANETS = '还没有行星 —— 到「各号详情」选中角色，点「+ 新增行星」添加第一颗';

// The balance card and advice: with no planet there is nothing to balance, so no verdict is shown.
export function balanceView(d) {
  if (!d?.planets?.length) return { cv: '—', label: '无行星', cls: 'muted', advice: NO_PLANETS, detail: false };
  const b = d.balance ?? {};
  if (NO_VERDICT_LEVELS.has(b.level)) return { cv: '—', label: b.level_label, cls: 'muted', advice: b.advice, detail: false };
  return { cv: null, label: b.level_label, cls: cvClass(b.level), advice: b.advice, detail: true };
}

// The note under "库存可撑轮数": which P1 are short, or that all are enough; nothing when no P1 is needed.
export function stockNote(d) {
  const kinds = Number(d?.p1_need_kinds) || 0;
  const short = Array.isArray(d?.short_materials) ? d.short_materials : [];
  const tip = short.join('、');
  if (kinds <= 0) return { text: '', tip };
  if (!short.length) return { text: `${kinds} 种 P1 全部充足`, tip };
  return { text: `缺 ${short.length} 种（${short.slice(0, 2).join('、')}${short.length > 2 ? '…' : ''}）`, tip };
}

export function priceCoverage(d) {
  const total = Number(d?.p1_price_total) || 0;
  const priced = Number(d?.p1_price_priced) || 0;
  const missing = Array.isArray(d?.p1_price_missing) ? d.p1_price_missing : [];
  let cls = 'ok';
  if (total === 0) cls = 'muted';
  else if (priced === 0) cls = 'bad';
  else if (priced < total) cls = 'warn';
  return { text: `${priced} / ${total}`, cls, tip: missing.length ? missing.join('、') : '全部 P1 均已取到价格' };
}

export function gaugeFill(gauge) {
  const ratio = Number(gauge?.ratio) || 0;
  return { width: Math.max(0, Math.min(100, ratio * 100)), text: formatPercent(ratio, 1) };
}

// Planets grouped by character in the order they arrive, with the sums a group's title shows.
export function groupPlanets(planets) {
  const groups = [];
  const byId = new Map();
  for (const p of Array.isArray(planets) ? planets : []) {
    let g = byId.get(p.character_id);
    if (!g) {
      g = { character_id: p.character_id, name: p.character_name, planets: [], output: 0, profit: 0, unpriced: 0 };
      byId.set(p.character_id, g);
      groups.push(g);
    }
    g.planets.push(p);
    g.output += Number(p.output_qty) || 0;
  }
  // A planet short of a price has no known profit: the group's sum leaves it out and counts it.
  for (const g of groups) {
    const sum = knownSum(g.planets.map((p) => (p.unpriced_types?.length ? null : Number(p.gross_profit) || 0)));
    g.profit = sum.value ?? 0;
    g.unpriced = sum.left;
  }
  return groups;
}

// A group title's profit: unknown when every planet of it lacks a price, else the known sum and what it left out.
export function groupProfitText(group, format) {
  if (group.unpriced && group.unpriced === group.planets.length) return '无价格';
  const sum = `${format(group.profit)} ISK`;
  return group.unpriced ? `${sum}（${group.unpriced} 颗无价格，未计入）` : sum;
}

// The "一轮毛利" card: unknown (无价格) as soon as any planet's profit is, never 0.00 nor the others' alone,
// with a note of the planets that lack a price; no figure at all without planets.
export function roundProfitView(d, format) {
  // No planet: no round to make a profit in, as 均衡度 and 库存可撑轮数 say beside it.
  if (!d?.planets?.length) return { text: '—', cls: 'muted', note: '' };
  const v = d?.round_gross_profit;
  const left = Number(d?.unpriced_planets) || 0;
  const known = typeof v === 'number' && Number.isFinite(v);
  const note = left > 0 ? (known ? `${left} 颗行星无价格，未计入` : `${left} 颗行星无价格，一轮毛利未知`) : '';
  if (!known) return { text: '无价格', cls: 'warn', note };
  return { text: format(v), cls: v >= 0 ? 'ok' : 'bad', note };
}

export function feedAmount(feed, runs) {
  return Math.ceil((Number(feed?.quantity_per_run) || 0) * (Number(runs) || 0));
}

export function planetVolume(planet) {
  return (Number(planet?.feed_volume) || 0) * (Number(planet?.runs) || 0);
}

export function totalVolumeText(planets) {
  let sum = 0;
  for (const p of Array.isArray(planets) ? planets : []) sum += planetVolume(p);
  return formatPositiveIsk(sum);
}

export function planetFeedText(planet) {
  return (planet?.p1_feeds ?? []).map((f) => `${f.name_cn || f.name} ${feedAmount(f, planet.runs)}`).join('\n');
}

export function groupFeedText(group) {
  return group.planets
    .map((p) => `【${p.name}】${p.product_name_cn || p.product_name} ×${p.runs} 流程\n${planetFeedText(p)}`)
    .join('\n\n');
}
