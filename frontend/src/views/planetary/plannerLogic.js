// The allocation planner's rules: who takes part, what is asked, the chips of a plan and the texts of applying it.
import { formatPercent } from './planetaryFormat.js';
import { formatMoney } from '../../lib/format.js';
import { colonyLimit } from './charactersLogic.js';

export const PLAN_DELAY_MS = 350;

export const MODES = [
  { value: 'profit', title: '利润最大化', description: '优先把工厂槽位投入单位槽位利润最高的产物，收益最高但产物集中。' },
  { value: 'balanced', title: '产值均衡化', description: '按小时产值均分到该层级的所有产物，低值产物会获得更多产线，而不是平均分线。' },
];

export const TIER_BUTTONS = ['P1', 'P2', 'P3', 'P4'];

export function modeTitle(mode) {
  return MODES.find((m) => m.value === mode)?.title ?? '';
}

// The stored choice keeps only characters that still exist; when none is left everyone takes part.
export function pruneSelection(stored, characters) {
  const ids = (characters ?? []).map((c) => c.id);
  const kept = [...(stored ?? [])].filter((id) => ids.includes(id));
  return kept.length > 0 ? kept : ids;
}

export function characterChips(characters, selected) {
  return (characters ?? []).map((c) => ({
    id: c.id,
    name: c.name,
    slots: `${colonyLimit(c.skill_planetology)} 星`,
    on: selected.has(c.id),
  }));
}

export function planRequest({ region, mode, tier, maxProducts, reassign, characterIds }) {
  return {
    region_id: region,
    mode,
    target_tier: tier,
    max_products: maxProducts,
    allow_reassign: reassign,
    character_ids: [...characterIds],
  };
}

const moneyPerHour = (v) => (v === null || v === undefined ? formatMoney(null) : `${formatMoney(v, { style: 'compact' })} ISK`);

export function planCards(plan) {
  return [
    { label: '角色', value: `${plan.characters?.length ?? 0} 名` },
    { label: '星球槽位', value: `${plan.total_slots} 个` },
    { label: '已分配', value: `${plan.assigned_slots} 个` },
    { label: '剩余', value: `${plan.remaining_slots} 个` },
    // A plan that could not be made for want of prices has no totals: 无价格, never "0 ISK".
    { label: '预计利润 / 小时', value: moneyPerHour(plan.total_profit_per_hour) },
    { label: '预计产值 / 小时', value: moneyPerHour(plan.total_output_value_per_hour) },
  ];
}

// One chip per product of a character: its assignments by product in first-seen order, planets summed.
export function productChips(character) {
  const byProduct = new Map();
  for (const a of character?.assignments ?? []) {
    const seen = byProduct.get(a.product_type_id);
    if (seen) seen.planets += a.planets;
    else byProduct.set(a.product_type_id, { product_type_id: a.product_type_id, name: a.product_name, planets: a.planets });
  }
  return [...byProduct.values()].map((c) => ({ ...c, text: `${c.name} ×${c.planets} 星 ` }));
}

export function buildAssignments(plan) {
  const out = [];
  for (const c of plan?.characters ?? []) {
    for (const a of c.assignments ?? []) {
      out.push({ character_id: c.character_id, product_type_id: a.product_type_id, planets: a.planets });
    }
  }
  return out;
}

// The request that writes the plan. A plan made on free slots must not rewrite the existing planets, so the
// plan's own reassign flag goes along with it.
export function applyRequest(plan, assignments) {
  return { assignments, reuse_existing: true, allow_reassign: plan.allow_reassign !== false };
}

// Why a plan cannot be applied, or null.
export function applyRefusal(plan, assignments) {
  if (!plan || !(plan.characters?.length > 0)) return '先生成方案，再点「一键布置」';
  if (assignments.length === 0) return '方案里没有可布置的产线';
  return null;
}

export function applyConsent(plan, assignments) {
  const planets = assignments.reduce((s, a) => s + a.planets, 0);
  const lines = [`将把 ${plan.characters.length} 个角色、共 ${planets} 颗行星按方案写入当前服务器。`, ''];
  if (plan.allow_reassign !== false) lines.push('· 已存在的行星会按 A→B→C 顺序改写产物与投料');
  lines.push('· 多出来的旧行星不会自动删除', '', '继续布置吗？');
  return lines.join('\n');
}

export function applyConfirmation(result) {
  const parts = [`已布置 ${result.total_planets} 颗行星`, `新建 ${result.created}`, `改写 ${result.updated}`];
  if (result.kept_extra > 0) parts.push(`${result.kept_extra} 颗旧行星未参与方案（保留）`);
  return parts.join(' · ');
}

export function shareText(share) {
  const v = Number(share);
  return formatPercent(v, 1);
}

// A wait that restarts on every call: the last call runs `ms` after it was made.
export function restartingTimer(ms, run) {
  let handle = null;
  return {
    schedule() {
      if (handle !== null) clearTimeout(handle);
      handle = setTimeout(() => {
        handle = null;
        run();
      }, ms);
    },
    cancel() {
      if (handle !== null) clearTimeout(handle);
      handle = null;
    },
    get pending() {
      return handle !== null;
    },
  };
}
