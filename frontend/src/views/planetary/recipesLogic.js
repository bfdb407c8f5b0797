import { formatMoney } from '../../lib/format.js';
import { formatPercent, typeName } from './planetaryFormat.js';

// A recipe's tier is the tier of what it makes, as the product list knows it. The cycle time cannot tell the
// tiers apart (P2, P3 and P4 all take an hour), so it only labels a recipe whose product the list lacks:
// an hour or more is P4, half an hour P3.
export function recipeTier(recipe, productTiers = new Map()) {
  const known = productTiers.get(Number(recipe?.outputs?.[0]?.type_id));
  if (known) return known;
  const h = (Number(recipe?.cycle_time) || 0) / 3600;
  if (h >= 1) return 'P4';
  if (h >= 0.5) return 'P3';
  return 'P1/P2';
}

// type id → tier of every planetary product; an unusable answer gives an empty map.
export function productTierMap(products) {
  const map = new Map();
  for (const p of Array.isArray(products) ? products : []) {
    if (p && p.tier) map.set(Number(p.type_id), p.tier);
  }
  return map;
}

const DASH = '—';
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// The names of the items a recipe has no price for: the answer's own list, else its rows' flags.
export function missingPriceNames(recipe) {
  if (Array.isArray(recipe?.missing_prices)) return recipe.missing_prices;
  return [...(recipe?.inputs ?? []), ...(recipe?.outputs ?? [])].filter((m) => m?.missing_price).map((m) => typeName(m));
}

// The figures of one row. A side with an unpriced item has no total and the recipe no profit: "—", and the
// note names what is missing, rather than counting it as free.
export function recipeCells(recipe) {
  const missing = missingPriceNames(recipe);
  const priced = (rows) => !(rows ?? []).some((m) => m?.missing_price);
  const cost = isNumber(recipe?.input_cost) && priced(recipe.inputs) ? recipe.input_cost : null;
  const value = isNumber(recipe?.output_value) && priced(recipe.outputs) ? recipe.output_value : null;
  const whole = missing.length === 0 && cost !== null && value !== null;
  const profit = whole && isNumber(recipe.profit) ? recipe.profit : null;
  const margin = whole && isNumber(recipe.margin) ? recipe.margin : null;
  const perHour = whole && isNumber(recipe.profit_per_hour) ? recipe.profit_per_hour : null;
  const signClass = (v) => (v === null ? 'muted' : v >= 0 ? 'ok' : 'bad');
  return {
    cost: formatMoney(cost, { unknown: DASH }),
    value: formatMoney(value, { unknown: DASH }),
    profit: formatMoney(profit, { style: 'signed', unknown: DASH }),
    profitClass: signClass(profit),
    margin: margin === null ? DASH : formatPercent(margin),
    marginClass: signClass(margin),
    perHour: formatMoney(perHour, { style: 'signed', unknown: DASH }),
    missingNote: missing.length ? `无价格：${missing.join('、')}` : '',
  };
}
