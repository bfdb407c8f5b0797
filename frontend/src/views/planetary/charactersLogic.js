// The rules of the characters-and-planets tab that are worth a test: the new planet, product groups, labels,
// the time left of a batch, the top-up plan and every copy text. The component only wires them to the page.
import { displayName, formatCount, formatDuration, formatNumber, formatPrice, formatRemaining, formatShortDateTime } from '../../lib/format.js';

export const TIERS = ['P1', 'P2', 'P3', 'P4'];
export const LEVELS = [0, 1, 2, 3, 4, 5];
export const HOUR_MS = 3_600_000;
export const DAY_MS = 86_400_000;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

export function clampLevel(level) {
  const n = Math.trunc(num(level));
  return Math.min(5, Math.max(0, n));
}

export function colonyLimit(planetology) {
  return 1 + clampLevel(planetology);
}

export function levelOptions() {
  return LEVELS.map((l) => ({ value: l, label: `${l} 级` }));
}

// The product a new planet or the layout starts on: the first P4, else whatever comes first.
export function firstProduct(products) {
  const list = Array.isArray(products) ? products : [];
  return list.find((p) => p.tier === 'P4') ?? list[0] ?? null;
}

export function productLabel(p) {
  const cn = typeof p?.name_cn === 'string' && p.name_cn.trim() ? p.name_cn : p?.name ?? '';
  return `${cn} · ${p?.tier ?? ''}`;
}

// Products by tier P1 to P4, in their order within a tier; empty tiers are left out.
export function groupProductsByTier(products) {
  const list = Array.isArray(products) ? products : [];
  return TIERS.map((tier) => ({
    tier,
    items: list.filter((p) => p.tier === tier).map((p) => ({ value: p.type_id, label: productLabel(p) })),
  })).filter((g) => g.items.length > 0);
}

// What a planet's capacity of 0 stands for: the back end stores these in its place.
export const DEFAULT_STORAGE_CAPACITY = 42000;
export const DEFAULT_LAUNCHPAD_CAPACITY = 40000;

export function newPlanetRecord({ characterId, characterName, planetCount, products }) {
  const name = characterName && String(characterName).trim() ? characterName : '新';
  const product = firstProduct(products);
  return {
    id: 0,
    character_id: characterId,
    name: `${name} - 行星${(planetCount ?? 0) + 1}`,
    planet_type: 'Barren',
    product_p4: product ? product.type_id : null,
    p1_feeds: null,
    schematic_id: null,
    runs: 1,
    customs_tax_rate: 0.04,
    tax_mode: 'custom',
    storage_capacity: DEFAULT_STORAGE_CAPACITY,
    launchpad_capacity: DEFAULT_LAUNCHPAD_CAPACITY,
    note: null,
    updated_at: 0,
  };
}

// The game's type names come in any case ("BARREN", "barren"); the list's own label when it knows the type.
export function listedTypeLabel(types, value) {
  if (value === null || value === undefined || String(value).trim() === '') return '—';
  const key = String(value).toLowerCase();
  const hit = (types ?? []).find((t) => String(t.value).toLowerCase() === key);
  return hit ? hit.label : String(value);
}

export function roundsText(v) {
  return `${formatNumber(num(v), 1)} 轮`;
}

// Month, day, hour and minute, two digits each, on a 24-hour clock; "—" without a time.
export function shortDateTime(ms) {
  if (!Number.isFinite(ms) || ms <= 0) return '—';
  return formatShortDateTime(new Date(ms));
}

// The time left of the planet's current batch: `text` null means "未记填料".
export function batchTimeLeft(planet, nowMs) {
  const updated = num(planet?.updated_at);
  const hours = num(planet?.batch_hours);
  if (!updated || hours <= 0) return { text: null, cls: 'muted', tip: '尚无填料时间' };
  const endMs = updated * 1000 + hours * HOUR_MS;
  const left = endMs - nowMs;
  const cls = left <= 0 ? 'bad' : left < 6 * HOUR_MS ? 'warn' : 'ok';
  const tip = `上次填料 ${shortDateTime(updated * 1000)} · 本批 ${formatDuration(hours * 3600)} · 预计 ${shortDateTime(endMs)} 耗尽`;
  return { text: formatRemaining(left), cls, tip };
}

export function firstFeedText(planet) {
  const feeds = planet?.p1_feeds ?? [];
  if (feeds.length === 0) return '—';
  const first = formatCount(Math.ceil(num(feeds[0].quantity_per_run) * num(planet.runs)));
  return feeds.length > 1 ? `${first}…` : first;
}

export function feedPreviewText(preview) {
  return ` 自动投料：${preview.feeds?.length ?? 0} 种 P1 · 单流程投料 ${formatPrice(preview.feed_volume)} m³ · 生效容量 ${formatPrice(preview.effective_capacity)} m³ · 容量上限 ${preview.max_runs} 流程 `;
}

export function maxRunsConfirm(preview) {
  return `已填入容量上限：${formatCount(num(preview.max_runs))} 流程（floor(容量 ${formatCount(num(preview.effective_capacity))} ÷ 单流程 ${formatNumber(num(preview.feed_volume), 2)})）`;
}

// ---- top-up plan

export function hoursPerRun(planet) {
  const hours = num(planet?.batch_hours);
  const runs = num(planet?.runs);
  return hours > 0 && runs > 0 ? hours / runs : 0;
}

