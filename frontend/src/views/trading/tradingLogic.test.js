import { describe, expect, it } from 'vitest';
import { formatMoney, formatPrice } from '../../lib/format.js';
import { chartLayout, valueAxis } from './priceChart.js';
import {
  buySubtotal,
  buyTotals,
  refreshBuyPrices,
  DEFAULT_WATCHLIST,
  addAllWatch,
  addToBuylist,
  adviceText,
  buylistText,
  cellNumber,
  clearanceFactors,
  clearanceRows,
  clearanceTotals,
  pricesWarehouseMissed,
  clearanceText,
  compactAmount,
  chartHint,
  feeInputs,
  flipFees,
  flipHint,
  flipRow,
  flipSummary,
  oneSidedNote,
  loadBuylist,
  loadWatchlist,
  marketLabel,
  netFactor,
  normalizeTab,
  ordersText,
  percent2,
  snapshotMap,
  visibleFlips,
} from './tradingLogic.js';

const snap = (extra) => ({ type_id: 34, buy_max: 100, sell_min: 120, order_count: 10, buy_volume: 500, sell_volume: 800, buy_orders: 4, sell_orders: 6, ...extra });
const item = { type_id: 34, name: '三钛合金', name_cn: '三钛合金' };

function memoryStorage(init = {}) {
  const data = new Map(Object.entries(init));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

// Fees without any tax or broker fee: the net sell is the sell price, the buy costs the buy price.
const noFees = { net: 1, buy: 1 };

describe('flip rows', () => {
  const cases = [
    {
      // 120 × 0.94 = 112.8; 100 × 1.01 = 101; 11.8 / 100
      name: 'a plain flip pays the broker fee on both orders',
      snap: snap(),
      fees: flipFees(5, 1),
      want: { netSell: 112.8, profit: 11.8, margin: 0.118, spread: 20, volume: 500, orders: 10, score: (11.8 * Math.log10(501)) / 1.4 },
    },
    {
      // 710 × 0.94 = 667.4; 655 × 1.01 = 661.55
      name: 'nocxium at 710 / 655 with tax and fee 6 %, fee 1 %',
      snap: snap({ type_id: 38, buy_max: 655, sell_min: 710 }),
      fees: flipFees(5, 1),
      want: { netSell: 667.4, profit: 5.85, margin: 5.85 / 655, spread: 55 },
    },
    {
      // 100.04 × 0.915 = 91.5366; 90 × 1.01 = 90.9; 0.6366 / 90 = 0.707 %
      name: 'fuel blocks at Tranquility fees (7.5 % and 1 %)',
      snap: snap({ type_id: 4312, buy_max: 90, sell_min: 100.04 }),
      fees: flipFees(7.5, 1),
      want: { netSell: 91.5366, profit: 0.6366, margin: 0.6366 / 90 },
    },
    {
      name: 'Chinese service: negative order count, the score counts 0 orders',
      snap: snap({ order_count: -2, buy_orders: 0, sell_orders: 0 }),
      fees: flipFees(5, 1),
      want: { profit: 11.8, orders: 0, score: 11.8 * Math.log10(501) },
    },
    { name: 'tax 60 % and fee 50 %: net factor 0', snap: snap(), fees: flipFees(60, 50), want: { netSell: 0, profit: 0, margin: 0, score: 0 } },
    // A fee below 0 is no fee: the net sell never rises above the market price.
    { name: 'tax and fee −1 % count as 0', snap: snap(), fees: flipFees(-1, -1), want: { netSell: 120, profit: 20, margin: 0.2 } },
    { name: 'tax 1e20 counts as 100 %', snap: snap(), fees: flipFees(1e20, 1), want: { netSell: 0 } },
    { name: 'an unreadable fee counts as 0', snap: snap(), fees: flipFees('abc', ''), want: { netSell: 120 } },
    { name: 'buy side volume 0 takes the sell side', snap: snap({ buy_volume: 0 }), fees: noFees, want: { volume: 800 } },
    { name: 'sell side volume missing takes the buy side', snap: snap({ sell_volume: undefined }), fees: noFees, want: { volume: 500 } },
    // 101 × 0.9 = 90.9; 100 × 1.01 = 101
    { name: 'a loss is negative and scores 0', snap: snap({ sell_min: 101 }), fees: flipFees(9, 1), want: { profit: -10.1, margin: -0.101, score: 0 } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const row = flipRow(item, c.snap, c.fees);
      for (const [k, v] of Object.entries(c.want)) expect(row[k], k).toBeCloseTo(v, 9);
    });
  }

  // One side of the book empty, one unknown input each: every figure made from it is unknown, not 0.
  it('has unknown figures with one side of the book empty', () => {
    const cases = [
      { name: 'no buy order', snap: snap({ buy_max: 0 }), netSell: 120 },
      { name: 'no sell order', snap: snap({ sell_min: 0 }), netSell: null },
    ];
    for (const c of cases) {
      const row = flipRow(item, c.snap, noFees);
      expect(row, c.name).not.toBeNull();
      expect([row.profit, row.margin, row.score, row.spread], c.name).toEqual([null, null, null, null]);
      expect(row.netSell, c.name).toBe(c.netSell);
      expect(percent2(row.margin)).toBe('—');
      expect(formatPrice(row.profit)).toBe('—');
    }
  });

  it('shows the hand-computed figures as the table does', () => {
    const fuel = flipRow(item, snap({ buy_max: 90, sell_min: 100.04 }), flipFees(7.5, 1));
    expect(formatPrice(fuel.profit)).toBe('0.64');
    expect(percent2(fuel.margin)).toBe('0.71%');
    const nocxium = flipRow(item, snap({ buy_max: 655, sell_min: 710 }), flipFees(5, 1));
    expect(formatPrice(nocxium.profit)).toBe('5.85');
  });

  it('charges a negative or empty fee as none on the buy side', () => {
    expect(flipFees(5, -3).buy).toBe(1);
    expect(flipFees(5, '').buy).toBe(1);
    expect(flipFees(7.5, 1).buy).toBeCloseTo(1.01, 12);
  });

  it('has no row without a snapshot or with both prices at 0', () => {
    expect(flipRow(item, undefined, noFees)).toBeNull();
    expect(flipRow(item, snap({ buy_max: 0, sell_min: 0 }), noFees)).toBeNull();
    expect(flipRow(item, snap({ buy_max: -1, sell_min: 0 }), noFees)).toBeNull();
  });

  it('shows "—" for the orders of a snapshot with a negative order count', () => {
    expect(ordersText(flipRow(item, snap({ order_count: -2 }), noFees))).toBe('—');
    expect(ordersText(flipRow(item, snap(), noFees))).toBe('10');
    expect(adviceText(flipRow(item, snap({ order_count: -2 }), noFees))).toBe('价差 20.00 ISK，利润率 20.00%，双边盘口 500，国服无订单数');
    expect(adviceText(flipRow(item, snap(), noFees))).toBe('价差 20.00 ISK，利润率 20.00%，双边盘口 500，订单 10 笔');
  });

  it('net factor never falls below 0', () => {
    expect(netFactor(5, 1)).toBeCloseTo(0.94, 12);
    expect(netFactor(60, 50)).toBe(0);
    expect(netFactor('', 1)).toBeCloseTo(0.99, 12);
  });
});

