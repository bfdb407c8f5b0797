// Appended to the engine's module glue: turns one Float64Array of (id, base, value) triples into the Map of
// AttributeOutput records, so a whole item crosses the boundary in one call.
Module['zavAttributeMap'] = function (triples) {
  const map = new Map();
  for (let i = 0; i < triples.length; i += 3) map.set(triples[i], { base: triples[i + 1], value: triples[i + 2] });
  return map;
};

// A Map or plain object of id → number as one Float64Array of (id, value) pairs; null when a key is not an
// identifier or a value not a number, so the engine reads that map entry by entry and names the fault.
Module['zavNumberEntries'] = function (v) {
  const out = [];
  const id = (key) => {
    const n = typeof key === 'number' ? key : typeof key === 'string' && /^[+-]?[0-9]+$/.test(key) ? Number(key) : NaN;
    return Number.isInteger(n) && n >= -2147483648 && n <= 2147483647 ? n : null;
  };
  if (v instanceof Map) {
    for (const [key, value] of v) {
      const k = id(key);
      if (k === null || typeof value !== 'number') return null;
      out.push(k, value);
    }
  } else if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
    for (const key of Object.keys(v)) {
      const value = v[key];
      if (value === undefined) continue;
      const k = id(key);
      if (k === null || typeof value !== 'number') return null;
      out.push(k, value);
    }
  } else {
    return null;
  }
  return Float64Array.from(out);
};
