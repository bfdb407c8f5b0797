// The query view's logic on a 5,000-order book, on the plain modules: filter, sort and station grouping
// recomputed for every side and sort, as a change of a filter does. Numbers, not pass/fail; the aim is
// under 20 ms for one recomputation.
//   node bench/query_view.mjs
import { performance } from 'node:perf_hooks';
import { bookStats, cappedRows, stationGroups, visibleOrders } from '../frontend/src/views/query/queryLogic.js';

function makeBook(count) {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const orders = [];
  for (let i = 0; i < count; i += 1) {
    const station = 60000000 + Math.floor(random() * 400);
    orders.push({
      order_id: i + 1,
      is_buy: random() < 0.4,
      station_id: station,
      station_name: `Station ${station}`,
      region_id: 10000002,
      security: Math.round(random() * 20 - 10) / 10,
      price: Math.round(random() * 1e6) / 100,
      volume_remain: Math.floor(random() * 1e5),
      min_volume: 1,
      expires: `2030-0${1 + Math.floor(random() * 9)}-1${Math.floor(random() * 9)} 00:00:00`,
      reported_at: '',
      is_npc: random() < 0.1,
      jumps: random() < 0.2 ? null : Math.floor(random() * 30),
    });
  }
  return { type_id: 34, type_name: 'Tritanium', orders };
}

const book = makeBook(5000);
const cases = [];
for (const side of ['sell', 'buy', 'all']) for (const sort of ['price', 'expiry', 'jumps']) cases.push({ side, sort, npcOnly: false, stationId: null });

function recompute(c) {
  const stats = bookStats(book, true);
  const sorted = visibleOrders(book, c);
  const table = cappedRows(sorted);
  const stations = c.side === 'all' ? [] : stationGroups(sorted, c.side, c.sort);
  return stats.sell + table.rows.length + stations.length;
}

for (let i = 0; i < 20; i += 1) for (const c of cases) recompute(c); // warm-up

console.log('query view logic, 5,000 orders: filter + sort + 400-row cap + station grouping');
for (const c of cases) {
  const times = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    recompute(c);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const worst = times[times.length - 1];
  console.log(`  side=${c.side.padEnd(4)} sort=${c.sort.padEnd(6)} median ${median.toFixed(2)} ms  worst ${worst.toFixed(2)} ms`);
}