describe('flip ranking with the fee of the buy order', () => {
  // At 5 % tax and 1 % fee: 1,070 × 0.94 − 1,000 × 1.01 = −4.2 (a gain of 5.8 without the buy fee);
  // 110 × 0.94 − 100 × 1.01 = 2.4.
  const fees = flipFees(5, 1);
  const rows = [
    flipRow({ type_id: 1 }, snap({ type_id: 1, buy_max: 1000, sell_min: 1070 }), fees),
    flipRow({ type_id: 2 }, snap({ type_id: 2, buy_max: 100, sell_min: 110 }), fees),
  ];
  const cases = [
    { opts: { sortKey: 'profit' }, ids: [2] },
    { opts: { onlyPositive: false, sortKey: 'profit' }, ids: [2, 1] },
    { opts: { onlyPositive: false, sortKey: 'margin' }, ids: [2, 1] },
    { opts: { onlyPositive: false, sortKey: 'score' }, ids: [2, 1] },
  ];
  for (const c of cases) {
    it(`ranks ${JSON.stringify(c.opts)}`, () => {
      expect(rows[0].profit).toBeCloseTo(-4.2, 9);
      expect(rows[1].profit).toBeCloseTo(2.4, 9);
      expect(visibleFlips(rows, c.opts).map((r) => r.type_id)).toEqual(c.ids);
      expect(flipSummary(rows).opportunities).toBe(1);
    });
  }
});

