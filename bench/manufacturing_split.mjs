// The planner's automatic line split on a plan of 150 component rows in five layers, maxLines 99, on the
// plain module the page uses. Numbers, not pass/fail; the aim is under 50 ms for one split.
//   node bench/manufacturing_split.mjs
import { performance } from 'node:perf_hooks';
import { defaultSettings } from '../frontend/src/views/manufacturing/facilities.js';
import { autoSplit } from '../frontend/src/views/manufacturing/planner.js';

function makeRows(count) {
  let seed = 11;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const rows = [];
  const layers = 5;
  for (let i = 0; i < count; i += 1) {
    const level = layers - 1 - Math.floor((i * layers) / count);
    const deeper = rows.filter((r) => r.level === level + 1);
    const inputs = deeper.length ? Array.from({ length: 3 }, () => deeper[Math.floor(random() * deeper.length)].type_id) : [];
    rows.push({
      type_id: 1000 + i,
      level,
      recipe_kind: random() < 0.2 ? 'reaction' : 'manufacturing',
      remaining_qty: 10,
      runs: 1 + Math.floor(random() * 200),
      time_per_run: 60 + Math.floor(random() * 7200),
      input_type_ids: inputs,
    });
  }
  return rows;
}

const rows = makeRows(150);
const ctx = { settings: defaultSettings('tranquility'), bonuses: { structureTeBonus: 0, reactionTeBonus: 0 }, assign: { lines: {}, chars: {}, facilities: {} }, characters: [], maxLines: 99 };

autoSplit(rows, ctx);
const times = [];
let last = null;
for (let i = 0; i < 20; i += 1) {
  const t0 = performance.now();
  last = autoSplit(rows, ctx);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
console.log(`manufacturing_split rows=150 maxLines=99 median=${times[10].toFixed(2)} ms max=${times[19].toFixed(2)} ms (aim < 50 ms)`);
console.log(last.message);