// How much of each input the planet has used up by `plannedMs`: only whole runs count, never more than `runs`.
export function topUpPlan(planet, plannedMs) {
  const runs = num(planet?.runs);
  const updated = num(planet?.updated_at);
  const perRunHours = hoursPerRun(planet);
  const elapsedS = updated ? Math.max(0, plannedMs - updated * 1000) / 1000 : 0;
  const usedRuns = perRunHours > 0 ? Math.min(runs, Math.floor(elapsedS / (perRunHours * 3600))) : 0;
  const lines = (planet?.p1_feeds ?? []).map((f) => {
    const toTopUp = Math.ceil(num(f.quantity_per_run) * usedRuns);
    const stock = num(f.stock);
    return {
      type_id: f.type_id,
      name: displayName(f),
      perRun: Math.ceil(num(f.quantity_per_run)),
      toTopUp,
      stock,
      shortage: Math.max(0, toTopUp - stock),
    };
  });
  return { perRunHours, elapsedS, usedRuns, runs, lines, total: lines.reduce((s, l) => s + l.toTopUp, 0) };
}

export function topUpText(plan, format) {
  return plan.lines.map((l) => `${format === 'id' ? l.type_id : l.name} ${l.toTopUp}`).join('\n');
}

export function topUpConfirm(planetName, plan) {
  return `已复制「${planetName}」本次补料：${plan.usedRuns} 流程 · ${plan.lines.length} 项`;
}

// A datetime-local field holds local time without a zone.
export function toLocalInput(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function readLocalInput(text, nowMs) {
  const ms = text ? new Date(text).getTime() : NaN;
  return Number.isFinite(ms) ? ms : nowMs;
}

// ---- feed lists

export function feedAmount(feed, runs, mode) {
  const q = num(feed.quantity_per_run);
  return mode === 'per_batch' ? Math.ceil(q) : Math.ceil(q * num(runs));
}

export function feedListText(planet, mode, format) {
  return (planet?.p1_feeds ?? [])
    .map((f) => `${format === 'id' ? f.type_id : f.name_cn || f.name} ${feedAmount(f, planet.runs, mode)}`)
    .join('\n');
}

export function feedListTotal(planet, mode) {
  return (planet?.p1_feeds ?? []).reduce((s, f) => s + feedAmount(f, planet.runs, mode), 0);
}

export function copyModeLabel(mode, runs) {
  return mode === 'per_batch' ? '单批' : `本轮（${runs} 流程）`;
}

export function feedCopyConfirm(planet, mode, format) {
  return `已复制「${planet.name}」填料清单：${planet.p1_feeds?.length ?? 0} 项 · ${copyModeLabel(mode, planet.runs)} · ${
    format === 'id' ? 'typeID 格式' : '中文格式'
  }`;
}

export function productNameOf(planet) {
  return planet?.product_name_cn || planet?.product_name || '';
}

export function allPlanetsText(planets) {
  return (planets ?? [])
    .map((p) => {
      const head = `【${p.name}】${productNameOf(p)} ×${p.runs} 流程`;
      const lines = feedListText(p, 'per_round', 'cn');
      return lines ? `${head}\n${lines}` : head;
    })
    .join('\n\n');
}

// ---- requirements

export function occupancyText(planet) {
  const cap = num(planet?.effective_capacity);
  const used = num(planet?.feed_volume) * num(planet?.runs);
  return cap > 0 ? formatNumber((used / cap) * 100, 1) : '—';
}

export function requirementsVolume(detail, planet) {
  if (planet) return (planet.p1_feeds ?? []).reduce((s, f) => s + num(f.total_volume), 0);
  return num(detail?.p1_total_volume);
}

// What the editor refuses before saving: runs are a whole number of 0 or more (0 keeps the planet idle),
// capacities and the customs tax are not negative. Null when the record can be saved.
export function planetRecordError(record) {
  const runs = record?.runs;
  if (runs === '' || runs === null || runs === undefined) return '请填写流程数（0 表示暂停生产）';
  if (typeof runs !== 'number' || !Number.isInteger(runs)) return '流程数必须是整数';
  if (runs < 0) return '流程数不能为负数';
  const negative = (v) => typeof v === 'number' && v < 0;
  if (negative(record.launchpad_capacity)) return '发射台容量不能为负数';
  if (negative(record.storage_capacity)) return '本地仓储容量不能为负数';
  if (negative(record.customs_tax_rate)) return '海关税率不能为负数';
  return null;
}

// ---- money

// A figure whose price did not come reads 无价格 in the warning colour, so it is not taken for a real amount.
export function unknownClass(v) {
  return typeof v === 'number' && Number.isFinite(v) ? '' : 'warn';
}

// A profit: its sign's colour when known, the warning colour of 无价格 when not, never the colour of a gain.
export function profitClass(v, good = 'ok') {
  if (!(typeof v === 'number' && Number.isFinite(v))) return 'warn';
  return v >= 0 ? good : 'bad';
}

// What the character's totals leave out: the planets short of a price are not in them.
export function totalsNote(detail) {
  const n = Number(detail?.unpriced_planets) || 0;
  if (n <= 0) return '';
  const known = typeof detail.total_profit === 'number' && Number.isFinite(detail.total_profit);
  return known ? `${n} 颗行星无价格，未计入合计` : `${n} 颗行星无价格，合计未知`;
}
