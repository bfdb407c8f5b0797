// The trading view's own rules: the per-server lists, fees, flip rows and their score, the summary, the
// advice cards, the shopping list, the clearance rows and the texts it copies. No Vue here.
import { displayName, formatCount, formatMoney, formatNumber, formatPercent, formatPrice, formatVolumeAmount } from '../../lib/format.js';
import { clampNumber } from '../../lib/numberField.js';
import { knownSum } from '../../lib/known.js';
import { buySide, hasEitherSide, pricedTimes, sellSide, spreadOf } from '../../lib/priceSides.js';

export const DEFAULT_WATCHLIST = [
  [34, '三钛合金'],
  [35, '类晶体胶矿'],
  [36, '类银超金属'],
  [37, '同位聚合体'],
  [38, '超新星诺克石'],
  [39, '晶状石英核岩'],
  [40, '超噬矿'],
  [4051, '氮燃料块'],
  [4246, '氢燃料块'],
  [4247, '氦燃料块'],
  [4312, '氧燃料块'],
].map(([type_id, name]) => ({ type_id, name, name_cn: name }));

export const TABS = ['flip', 'advice', 'chart', 'buy', 'clear'];
export const normalizeTab = (tab) => (TABS.includes(tab) ? tab : 'flip');

export const CHART_RANGES = [
  { label: '6 小时', limit: 24 },
  { label: '24 小时', limit: 96 },
  { label: '3 天', limit: 288 },
  { label: '7 天', limit: 672 },
];

export const serverKey = (profile) => profile?.id || 'unknown';
export const watchKey = (serverId) => `orvelle.trading.watchlist.${serverId}`;
export const buyKey = (serverId) => `orvelle.trading.buy.${serverId}`;

