// The query view's own rules: the order book's figures, filters, stable sorts and per-station sums, the
// security classes, the suggestion searches' timing and keys, and the minerals board. No Vue here.
import { formatSecurity, securityClass } from '../../lib/security.js';
import { MINERAL_TYPES } from '../../lib/tables.js';
import { buySide, sellSide, spreadOf } from '../../lib/priceSides.js';

export const ROW_CAP = 400;

// The one security rule of every view: the figure as the game shows it, and its colour.
export const secClass = securityClass;
export const secText = formatSecurity;

const hasJumps = (o) => o.jumps !== null && o.jumps !== undefined;

// Sell and buy counts, NPC supply, best prices and, with a home system, the nearest sell point.
export function bookStats(book, withHome) {
  let sell = 0;
  let buy = 0;
  let npc = 0;
  const npcStations = new Set();
  let lowestSell = 0;
  let highestBuy = 0;
  let nearest = null;
  for (const o of book?.orders ?? []) {
    if (o.is_buy) {
      buy += 1;
      if (o.price > highestBuy) highestBuy = o.price;
    } else {
      sell += 1;
      if (o.price > 0 && (lowestSell === 0 || o.price < lowestSell)) lowestSell = o.price;
      if (withHome && hasJumps(o) && (!nearest || o.jumps < nearest.jumps || (o.jumps === nearest.jumps && o.price < nearest.price))) {
        nearest = o;
      }
    }
    if (o.is_npc) {
      npc += 1;
      npcStations.add(o.station_id);
    }
  }
  return { sell, buy, npc, npcStations: npcStations.size, lowestSell, highestBuy, nearest };
}

export function filterOrders(orders, { side = 'sell', npcOnly = false, stationId = null } = {}) {
  return (orders ?? []).filter(
    (o) =>
      (side === 'all' || (side === 'buy' ? o.is_buy : !o.is_buy)) &&
      (!npcOnly || o.is_npc) &&
      (stationId === null || stationId === undefined || o.station_id === stationId),
  );
}

const byText = (a, b) => String(a ?? '').localeCompare(String(b ?? ''));

// Null jumps count as farther than any count.
const jumpsOf = (o) => (hasJumps(o) ? o.jumps : null);
function cmpJumps(x, y) {
  const a = jumpsOf(x);
  const b = jumpsOf(y);
  if (a !== null && b !== null) return a - b;
  if (a !== null) return -1;
  if (b !== null) return 1;
  return 0;
}

// A stable sort on a copy. Prices run high to low on the buy side and low to high otherwise.
export function sortOrders(orders, side, sort) {
  const dir = side === 'buy' ? -1 : 1;
  let cmp;
  if (sort === 'jumps') cmp = (a, b) => cmpJumps(a, b) || dir * (a.price - b.price);
  else if (sort === 'expiry') cmp = (a, b) => byText(a.expires, b.expires);
  else cmp = (a, b) => dir * (a.price - b.price) || byText(a.expires, b.expires);
  return [...orders].sort(cmp);
}

export function visibleOrders(book, opts) {
  return sortOrders(filterOrders(book?.orders, opts), opts.side, opts.sort);
}

export function cappedRows(list) {
  const rows = list.length > ROW_CAP ? list.slice(0, ROW_CAP) : list;
  return { rows, note: list.length > ROW_CAP ? `共 ${list.length} 条，仅显示前 ${rows.length} 条` : '' };
}

// One entry per station over the whole sorted list, in first-seen order, then sorted.
export function stationGroups(list, side, sort) {
  const byId = new Map();
  for (const o of list) {
    let g = byId.get(o.station_id);
    if (!g) {
      g = { station_id: o.station_id, station_name: o.station_name, security: o.security, count: 0, volume: 0, npc: false, best: null, jumps: null };
      byId.set(o.station_id, g);
    }
    g.count += 1;
    g.volume += o.volume_remain;
    g.npc = g.npc || !!o.is_npc;
    if (g.best === null || (side === 'buy' ? o.price > g.best : o.price < g.best)) g.best = o.price;
    if (hasJumps(o) && (g.jumps === null || o.jumps < g.jumps)) g.jumps = o.jumps;
  }
  const dir = side === 'buy' ? -1 : 1;
  return [...byId.values()].sort(
    (a, b) =>
      (sort === 'jumps' ? cmpJumps(a, b) : 0) ||
      dir * (a.best - b.best) ||
      b.security - a.security ||
      byText(a.station_name, b.station_name),
  );
}

export const showGrouped = (group, side) => !!group && side !== 'all';

export function stationFilterName(book, stationId) {
  return book?.orders?.find((o) => o.station_id === stationId)?.station_name || '已选站点';
}

// The sort follows the home system: "price" becomes "jumps" when one is set, "jumps" becomes "price" when
// it is cleared; "expiry" stays either way.
export const sortAfterPick = (sort) => (sort === 'price' ? 'jumps' : sort);
export const sortAfterClear = (sort) => (sort === 'jumps' ? 'price' : sort);

