// Figures the page makes itself from parts that may be unknown (null: a price that did not come, or a figure
// made from one). A sum leaves the unknown parts out and counts them; with parts and none of them known it is
// unknown itself, since 0 would read as a real total. A difference, ratio or per-unit figure needs every
// part of both sides: made from a sum that left something out, it would read as the whole one's.
const known = (v) => typeof v === 'number' && Number.isFinite(v);

// A part as given: a number, null, or a sum this module made ({ value, left }).
function asSum(part) {
  if (part && typeof part === 'object') return { value: known(part.value) ? part.value : null, left: Number(part.left) || 0 };
  return { value: known(part) ? part : null, left: known(part) ? 0 : 1 };
}

// { value, left, known }: the sum of the known parts, and how many parts it left out.
export function knownSum(parts) {
  let value = 0;
  let left = 0;
  let count = 0;
  for (const part of parts ?? []) {
    const p = asSum(part);
    left += p.left;
    if (p.value === null) continue;
    value += p.value;
    count += 1;
  }
  return { value: count === 0 && left > 0 ? null : value, left, known: count };
}

// The figure of a part: its value when nothing was left out of it, else null.
function whole(part) {
  const p = asSum(part);
  return p.left === 0 ? p.value : null;
}

// a − b, or null unless both sides are whole.
export function knownDifference(a, b) {
  const x = whole(a);
  const y = whole(b);
  return x === null || y === null ? null : x - y;
}

// a ÷ b, or null unless both sides are whole and b is not 0.
export function knownRatio(a, b) {
  const x = whole(a);
  const y = whole(b);
  return x === null || y === null || y === 0 ? null : x / y;
}

// A per-unit figure: the total over a count above 0, or null unless the total is whole.
export function knownPerUnit(total, units) {
  return known(units) && units > 0 ? knownRatio(total, units) : null;
}