describe('server notes', () => {
  const cases = [
    { profile: { id: 'serenity', data_source: 'ceve_market' }, china: true },
    { profile: { id: 'dawn', data_source: 'ceve_market' }, china: true },
    { profile: { id: 'tranquility', data_source: 'esi' }, china: false },
    { profile: null, china: false },
  ];
  for (const c of cases) {
    it(`the order-count and history notes ${c.china ? 'show' : 'stay away'} on ${c.profile?.id ?? 'no server'}`, () => {
      expect(flipHint(c.profile).includes('国服接口不返回订单笔数')).toBe(c.china);
      expect(flipHint(c.profile).startsWith('按扣税后的净卖价与含经纪人费的买价计算')).toBe(true);
      expect(chartHint(c.profile).includes('国服没有公开历史接口')).toBe(c.china);
      expect(chartHint(c.profile).startsWith('走势按本地记录累积')).toBe(true);
    });
  }
});

describe('flip table and summary', () => {
  const rows = [
    flipRow({ type_id: 1 }, snap({ type_id: 1, buy_max: 100, sell_min: 130 }), noFees), // margin 0.3
    flipRow({ type_id: 2 }, snap({ type_id: 2, buy_max: 0, sell_min: 50 }), noFees), // no profit
    flipRow({ type_id: 3 }, snap({ type_id: 3, buy_max: 10, sell_min: 13, buy_volume: 50, sell_volume: 60 }), noFees), // margin 0.3, tie
    flipRow({ type_id: 4 }, snap({ type_id: 4, buy_max: 100, sell_min: 105 }), noFees), // margin 0.05
  ];

  it('sums and picks the first best margin on a tie', () => {
    const s = flipSummary(rows);
    expect(s.priced).toBe(4);
    expect(s.oneSided).toBe(1);  // left out of the opportunities and the margins, and said so
    expect(oneSidedNote(s.oneSided)).toBe('1 项缺买价或卖价，未计入');
    expect(s.opportunities).toBe(3);
    expect(s.best.type_id).toBe(1);
    expect(s.totalVolume).toBe(500 + 500 + 50 + 500);
    expect(s.averageMargin).toBeCloseTo((0.3 + 0.3 + 0.05) / 3, 12);
    expect(flipSummary([]).averageMargin).toBeNull();
    expect(flipSummary([]).totalVolume).toBeNull();  // no item priced: the books' volumes are unknown too
    expect(percent2(flipSummary([]).averageMargin)).toBe('—');
  });

  it('filters and sorts, unknown figures after every known one in both directions', () => {
    const cases = [
      { opts: {}, ids: [1, 4, 3] },
      { opts: { onlyPositive: false, sortKey: 'profit', sortDir: 'asc' }, ids: [3, 4, 1, 2] },
      { opts: { onlyPositive: false, sortKey: 'margin', sortDir: 'desc' }, ids: [1, 3, 4, 2] },
      { opts: { onlyPositive: false, sortKey: 'score', sortDir: 'asc' }, ids: [3, 4, 1, 2] },
      { opts: { onlyPositive: false, minMargin: 1 }, ids: [1, 4, 3] },
      { opts: { onlyPositive: false, sortKey: 'spread', sortDir: 'asc' }, ids: [3, 4, 1, 2] },
      { opts: { minMargin: 10, sortKey: 'volume' }, ids: [1, 3] },
      { opts: { minVolume: 100, sortKey: 'margin', sortDir: 'asc' }, ids: [4, 1] },
      { opts: { onlyPositive: false, minMargin: -5 }, ids: [1, 4, 3, 2] },
    ];
    for (const c of cases) {
      const ids = visibleFlips(rows, c.opts).map((r) => r.type_id);
      expect(ids, JSON.stringify(c.opts)).toEqual(c.ids);
    }
  });
});

