import { formatAmount, unpricedTotalNote } from '../../lib/format.js';
import { clampNumber } from '../../lib/numberField.js';
import { noteHeadline } from '../../lib/priceOutcome.js';

// A copy invented without a decryptor comes out at ME 2 / TE 4; a decryptor adds its own modifiers to these.
export const INVENTED_COPY = Object.freeze({ me: 2, te: 4 });

// The planner's fields and their ranges: an invented copy's ME and TE are never below 0 (a decryptor
// lowers them from 2 and 4 at most to 0 and 2).
export const INVENTION_RANGES = Object.freeze({
  runs: Object.freeze({ min: 1, max: 1_000_000, integer: true, fallback: 10 }),
  me: Object.freeze({ min: 0, max: 10, integer: true, fallback: INVENTED_COPY.me }),
  te: Object.freeze({ min: 0, max: 20, integer: true, fallback: INVENTED_COPY.te }),
  decryptor: Object.freeze({ min: 0.5, max: 2, fallback: 1 }),
});

// The invention planner's request and the name it shows for the product it planned: each field as its
// range reads it, the same value the field shows.
export function inventionRequest(form) {
  const R = INVENTION_RANGES;
  const req = {
    product_type_id: form.productTypeId,
    target_runs: clampNumber(form.runs, R.runs),
    me: clampNumber(form.me, R.me),
    te: clampNumber(form.te, R.te),
    decryptor_multiplier: clampNumber(form.decryptor, R.decryptor),
    with_price: true,
  };
  if (Number(form.decryptorId) > 0) req.decryptor_type_id = Number(form.decryptorId);
  if (Number(form.characterId) > 0) req.character_id = Number(form.characterId);
  if (Number(form.facilityId) > 0) req.facility_id = Number(form.facilityId);
  return req;
}

// The opening product is named from the plan itself, so the label always matches what was planned.
export function productLabel(plan) {
  const cn = typeof plan?.product_name_cn === 'string' ? plan.product_name_cn.trim() : '';
  return cn || plan?.product_name || '';
}

// A saving as the share it takes off: 0.32 → "32%", 0.354 → "35.4%".
export function savingText(ratio) {
  return typeof ratio === 'number' && Number.isFinite(ratio) ? `${formatAmount(ratio * 100, 2)}%` : '—';
}

// What the plan could not price. A price or a cost the market did not give is null in the plan: it reads
// 无价格, a figure computed from it reads —, and a total that leaves lines out says how many.
export const UNPRICED = '无价格';
const known = (v) => typeof v === 'number' && Number.isFinite(v);

export function costText(v, format) {
  return known(v) ? format(v) : UNPRICED;
}

export function inventionFigures(plan, { formatCompact, formatSigned }) {
  const leftOut = (n, total) => (known(total) && n > 0 ? unpricedTotalNote(n) : '');
  const materials = (Number(plan?.unpriced_invention_materials) || 0) + (Number(plan?.unpriced_manufacturing_materials) || 0);
  let profitWhy = '';
  if (!known(plan?.gross_profit)) {
    if (!known(plan?.product_unit_price)) profitWhy = '成品无价格，毛利未知';
    else if (materials > 0) profitWhy = `${materials} 项材料无价格，毛利未知`;
  }
  return {
    invention: costText(plan?.total_invention_cost, formatCompact),
    inventionNote: leftOut(plan?.unpriced_invention_materials, plan?.total_invention_cost),
    material: costText(plan?.total_material_cost, formatCompact),
    materialNote: leftOut(plan?.unpriced_manufacturing_materials, plan?.total_material_cost),
    unit: known(plan?.cost_per_unit) ? formatCompact(plan.cost_per_unit) : '—',
    unitNote: known(plan?.cost_per_unit) ? leftOut(materials, plan?.total_cost) : '',
    profit: known(plan?.gross_profit) ? formatSigned(plan.gross_profit) : '—',
    profitClass: known(plan?.gross_profit) ? (plan.gross_profit >= 0 ? 'pos' : 'neg') : '',
    profitWhy,
  };
}

// A plan made while the market gave no answer says so, naming the service (the note's first line; the whole
// note is the line's tooltip), in place of a silent result.
export function inventionMarketProblem(plan) {
  return plan?.market_note ? `规划已生成，但市场价格未取全 · ${noteHeadline(plan.market_note)}` : '';
}

// The copy an invention yields with this decryptor (none: null): ME 2 / TE 4 plus its modifiers.
export function inventedCopy(decryptor) {
  return { me: INVENTED_COPY.me + (decryptor?.me_modifier ?? 0), te: INVENTED_COPY.te + (decryptor?.te_modifier ?? 0) };
}

const signed = (n) => (n > 0 ? `+${n}` : n < 0 ? `−${-n}` : '±0');

// A decryptor as the list offers it: its Chinese name and its four figures.
export function decryptorLabel(d) {
  const name = (typeof d.name_cn === 'string' && d.name_cn.trim()) || d.name;
  return `${name}（×${formatAmount(d.probability_multiplier, 2)} · ME ${signed(d.me_modifier)} · TE ${signed(d.te_modifier)} · 流程 ${signed(d.run_modifier)}）`;
}

// What each request field is called above the results.
const REQUEST_LABELS = [
  ['product_type_id', '成品'],
  ['target_runs', '目标流程'],
  ['me', '蓝图 ME'],
  ['te', '蓝图 TE'],
  ['character_id', '关联人物'],
  ['facility_id', '关联设施'],
  ['decryptor_type_id', '解密器'],
  ['decryptor_multiplier', '解密器'],
];

// The fields whose value now differs from the request the shown plan answered (none without a plan).
export function changedSincePlan(planned, now) {
  if (!planned || !now) return [];
  const names = [];
  for (const [key, label] of REQUEST_LABELS) {
    if ((planned[key] ?? null) !== (now[key] ?? null) && !names.includes(label)) names.push(label);
  }
  return names;
}

// The line over results that no longer match the fields above them.
export function staleNote(changed) {
  return changed.length ? `⚠ ${changed.join('、')}已修改，下方结果仍按上次的参数计算，点「计算规划」更新` : '';
}
