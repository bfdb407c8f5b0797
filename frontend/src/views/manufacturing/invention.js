import { formatAmount } from '../../lib/format.js';
import { clampNumber } from '../../lib/numberField.js';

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