describe('clearance', () => {
  it('asks a cent under the lowest sell, never below 0.01, and asks nothing without a sell order', () => {
    const items = [
      { type_id: 1, quantity: 10, unit_price: 3 },
      { type_id: 2, name: 'Pyerite', name_cn: '类晶体胶矿', quantity: 100, unit_price: 7 },
      { type_id: 3, quantity: 5, unit_price: 9 },
      { type_id: 4, quantity: 2, unit_price: 4 },
    ];
    const snaps = snapshotMap([
      { type_id: 1, buy_max: 0.004, sell_min: 0.005 },
      { type_id: 2, buy_max: 5, sell_min: 6 },
      { type_id: 4, buy_max: 1, sell_min: 0 },
    ]);
    const rows = clearanceRows(items, snaps, { instant: 0.5, listed: 0.5 });
    const by = (id) => rows.find((r) => r.item.type_id === id);
    expect(by(1).askPrice).toBe(0.01);
    expect(by(2).askPrice).toBeCloseTo(5.99, 12);
    expect(by(2).instantRevenue).toBeCloseTo(5 * 100 * 0.5, 9);
    expect(by(2).askRevenue).toBeCloseTo(5.99 * 100 * 0.5, 9);
    // Each side for itself: the warehouse's own unit price (made from another side) never stands in for the
    // sell side, without a snapshot or with one that has no sell order.
    expect(by(3)).toMatchObject({ buy: null, sell: null, askPrice: null, instantRevenue: null, askRevenue: null });
    expect(by(4)).toMatchObject({ buy: 1, sell: null, askPrice: null, askRevenue: null, instantRevenue: 1 });
    expect(clearanceTotals(rows)).toMatchObject({ askUnpriced: 2, instantUnpriced: 1 });
    expect(rows.map((r) => r.item.type_id)).toEqual([2, 1, 3, 4]);
    expect(clearanceText(rows.slice(0, 1))).toBe('类晶体胶矿\t100\t5.99');
  });

  it('sells into buy orders after the sales tax only, and lists after the tax and the broker fee', () => {
    // 5 % sales tax, 1 % broker fee: instant × 0.95, listed × 0.94
    const factors = clearanceFactors(5, 1);
    expect(factors.instant).toBeCloseTo(0.95, 12);
    expect(factors.listed).toBeCloseTo(0.94, 12);
    const items = [
      { type_id: 34, name_cn: '三钛合金', quantity: 1250000, unit_price: 4.5 },
      { type_id: 4312, name_cn: '氧燃料块', quantity: 2000, unit_price: 2600 },
    ];
    const snaps = snapshotMap([
      { type_id: 34, buy_max: 3.98, sell_min: 4.5 },
      { type_id: 4312, buy_max: 2500, sell_min: 2600 },
    ]);
    const rows = clearanceRows(items, snaps, factors);
    const by = (id) => rows.find((r) => r.item.type_id === id);
    // 1,250,000 × 3.98 = 4,975,000; × 0.95 = 4,726,250 (472.63 万), never × 0.94 = 4,676,500
    expect(by(34).instantRevenue).toBeCloseTo(4726250, 6);
    expect(compactAmount(by(34).instantRevenue)).toBe('472.63 万');
    // 1,250,000 × 4.49 = 5,612,500; × 0.94 = 5,275,750
    expect(by(34).askRevenue).toBeCloseTo(5275750, 6);
    // 2,000 × 2,500 × 0.95 = 4,750,000; 2,000 × 2,599.99 × 0.94 = 4,887,981.2
    expect(by(4312).instantRevenue).toBeCloseTo(4750000, 6);
    expect(by(4312).askRevenue).toBeCloseTo(4887981.2, 6);
    const totals = clearanceTotals(rows);
    expect(totals.instant).toBeCloseTo(9476250, 6);
    expect(totals.ask).toBeCloseTo(10163731.2, 6);
    expect([totals.instantUnpriced, totals.askUnpriced]).toEqual([0, 0]);
    // fees above 100 % leave nothing, never a negative amount
    expect(clearanceFactors(60, 50)).toEqual({ instant: 0.4, listed: 0 });
  });

  it('leaves rows without a price out of the totals and counts them', () => {
    const items = [
      { type_id: 1, quantity: 10, unit_price: 0, missing_price: true },  // no snapshot, no price at all
      { type_id: 2, quantity: 4, unit_price: 5 },                        // a sell price, no buy order
      { type_id: 3, quantity: 2, unit_price: 10 },
    ];
    const snaps = snapshotMap([{ type_id: 2, buy_max: 0, sell_min: 5 }, { type_id: 3, buy_max: 8, sell_min: 10 }]);
    const rows = clearanceRows(items, snaps, { instant: 1, listed: 1 });
    const by = (id) => rows.find((r) => r.item.type_id === id);
    expect([by(1).instantRevenue, by(1).askRevenue]).toEqual([null, null]);
    expect(by(2).instantRevenue).toBeNull();
    expect(by(2).askRevenue).toBeCloseTo(4 * 4.99, 9);
    expect(rows.map((r) => r.item.type_id)).toEqual([3, 2, 1]);  // 19.98, 19.96, unpriced last
    const totals = clearanceTotals(rows);
    expect(totals.instant).toBe(16);
    expect(totals.ask).toBeCloseTo(4 * 4.99 + 2 * 9.99, 9);
    expect([totals.instantUnpriced, totals.askUnpriced]).toEqual([2, 1]);
  });

  it('reads a total with nothing priced as unknown, and writes an unknown price in the copied list as such', () => {
    const items = [{ type_id: 1, name_cn: '甲', quantity: 10, unit_price: 0, missing_price: true }];
    const rows = clearanceRows(items, snapshotMap([]), { instant: 1, listed: 1 });
    const totals = clearanceTotals(rows);
    expect([totals.instant, totals.ask]).toEqual([null, null]);
    expect([formatMoney(totals.instant), formatMoney(totals.ask)]).toEqual(['无价格', '无价格']);
    expect(clearanceText(rows)).toBe('甲\t10\t无价格');
    // Nothing to sell is a total of 0.
    expect(clearanceTotals([]).instant).toBe(0);
  });
});