export function dataSourceLabel(profile, marketHost) {
  if (!profile) return '数据源：加载中…';
  if (profile.data_source === 'ceve_market') {
    return `数据源：${marketHost} 国服 · ${profile.label}（${profile.default_location || '未配置地点'}）`;
  }
  return `数据源：CCP 官方 ESI · ${profile.label}${profile.default_location ? `（${profile.default_location}）` : ''}`;
}

export function nearestText(stats, hasHome, hasBook, formatPrice) {
  if (!hasHome) return '设置后显示每个卖点离你几跳';
  if (stats?.nearest) return `最近卖点：${stats.nearest.station_name} · ${stats.nearest.jumps} 跳 · ${formatPrice(stats.nearest.price)}`;
  return hasBook ? '没有可计算距离的卖点（玩家建筑或数据缺失）' : '';
}

// ---- the suggestion searches

// Highlight after Down (+1) or Up (−1); from no highlight (−1) Up lands on the last but one.
export function moveHighlight(index, step, count) {
  if (count <= 0) return -1;
  return (index + step + count) % count;
}

// 220 ms after the last change the search runs; each change cancels a pending one; for 500 ms after a
// pick, the change the pick itself causes starts nothing. `run(text)` resolves with the suggestions.
export function createSuggestSearch({ run, onResults, onEmpty, delay = 220, guard = 500, now = () => Date.now() }) {
  let timer = null;
  let guardUntil = 0;
  let generation = 0;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    generation += 1;
  };
  return {
    changed(text) {
      cancel();
      if (now() < guardUntil) return;
      const trimmed = String(text ?? '').trim();
      if (!trimmed) {
        onEmpty?.();
        return;
      }
      const mine = generation;
      timer = setTimeout(async () => {
        timer = null;
        let results;
        try {
          results = await run(trimmed);
        } catch {
          results = [];
        }
        if (mine === generation) onResults(Array.isArray(results) ? results : []);
      }, delay);
    },
    picked() {
      cancel();
      guardUntil = now() + guard;
    },
    cancel,
    get pending() {
      return timer !== null;
    },
  };
}

// Enter in the item search: the highlighted suggestion, a bare type id, or the first suggestion.
export function itemEnterTarget(text, suggestions, highlight) {
  if (highlight >= 0 && suggestions[highlight]) return { pick: suggestions[highlight] };
  const trimmed = String(text ?? '').trim();
  if (/^\d+$/.test(trimmed)) return { typeId: Number(trimmed) };
  if (suggestions.length) return { pick: suggestions[0] };
  return null;
}

export const typeDisplayName = (t) => (typeof t?.name_cn === 'string' && t.name_cn.trim() ? t.name_cn.trim() : t?.name ?? '');

// The book's title: the reply's name, else the name the view already knows for that type (a picked
// suggestion or chip), and only then the bare id.
export function bookTitle(book, knownNames) {
  const replied = typeof book?.type_name === 'string' ? book.type_name.trim() : '';
  if (replied) return replied;
  const known = knownNames?.get?.(book?.type_id);
  return known ? known : `typeID ${book?.type_id}`;
}

export const INTRO_CHIPS = [
  { label: '探索级', typeId: 586 },
  { label: '三钛合金', typeId: 34 },
  { label: '盖伦特护卫舰', typeId: 3328 },
];

// ---- the minerals board

export const mineralList = () => MINERAL_TYPES.map((m) => ({ type_id: m.typeId ?? m.type_id, name: m.name, record: null }));

export function addMineral(list, text) {
  const id = Number(String(text ?? '').trim());
  if (!Number.isFinite(id) || id <= 0 || String(text ?? '').trim() === '') return { list, clear: false };
  if (list.some((e) => e.type_id === id)) return { list, clear: true };
  return { list: [...list, { type_id: id, name: `typeID ${id}`, record: null }], clear: true };
}

// `failed`: the types the market gave no new price for. Such a type keeps its cached record of any age, or,
// with none, is marked failed rather than shown as a price of 0 with no orders.
export function withRecords(list, records, failed = new Set()) {
  const byId = new Map((records ?? []).map((r) => [Number(r.type_id), r]));
  return list.map((e) => {
    const record = byId.get(e.type_id) ?? null;
    const lost = failed.has(Number(e.type_id));
    if (lost && !(record && Number(record.fetched_at))) return { ...e, record: null, failed: true };
    return { ...e, record, failed: lost };
  });
}

// Each side for itself: a side without an order is unknown (null), and so is the spread without both.
export function mineralCells(entry) {
  const r = entry.record;
  return {
    buy: buySide(r),
    sell: sellSide(r),
    spread: spreadOf(r),
    orders: r && r.order_count >= 0 ? String(r.order_count) : '—',
    // Shown in place of the age when the fetch failed and no earlier price is kept.
    when: entry.failed && !r ? '取价失败' : null,
  };
}
