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