describe('lists per server', () => {
  it('gives the eleven default types where none is stored or the stored one is unreadable', () => {
    expect(loadWatchlist(memoryStorage(), 'dawn').map((w) => w.type_id)).toEqual([34, 35, 36, 37, 38, 39, 40, 4051, 4246, 4247, 4312]);
    expect(loadWatchlist(memoryStorage({ 'orvelle.trading.watchlist.dawn': '{bad' }), 'dawn')).toHaveLength(11);
    expect(loadWatchlist(memoryStorage({ 'orvelle.trading.watchlist.dawn': '[]' }), 'dawn')).toEqual([]);
    expect(DEFAULT_WATCHLIST[7]).toEqual({ type_id: 4051, name: '氮燃料块', name_cn: '氮燃料块' });
    expect(loadBuylist(memoryStorage({ 'orvelle.trading.buy.dawn': '"x"' }), 'dawn')).toEqual([]);
  });

  it('reads fees, tab and label from the profile', () => {
    expect(feeInputs({ sales_tax_rate: 0.036, broker_fee_rate: 0.02 })).toEqual({ salesTax: 3.6, brokerFee: 2 });
    expect(feeInputs(null)).toEqual({ salesTax: 5, brokerFee: 1 });
    expect(normalizeTab('clear')).toBe('clear');
    expect(normalizeTab('other')).toBe('flip');
    expect(marketLabel({ id: 'dawn', data_source: 'ceve_market' })).toBe('索巴色基');
    expect(marketLabel({ id: 'serenity', data_source: 'ceve_market' })).toBe('吉他');
    expect(marketLabel({ id: 'tranquility', data_source: 'esi' })).toBe('按星域');
  });
});

