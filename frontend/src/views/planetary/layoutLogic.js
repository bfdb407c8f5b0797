// The layout tab's rules: the product it opens on, the preview request, structure counts, meter colours and
// the sums over the existing planets.
import { firstProduct } from './charactersLogic.js';

export const PREVIEW_DELAY_MS = 180;

export const RESERVE_OPTIONS = [0, 0.05, 0.1, 0.15, 0.2].map((v) => ({ value: v, label: `${Math.round(v * 100)}%` }));
export const STORAGE_OPTIONS = [0, 1, 2].map((v) => ({ value: v, label: `${v} 座` }));
export const FLOW_TIERS = [
  { tier: 'P1', label: '采集 / 基础' },
  { tier: 'P2', label: '精炼' },
  { tier: 'P3', label: '专用' },
  { tier: 'P4', label: '高级' },
];

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

// The stored product when the list has it, else the first P4, else the first product, else 0.
export function productToUse(products, stored) {
  const list = products ?? [];
  if (list.some((p) => p.type_id === stored)) return stored;
  return firstProduct(list)?.type_id ?? 0;
}

// `settings`: the nine stored values; `tier`: the chosen product's tier. Null when nothing is to be asked.
export function layoutRequest(settings, tier) {
  const product = num(settings.product);
  if (product <= 0) return null;
  const typed = settings.factoryCount;
  const count = typed === '' || typed === null || typed === undefined ? 1 : num(typed);
  return {
    product_type_id: product,
    command_center_level: settings.cc,
    factory_count: settings.autoFactory ? 0 : Math.max(1, count),
    link_reserve: settings.linkReserve,
    extractor_heads: tier === 'P1' ? settings.heads : 0,
    storage_count: settings.storage,
    planet_type: settings.planetType,
    launchpad_capacity: settings.launchpad,
  };
}

export function structureOf(layout, kind) {
  return (layout?.structures ?? []).find((s) => s.kind === kind) ?? null;
}

export function structureCount(layout, kind, fallback = 0) {
  return structureOf(layout, kind)?.count ?? fallback;
}

export function meterClass(percent) {
  const p = num(percent);
  if (p >= 100) return 'bad';
  if (p >= 90) return 'warn';
  return 'ok';
}

export function meterWidth(percent) {
  return `${Math.max(0, Math.min(num(percent), 100))}%`;
}

const BUFFER_KINDS = ['launchpad', 'storage', 'ecu', 'head'];

export function layoutTotals(entries) {
  const totals = { planets: (entries ?? []).length, launchpad: 0, storage: 0, ecu: 0, head: 0, factories: 0, output: 0 };
  for (const e of entries ?? []) {
    for (const s of e.layout?.structures ?? []) {
      if (BUFFER_KINDS.includes(s.kind)) totals[s.kind] += num(s.count);
      else totals.factories += num(s.count);
    }
    totals.output += num(e.layout?.output_per_hour);
  }
  return totals;
}

export function tierFlow(entries) {
  return FLOW_TIERS.map(({ tier, label }) => {
    const mine = (entries ?? []).filter((e) => e.layout?.tier === tier);
    return {
      tier,
      label,
      planets: mine.length,
      factories: mine.reduce((s, e) => s + num(e.layout.factory_count), 0),
      output: mine.reduce((s, e) => s + num(e.layout.output_per_hour), 0),
      empty: mine.length === 0,
    };
  });
}
