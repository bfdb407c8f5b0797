import { formatAmount } from '../../lib/format.js';

// A copy invented without a decryptor comes out at ME 2 / TE 4; a decryptor adds its own modifiers to these.
export const INVENTED_COPY = Object.freeze({ me: 2, te: 4 });

// The invention planner's request and the name it shows for the product it planned.
export function inventionRequest(form) {
  const req = {
    product_type_id: form.productTypeId,
    target_runs: Math.max(1, Math.floor(Number(form.runs) || 1)),
    me: Math.floor(Number(form.me) || 0),
    te: Math.floor(Number(form.te) || 0),
    decryptor_multiplier: Number(form.decryptor) || 1,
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