describe('shopping list', () => {
  it('adds once, at the sell price, at least one unit', () => {
    const first = addToBuylist([], item, 0, snap());
    expect(first.list).toEqual([{ type_id: 34, name: '三钛合金', name_cn: '三钛合金', qty: 1, price: 120 }]);
    expect(first.info).toBe('已加入采购：三钛合金');
    const again = addToBuylist(first.list, item, 5, snap());
    expect(again.duplicate).toBe(true);
    expect(again.list).toBe(first.list);
    expect(again.info).toBe('三钛合金 已在采购列表中');
    expect(addToBuylist([], item, 3, snap({ sell_min: 0 })).list[0]).toMatchObject({ qty: 3, price: 0 });
  });

  it('adds every watch item not yet listed', () => {
    const watch = [item, { type_id: 35, name: '类晶体胶矿', name_cn: '类晶体胶矿' }];
    const r = addAllWatch([{ type_id: 34, qty: 2, price: 1 }], watch, snapshotMap([{ type_id: 35, sell_min: 9 }]));
    expect(r.list.map((e) => [e.type_id, e.qty, e.price])).toEqual([[34, 2, 1], [35, 1, 9]]);
    expect(r.info).toBe('已从自选加入 1 项采购');
    expect(addAllWatch(r.list, watch, new Map()).info).toBe('自选物品都已加入采购');
  });

  // One missing input each: a row without a price has no subtotal, and the total leaves it out and says so.
  it('leaves rows without a price out of the total, never as 0', () => {
    const cases = [
      { name: 'all priced', list: [{ qty: 2, price: 10 }, { qty: 1, price: 5 }], subtotals: [20, 5], totals: { total: 25, priced: 2, unpriced: 0 } },
      { name: 'a price that did not come', list: [{ qty: 2, price: 10 }, { qty: 3, price: 0 }], subtotals: [20, null], totals: { total: 20, priced: 1, unpriced: 1 } },
      { name: 'a price kept as null', list: [{ qty: 2, price: null }, { qty: 4, price: 1.5 }], subtotals: [null, 6], totals: { total: 6, priced: 1, unpriced: 1 } },
      { name: 'nothing priced', list: [{ qty: 2, price: 0 }, { qty: 3 }], subtotals: [null, null], totals: { total: 0, priced: 0, unpriced: 2 } },
      { name: 'a priced row of no units', list: [{ qty: 0, price: 7 }], subtotals: [0], totals: { total: 0, priced: 1, unpriced: 0 } },
    ];
    for (const c of cases) {
      expect(c.list.map(buySubtotal), c.name).toEqual(c.subtotals);
      expect(buyTotals(c.list), c.name).toEqual(c.totals);
    }
  });

  it('keeps a row\'s price when its refresh brought none', () => {
    const list = [{ type_id: 34, qty: 1, price: 4 }, { type_id: 35, qty: 1, price: 0 }, { type_id: 36, qty: 1, price: 9 }];
    const r = refreshBuyPrices(list, snapshotMap([{ type_id: 36, buy_max: 1, sell_min: 11 }]));
    expect(r.list.map((e) => e.price)).toEqual([4, 0, 11]);
    expect(r.count).toBe(1);
  });

  it('keeps edited cells finite and not negative', () => {
    const cases = [['12.5', 12.5], ['-1', 0], ['abc', 0], ['', 0], [7, 7], [Infinity, 0]];
    for (const [input, want] of cases) expect(cellNumber(input), String(input)).toBe(want);
  });

  it('copies names or ids with quantities, skipping rows without quantity', () => {
    const list = [{ type_id: 34, name_cn: '三钛合金', qty: 2 }, { type_id: 35, name_cn: '', name: 'Pyerite', qty: 0 }, { type_id: 36, name: 'Mexallon', qty: 4 }];
    expect(buylistText(list, false)).toBe('三钛合金\t2\n类银超金属\t4');
    expect(buylistText(list, true)).toBe('34\t2\n36\t4');
  });
});

