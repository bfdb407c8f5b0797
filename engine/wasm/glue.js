// Appended to the engine's module glue: turns one Float64Array of (id, base, value) triples into the Map of
// AttributeOutput records, so a whole item crosses the boundary in one call.
Module['zavAttributeMap'] = function (triples) {
  const map = new Map();
  for (let i = 0; i < triples.length; i += 3) map.set(triples[i], { base: triples[i + 1], value: triples[i + 2] });
  return map;
};

// What the engine's reader asks of a value, in one crossing: 1 an array, 2 a Map, 3 another iterable object
// (a Set, a generator…), 4 any other object, 0 anything else (strings are not lists here).
Module['zavShapeOf'] = function (v) {
  if (Array.isArray(v)) return 1;
  if (typeof v !== 'object' || v === null) return 0;
  if (v instanceof Map) return 2;
  return typeof v[Symbol.iterator] === 'function' ? 3 : 4;
};

// A frozen object cannot change, so its pairs are worked out once: the page hands the same frozen skill
// levels to every calculation until a level changes.
const frozenNumberEntries = new WeakMap();

// A Map or plain object of id → number as one Float64Array of (id, value) pairs; null when a key is not an
// identifier or a value not a number, so the engine reads that map entry by entry and names the fault.
Module['zavNumberEntries'] = function (v) {
  const frozen = v !== null && typeof v === 'object' && !(v instanceof Map) && Object.isFrozen(v);
  if (frozen && frozenNumberEntries.has(v)) return frozenNumberEntries.get(v);
  const entries = numberEntries(v);
  if (frozen) frozenNumberEntries.set(v, entries);
  return entries;
};

function numberEntries(v) {
  // Decimal digits with an optional sign, as /^[+-]?[0-9]+$/ says, without a regular expression per key: a
  // pilot's skills are some five hundred keys on every calculation.
  const decimal = (key) => {
    const n = key.length;
    let i = key.charCodeAt(0) === 43 || key.charCodeAt(0) === 45 ? 1 : 0;
    if (i >= n) return false;
    for (; i < n; i++) {
      const c = key.charCodeAt(i);
      if (c < 48 || c > 57) return false;
    }
    return true;
  };
  const id = (key) => {
    const n = typeof key === 'number' ? key : typeof key === 'string' && decimal(key) ? Number(key) : NaN;
    return Number.isInteger(n) && n >= -2147483648 && n <= 2147483647 ? n : null;
  };
  let out;
  let at = 0;
  if (v instanceof Map) {
    out = new Float64Array(v.size * 2);
    for (const [key, value] of v) {
      const k = id(key);
      if (k === null || typeof value !== 'number') return null;
      out[at++] = k;
      out[at++] = value;
    }
  } else if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
    const keys = Object.keys(v);
    out = new Float64Array(keys.length * 2);
    for (const key of keys) {
      const value = v[key];
      if (value === undefined) continue;
      const k = id(key);
      if (k === null || typeof value !== 'number') return null;
      out[at++] = k;
      out[at++] = value;
    }
  } else {
    return null;
  }
  return at === out.length ? out : out.slice(0, at);
}
