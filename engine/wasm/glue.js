// Appended to the engine's module glue: turns one Float64Array of (id, base, value) triples into the Map of
// AttributeOutput records, so a whole item crosses the boundary in one call.
Module['zavAttributeMap'] = function (triples) {
  const map = new Map();
  for (let i = 0; i < triples.length; i += 3) map.set(triples[i], { base: triples[i + 1], value: triples[i + 2] });
  return map;
};