describe('compact amount', () => {
  const cases = [[NaN, '—'], [123456789, '1.23 亿'], [-12345, '-1.23 万'], [9999.6, '10,000'], [1234.4, '1,234'], [-0.4, '0'], [0, '0']];
  for (const [v, want] of cases) it(`${v} → ${want}`, () => expect(compactAmount(v)).toBe(want));
});

describe('price chart', () => {
  it('draws one point in the middle and pads the axis', () => {
    const layout = chartLayout([{ ts: 1714564800, buy_max: 100, sell_min: 110, buy_volume: 5, sell_volume: 0 }], 300);
    expect(layout.dots).toHaveLength(1);
    expect(layout.dots[0].cx).toBeCloseTo(64 + (900 - 64 - 44) / 2, 9);
    expect(layout.area).toBe('');
    expect(layout.bars[0].height).toBeCloseTo(26, 9); // buy volume when the sell volume is 0, against a largest of 5
    expect(layout.labels).toHaveLength(1);
  });

  it('leaves out points without prices and shows nothing without any', () => {
    expect(chartLayout([{ ts: 1, buy_max: 0, sell_min: 0 }])).toBeNull();
    const axis = valueAxis([{ buy_max: 100, sell_min: 100 }]);
    // span = max(0, 2, 0.01) = 2
    expect(axis.min).toBeCloseTo(100 - 0.24, 9);
    expect(axis.max).toBeCloseTo(100 + 0.24, 9);
  });

  it('fills the area from three points and spreads at most five time labels', () => {
    const points = Array.from({ length: 10 }, (_, i) => ({ ts: 1714564800 + i * 900, buy_max: 10 + i, sell_min: 12 + i, buy_volume: 1, sell_volume: 2 }));
    const layout = chartLayout(points, 240);
    expect(layout.area).not.toBe('');
    expect(layout.labels).toHaveLength(5);
    expect(layout.labels[0].x).toBeCloseTo(64, 9);
    expect(layout.labels[4].x).toBeCloseTo(900 - 44, 9);
  });
});

describe('the warehouse read again', () => {
  it('when a fetch prices an item the warehouse was read without a price for', () => {
    const warehouse = { items: [{ type_id: 34, missing_price: true }, { type_id: 35, missing_price: false }] };
    const cases = [
      [[{ type_id: 34, buy_max: 3.98, sell_min: 4.12 }], true],
      [[{ type_id: 34, buy_max: null, sell_min: 4.12 }], true],
      [[{ type_id: 34, buy_max: null, sell_min: null }], false],
      [[{ type_id: 35, buy_max: 5, sell_min: 6 }], false],
      [[], false],
    ];
    for (const [records, again] of cases) expect(pricesWarehouseMissed(warehouse, records), JSON.stringify(records)).toBe(again);
    expect(pricesWarehouseMissed(null, [{ type_id: 34, buy_max: 1, sell_min: 2 }])).toBe(false);
  });
});