function readArray(storage, key) {
  try {
    const text = storage.getItem(key);
    if (text === null) return null;
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// The lists are plain JSON arrays under their full keys: the frame's preload reads the same keys.
export function loadWatchlist(storage, serverId) {
  return readArray(storage, watchKey(serverId)) ?? DEFAULT_WATCHLIST.map((w) => ({ ...w }));
}
export function loadBuylist(storage, serverId) {
  return readArray(storage, buyKey(serverId)) ?? [];
}
export function saveList(storage, key, list) {
  try {
    storage.setItem(key, JSON.stringify(list));
  } catch {
    // a full storage loses the list, nothing more
  }
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Fee inputs in percent from the profile; 0.05 and 0.01 while the profile carries none.
export function feeInputs(profile) {
  const tax = typeof profile?.sales_tax_rate === 'number' ? profile.sales_tax_rate : 0.05;
  const fee = typeof profile?.broker_fee_rate === 'number' ? profile.broker_fee_rate : 0.01;
  return { salesTax: round6(tax * 100), brokerFee: round6(fee * 100) };
}
const round6 = (v) => Math.round(v * 1e6) / 1e6;

// The view's number fields and their ranges. A fee is a share of the price: a negative one would pay the
// seller more than the market price.
export const TRADING_RANGES = Object.freeze({
  fee: Object.freeze({ min: 0, max: 100 }),
  minMargin: Object.freeze({ min: -100, max: 10_000 }),
  minVolume: Object.freeze({ min: 0, max: 1e12, integer: true }),
  quantity: Object.freeze({ min: 1, max: 1e12, integer: true, fallback: 1 }),
  cellQuantity: Object.freeze({ min: 0, max: 1e12, integer: true }),
  // An empty price cell is a row without a price (无价格), not a price of 0.
  cellPrice: Object.freeze({ min: 0, max: 1e15, optional: true }),
});
const feePct = (v) => clampNumber(Number.isFinite(Number(v)) ? Number(v) : 0, TRADING_RANGES.fee);

export function netFactor(salesTaxPct, brokerFeePct) {
  return Math.max(0, 1 - feePct(salesTaxPct) / 100 - feePct(brokerFeePct) / 100);
}

// A station trader pays the broker fee twice: on the buy order placed and on the sell order listed. The
// sell side keeps the net factor, the buy side costs the price times (1 + fee).
export function flipFees(salesTaxPct, brokerFeePct) {
  return { net: netFactor(salesTaxPct, brokerFeePct), buy: 1 + feePct(brokerFeePct) / 100 };
}

// The Chinese servers price through the market-statistics service, which carries neither order counts nor
// a history: the notes about that belong to those servers only.
export const statsServiceMarket = (profile) => profile?.data_source === 'ceve_market';

export function flipHint(profile) {
  const base = '按扣税后的净卖价与含经纪人费的买价计算';
  return statsServiceMarket(profile) ? `${base}；国服接口不返回订单笔数，评分按价差与盘口量估算` : base;
}

export function chartHint(profile) {
  const base = '走势按本地记录累积，每 15 分钟记一条；每次刷新行情 / 打开走势图也会补记当前价。';
  return statsServiceMarket(profile) ? `${base} 国服没有公开历史接口，因此以本地记录为准。` : base;
}

export function marketLabel(profile) {
  if (profile?.data_source === 'ceve_market') return profile.id === 'dawn' ? '索巴色基' : '吉他';
  return '按星域';
}

// None without a usable snapshot. The Chinese services report no order counts (order_count < 0): the
// orders then count 0 in the score. `fees` is what flipFees gives. With one side of the book empty the
// flip's figures are unknown (null), not 0: they rank after every known one.
export function flipRow(item, snap, fees) {
  if (!hasEitherSide(snap)) return null;
  const buy = buySide(snap);
  const sell = sellSide(snap);
  const both = buy !== null && sell !== null;
  const netSell = pricedTimes(sell, fees.net);
  const profit = !both ? null : netSell > 0 ? netSell - buy * fees.buy : 0;
  const margin = profit === null ? null : profit / buy;
  const bv = num(snap.buy_volume);
  const sv = num(snap.sell_volume);
  let volume = Math.min(bv, sv);
  if (volume === 0) volume = Math.max(bv, sv);
  const orders = num(snap.buy_orders) + num(snap.sell_orders);
  const score = profit === null ? null : profit > 0 ? (profit * Math.log10(1 + Math.max(volume, 0))) / (1 + orders * 0.04) : 0;
  return {
    type_id: item.type_id,
    item,
    snap,
    netSell,
    profit,
    margin,
    spread: spreadOf(snap),
    volume,
    orders,
    score,
    noOrderCount: num(snap.order_count) < 0,
  };
}

export function flipRows(watchlist, snapshots, fees) {
  const rows = [];
  for (const item of watchlist) {
    const row = flipRow(item, snapshots.get(Number(item.type_id)), fees);
    if (row) rows.push(row);
  }
  return rows;
}

export function flipSummary(rows) {
  const opportunities = rows.filter((r) => r.profit > 0);
  let best = null;
  for (const r of opportunities) if (!best || r.margin > best.margin) best = r;
  return {
    priced: rows.length,
    // Items with one side of the book only: no profit, so neither counted among the opportunities nor in a margin.
    oneSided: rows.filter((r) => r.profit === null).length,
    opportunities: opportunities.length,
    best,
    // The order books' volumes come with their prices: with no item priced they are unknown, not 0.
    totalVolume: rows.length ? rows.reduce((s, r) => s + r.volume, 0) : null,
    // No opportunity, no average: unknown (—), never 0.00 % beside a best margin of —.
    averageMargin: opportunities.length ? opportunities.reduce((s, r) => s + r.margin, 0) / opportunities.length : null,
  };
}

export function oneSidedNote(count) {
  return `${count} 项缺买价或卖价，未计入`;
}

// The watch items the last refresh failed for that have no price on screen: the lists below cannot count them.
export function failedWithoutPrice(watchlist, snapshots, failed) {
  if (!failed?.size) return 0;
  return watchlist.filter((w) => {
    const id = Number(w.type_id);
    const snap = snapshots.get(id);
    return failed.has(id) && !hasEitherSide(snap);
  }).length;
}

// What an empty list of flips says: a market that failed is not a market without opportunities.
// `priced`: flip rows there are; `failed`: watch items left without a price by a failed refresh.
export function emptyFlipsText(priced, failed) {
  if (failed > 0 && priced === 0) return `${failed} 个自选物品未取到价格（市场服务取价失败），无法判断倒货机会`;
  if (failed > 0) return `当前筛选下没有可交易机会（另有 ${failed} 个自选物品未取到价格，未参与计算）`;
  return '当前筛选下没有可交易机会';
}

export function emptyAdviceText(priced, failed) {
  if (failed > 0 && priced === 0) return `${failed} 个自选物品未取到价格（市场服务取价失败），无法给出蹲站机会`;
  if (failed > 0) return `已取到价格的自选物品中没有正收益机会（另有 ${failed} 个未取到价格）`;
  return '当前没有正收益机会';
}

// Unknown figures after every known one, whichever the direction.
export function nullsLast(a, b, sign) {
  if (a === null || b === null) return (a === null) - (b === null);
  return sign * (a - b);
}

export const FLIP_SORT_KEYS = ['score', 'spread', 'profit', 'margin', 'volume'];

export function visibleFlips(rows, { onlyPositive = true, minMargin = 0, minVolume = 0, sortKey = 'score', sortDir = 'desc' } = {}) {
  const key = FLIP_SORT_KEYS.includes(sortKey) ? sortKey : 'score';
  const sign = sortDir === 'asc' ? 1 : -1;
  return rows
    .filter((r) => !onlyPositive || r.profit > 0)
    .filter((r) => !(num(minMargin) > 0) || (r.margin !== null && r.margin * 100 >= minMargin))
    .filter((r) => !(num(minVolume) > 0) || r.volume >= minVolume)
    .sort((a, b) => nullsLast(a[key], b[key], sign));
}

export function nextFlipSort(current, key) {
  if (current.key === key) return { key, dir: current.dir === 'desc' ? 'asc' : 'desc' };
  return { key, dir: 'desc' };
}
export function sortIndicator(current, key) {
  if (current.key !== key) return '↕';
  return current.dir === 'desc' ? '↓' : '↑';
}

export const percent2 = (ratio) => (ratio === null ? '—' : formatPercent(num(ratio), 2));

export function ordersText(row) {
  return row.noOrderCount ? '—' : formatCount(row.orders);
}

// The six best flips by score, and the text of each card.
export function adviceFlips(rows) {
  return rows
    .filter((r) => r.profit > 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, 6);
}
export function adviceText(row) {
  const orders = row.noOrderCount ? '国服无订单数' : `订单 ${formatCount(row.orders)} 笔`;
  return `价差 ${formatPrice(row.spread)} ISK，利润率 ${percent2(row.margin)}，双边盘口 ${formatCount(row.volume)}，${orders}`;
}
export function adviceStock(items) {
  return [...(items ?? [])].sort((a, b) => num(b.total_price) - num(a.total_price)).slice(0, 6);
}

// This view's compact amount: whole numbers below 10,000, 万 and 亿 above.
export function compactAmount(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  const m = Math.abs(v);
  if (m >= 1e8) return `${formatNumber(v / 1e8, 2)} 亿`;
  if (m >= 1e4) return `${formatNumber(v / 1e4, 2)} 万`;
  return formatNumber(v, 0);
}

export const volumeText = (v) => formatVolumeAmount(v);

// Selling into buy orders pays the sales tax only; a listed sell order pays the broker fee as well.
export function clearanceFactors(salesTaxPct, brokerFeePct) {
  return { instant: netFactor(salesTaxPct, 0), listed: netFactor(salesTaxPct, brokerFeePct) };
}

// Clearance of the warehouse: what selling to buy orders brings now, and what listing a cent under the
// lowest sell order would bring, both after their fees. A side without a price is unpriced (null), not 0,
// and the totals leave it out.
// A price that is no order's (none came, or 0) is unknown: null. Each side stands for itself: the warehouse's
// own unit price is not the sell side, so without a sell order there is no price to ask.
export function clearanceRows(items, snapshots, factors) {
  const rows = (items ?? []).map((item) => {
    const snap = snapshots.get(Number(item.type_id));
    const buy = buySide(snap);
    const sell = sellSide(snap);
    const quantity = num(item.quantity);
    const askPrice = sell !== null ? Math.max(0.01, sell - 0.01) : null;
    return {
      item,
      buy,
      sell,
      hasSnap: !!snap,
      instantRevenue: pricedTimes(buy, quantity, factors.instant),
      askPrice,
      askRevenue: pricedTimes(askPrice, quantity, factors.listed),
    };
  });
  return rows.sort((a, b) => num(b.askRevenue) - num(a.askRevenue));
}
// The totals of the priced rows, each with how many rows it leaves out; with rows and none of them priced a
// total is unknown (null), not 0.
// Whether fetched records price an item the warehouse was read without a price for: its value is then made
// again from them.
export function pricesWarehouseMissed(warehouse, records) {
  const missing = new Set((warehouse?.items ?? []).filter((i) => i.missing_price).map((i) => Number(i.type_id)));
  return missing.size > 0 && (records ?? []).some((r) => missing.has(Number(r.type_id)) && hasEitherSide(r));
}

export function clearanceTotals(rows) {
  const instant = knownSum(rows.map((r) => r.instantRevenue));
  const ask = knownSum(rows.map((r) => r.askRevenue));
  return { instant: instant.value, ask: ask.value, instantUnpriced: instant.left, askUnpriced: ask.left };
}
export function clearanceText(rows) {
  return rows
    .filter((r) => num(r.item.quantity) > 0)
    .map((r) => [displayName(r.item), String(r.item.quantity), formatMoney(r.askPrice, { style: 'price' })].join('\t'))
    .join('\n');
}

// ---- the shopping list

const listed = (list, typeId) => list.some((e) => Number(e.type_id) === Number(typeId));
const sellPrice = (snap) => sellSide(snap) ?? 0;

// Returns { list, info } or { list, info, duplicate: true }; the list is a new array when it changed.
export function addToBuylist(list, item, quantity, snap) {
  const name = displayName(item);
  if (listed(list, item.type_id)) return { list, info: `${name} 已在采购列表中`, duplicate: true };
  const entry = {
    type_id: Number(item.type_id),
    name: item.name ?? name,
    name_cn: item.name_cn ?? name,
    qty: Math.max(1, num(Number(quantity))),
    price: sellPrice(snap),
  };
  return { list: [...list, entry], info: `已加入采购：${name}` };
}

export function addAllWatch(list, watchlist, snapshots) {
  const next = [...list];
  let added = 0;
  for (const w of watchlist) {
    if (listed(next, w.type_id)) continue;
    const name = displayName(w);
    next.push({ type_id: Number(w.type_id), name: w.name ?? name, name_cn: w.name_cn ?? name, qty: 1, price: sellPrice(snapshots.get(Number(w.type_id))) });
    added += 1;
  }
  return { list: next, info: added ? `已从自选加入 ${added} 项采购` : '自选物品都已加入采购' };
}

// An edited cell keeps a finite number of 0 or more; anything else becomes 0.
export function cellNumber(value) {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim() === '' ? NaN : value);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export function refreshBuyPrices(list, snapshots) {
  let count = 0;
  const next = list.map((e) => {
    const snap = snapshots.get(Number(e.type_id));
    if (sellSide(snap) !== null) {
      count += 1;
      return { ...e, price: sellSide(snap) };
    }
    return e;
  });
  return { list: next, count };
}

// A row without a price (none came, or none was typed) is unpriced: its subtotal is unknown, not 0.
export const buyPriced = (entry) => num(entry.price) > 0;
export const buySubtotal = (entry) => (buyPriced(entry) ? num(entry.qty) * num(entry.price) : null);

// The total of the priced rows, and how many rows it leaves out.
export function buyTotals(list) {
  const sum = knownSum(list.map(buySubtotal));
  return { total: sum.value ?? 0, priced: sum.known, unpriced: sum.left };
}
export const buyTotal = (list) => buyTotals(list).total;

export function buylistText(list, byId) {
  return list
    .filter((e) => num(e.qty) > 0)
    .map((e) => `${byId ? e.type_id : displayName(e)}\t${e.qty}`)
    .join('\n');
}

// Snapshot maps are replaced on a refresh and merged on the side loads, which must not drop watch prices.
export function mergeSnapshots(map, records) {
  const next = new Map(map);
  for (const r of records ?? []) next.set(Number(r.type_id), r);
  return next;
}
export function snapshotMap(records) {
  return mergeSnapshots(new Map(), records);
}
