import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addMineral,
  bookStats,
  bookTitle,
  cappedRows,
  createSuggestSearch,
  dataSourceLabel,
  filterOrders,
  itemEnterTarget,
  mineralCells,
  mineralList,
  moveHighlight,
  nearestText,
  secClass,
  secText,
  showGrouped,
  sortAfterClear,
  sortAfterPick,
  sortOrders,
  stationGroups,
  withRecords,
} from './queryLogic.js';

let nextId = 1;
const order = (extra) => ({
  order_id: nextId++, is_buy: false, station_id: 1, station_name: 'A', region_id: 10000002, security: 0.9, price: 10,
  volume_remain: 5, min_volume: 1, expires: '2024-05-01 00:00:00', reported_at: '', is_npc: false, jumps: null, ...extra,
});

describe('security classes', () => {
  // The game's figure: Egbinger (0.0346) shows 0.1 and is low security, PR-8CA (−0.0265) shows -0.0.
  const cases = [[0.0, 'sec-null', '0.0'], [-0.3, 'sec-null', '-0.3'], [0.44, 'sec-low', '0.4'], [0.1, 'sec-low', '0.1'], [0.45, 'sec-high', '0.5'], [1.0, 'sec-high', '1.0'],
    [0.034555197236855, 'sec-low', '0.1'], [-0.026540326558659, 'sec-null', '-0.0']];
  for (const [s, cls, text] of cases) it(`${s} → ${cls} ${text}`, () => {
    expect(secClass(s)).toBe(cls);
    expect(secText(s)).toBe(text);
  });
});

describe('filters', () => {
  const orders = [
    order({ order_id: 1, is_buy: false, is_npc: true, station_id: 1 }),
    order({ order_id: 2, is_buy: false, station_id: 2 }),
    order({ order_id: 3, is_buy: true, is_npc: true, station_id: 1 }),
    order({ order_id: 4, is_buy: true, station_id: 2 }),
  ];
  const cases = [
    [{ side: 'sell' }, [1, 2]],
    [{ side: 'buy' }, [3, 4]],
    [{ side: 'all' }, [1, 2, 3, 4]],
    [{ side: 'sell', npcOnly: true }, [1]],
    [{ side: 'all', npcOnly: true }, [1, 3]],
    [{ side: 'all', stationId: 2 }, [2, 4]],
    [{ side: 'buy', npcOnly: true, stationId: 2 }, []],
  ];
  for (const [opts, ids] of cases) {
    it(JSON.stringify(opts), () => expect(filterOrders(orders, opts).map((o) => o.order_id)).toEqual(ids));
  }
});

describe('stable sorts', () => {
  const orders = [
    order({ order_id: 1, price: 5, jumps: null, expires: '2024-03-01' }),
    order({ order_id: 2, price: 7, jumps: 2, expires: '2024-01-01' }),
    order({ order_id: 3, price: 9, jumps: 2, expires: '2024-02-01' }),
    order({ order_id: 4, price: 5, jumps: 0, expires: '2024-01-15' }),
    order({ order_id: 5, price: 6, jumps: null, expires: '2024-01-15' }),
  ];
  const cases = [
    ['sell', 'price', [4, 1, 5, 2, 3]], // equal prices by expiry
    ['buy', 'price', [3, 2, 5, 4, 1]],
    ['all', 'price', [4, 1, 5, 2, 3]],
    ['sell', 'jumps', [4, 2, 3, 1, 5]], // null last, equal jumps cheaper first
    ['buy', 'jumps', [4, 3, 2, 5, 1]], // equal jumps, higher price first
    ['sell', 'expiry', [2, 4, 5, 3, 1]], // equal expiry keeps the list order
  ];
  for (const [side, sort, ids] of cases) {
    it(`${side} by ${sort}`, () => {
      const copy = [...orders];
      expect(sortOrders(orders, side, sort).map((o) => o.order_id)).toEqual(ids);
      expect(orders).toEqual(copy);
    });
  }
});

describe('book figures and nearest sell point', () => {
  const book = {
    orders: [
      order({ price: 0, jumps: 0 }),
      order({ price: 12, jumps: 3, station_id: 7, station_name: 'Far', is_npc: true }),
      order({ price: 11, jumps: 1, station_id: 8, station_name: 'Near' }),
      order({ price: 10, jumps: 1, station_id: 9, station_name: 'Near cheap', is_npc: true }),
      order({ price: 10, jumps: 1, station_id: 10, station_name: 'Tie later' }),
      order({ is_buy: true, price: 8, is_npc: true, station_id: 7, jumps: 0 }),
      order({ is_buy: true, price: 9 }),
    ],
  };
  it('counts, prices and NPC supply', () => {
    const s = bookStats(book, false);
    expect(s).toMatchObject({ sell: 5, buy: 2, npc: 3, npcStations: 2, lowestSell: 10, highestBuy: 9, nearest: null });
  });
  it('picks the fewest jumps, then the lower price, then the first found', () => {
    // the 0-jump order at price 0 is still the nearest: jumps come first
    expect(bookStats(book, true).nearest.jumps).toBe(0);
    const without = { orders: book.orders.slice(1) };
    expect(bookStats(without, true).nearest.station_name).toBe('Near cheap');
    expect(nearestText(bookStats(without, true), true, true, (p) => p.toFixed(2))).toBe('最近卖点：Near cheap · 1 跳 · 10.00');
  });
  it('says so when no sell order has a distance', () => {
    const allNull = { orders: [order({ jumps: null }), order({ is_buy: true, jumps: 1 })] };
    expect(bookStats(allNull, true).nearest).toBeNull();
    expect(nearestText(bookStats(allNull, true), true, true, String)).toBe('没有可计算距离的卖点（玩家建筑或数据缺失）');
    expect(nearestText(null, false, true, String)).toBe('设置后显示每个卖点离你几跳');
  });
  it('has no prices on an empty book', () => {
    expect(bookStats({ orders: [] }, true)).toMatchObject({ lowestSell: 0, highestBuy: 0, nearest: null });
  });
});

describe('station grouping and the row cap', () => {
  const many = Array.from({ length: 900 }, (_, i) =>
    order({ order_id: 10000 + i, station_id: 100 + (i % 3), station_name: `S${i % 3}`, security: [0.5, 0.9, 0.1][i % 3], price: 100 + (i % 50), volume_remain: 2, jumps: i % 3 === 2 ? null : i % 3 }),
  );
  it('shows 400 rows with the note, and sums all 900 per station', () => {
    const sorted = sortOrders(filterOrders(many, { side: 'sell' }), 'sell', 'price');
    const { rows, note } = cappedRows(sorted);
    expect(rows).toHaveLength(400);
    expect(note).toBe('共 900 条，仅显示前 400 条');
    const groups = stationGroups(sorted, 'sell', 'price');
    expect(groups.map((g) => g.count)).toEqual([300, 300, 300]);
    expect(groups.reduce((s, g) => s + g.volume, 0)).toBe(1800);
    expect(groups.every((g) => g.best === 100)).toBe(true);
    // equal best prices: higher security first
    expect(groups.map((g) => g.security)).toEqual([0.9, 0.5, 0.1]);
    expect(cappedRows(sorted.slice(0, 400)).note).toBe('');
  });
  it('sorts stations by jumps first with the sort "jumps", null last', () => {
    const groups = stationGroups(many, 'sell', 'jumps');
    expect(groups.map((g) => g.jumps)).toEqual([0, 1, null]);
  });
  it('takes the highest price on the buy side and the smallest jumps of a station', () => {
    const list = [
      order({ is_buy: true, station_id: 1, price: 5, jumps: 4 }),
      order({ is_buy: true, station_id: 1, price: 9, jumps: 2, is_npc: true }),
      order({ is_buy: true, station_id: 2, price: 7, jumps: null, station_name: 'B' }),
    ];
    const groups = stationGroups(list, 'buy', 'price');
    expect(groups.map((g) => [g.station_id, g.best, g.jumps, g.npc, g.count])).toEqual([[1, 9, 2, true, 2], [2, 7, null, false, 1]]);
  });
  it('is not shown on the side "all"', () => {
    expect(showGrouped(true, 'all')).toBe(false);
    expect(showGrouped(true, 'buy')).toBe(true);
    expect(showGrouped(false, 'sell')).toBe(false);
  });
});

describe('sort and home system', () => {
  it('moves between price and jumps, leaving expiry', () => {
    expect(sortAfterPick('price')).toBe('jumps');
    expect(sortAfterPick('expiry')).toBe('expiry');
    expect(sortAfterClear('jumps')).toBe('price');
    expect(sortAfterClear('expiry')).toBe('expiry');
  });
  it('labels the data source', () => {
    expect(dataSourceLabel(null, 'x')).toBe('数据源：加载中…');
    expect(dataSourceLabel({ data_source: 'ceve_market', label: '晨曦', default_location: null }, 'www.ceve-market.org')).toBe(
      '数据源：www.ceve-market.org 国服 · 晨曦（未配置地点）',
    );
    expect(dataSourceLabel({ data_source: 'esi', label: '宁静', default_location: '吉他' }, '')).toBe('数据源：CCP 官方 ESI · 宁静（吉他）');
    expect(dataSourceLabel({ data_source: 'esi', label: '宁静' }, '')).toBe('数据源：CCP 官方 ESI · 宁静');
  });
});

describe('suggestion keys', () => {
  it('moves Up and Down with wrap-around, from no highlight', () => {
    expect(moveHighlight(-1, 1, 5)).toBe(0);
    expect(moveHighlight(-1, -1, 5)).toBe(3); // the last but one
    expect(moveHighlight(4, 1, 5)).toBe(0);
    expect(moveHighlight(0, -1, 5)).toBe(4);
    expect(moveHighlight(-1, 1, 0)).toBe(-1);
  });
  it('Enter takes the highlight, then a bare id, then the first suggestion', () => {
    const list = [{ type_id: 1 }, { type_id: 2 }];
    expect(itemEnterTarget('x', list, 1)).toEqual({ pick: list[1] });
    expect(itemEnterTarget(' 3328 ', [], -1)).toEqual({ typeId: 3328 });
    expect(itemEnterTarget('3328', list, -1)).toEqual({ typeId: 3328 });
    expect(itemEnterTarget('rif', list, -1)).toEqual({ pick: list[0] });
    expect(itemEnterTarget('rif', [], -1)).toBeNull();
  });
});

describe('search timing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const run = vi.fn(async (q) => [{ q }]);
    const onResults = vi.fn();
    const onEmpty = vi.fn();
    const search = createSuggestSearch({ run, onResults, onEmpty, now: () => Date.now() });
    return { run, onResults, onEmpty, search };
  }

  it('asks 220 ms after the last change, once', async () => {
    const { run, onResults, search } = setup();
    search.changed('J');
    await vi.advanceTimersByTimeAsync(200);
    search.changed('Ji');
    await vi.advanceTimersByTimeAsync(219);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenCalledWith('Ji');
    expect(onResults).toHaveBeenCalledWith([{ q: 'Ji' }]);
  });

  it('cancels a pending search on an empty text and asks nothing', async () => {
    const { run, onEmpty, search } = setup();
    search.changed('Jita');
    search.changed('   ');
    await vi.advanceTimersByTimeAsync(1000);
    expect(run).not.toHaveBeenCalled();
    expect(onEmpty).toHaveBeenCalledTimes(1);
  });

  it('drops the answer of a search overtaken by a newer change', async () => {
    let release;
    const run = vi.fn(() => new Promise((r) => (release = r)));
    const onResults = vi.fn();
    const search = createSuggestSearch({ run, onResults });
    search.changed('a');
    await vi.advanceTimersByTimeAsync(220);
    search.changed('ab');
    release([{ stale: true }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(onResults).not.toHaveBeenCalled();
  });

  it('starts no search for 500 ms after a pick', async () => {
    const { run, search } = setup();
    search.changed('Ji');
    search.picked();
    search.changed('吉他');
    await vi.advanceTimersByTimeAsync(499);
    search.changed('吉他 ');
    await vi.advanceTimersByTimeAsync(600);
    expect(run).not.toHaveBeenCalled();
    search.changed('Amarr');
    await vi.advanceTimersByTimeAsync(220);
    expect(run).toHaveBeenCalledWith('Amarr');
  });

  it('gives an empty list when the search fails', async () => {
    const onResults = vi.fn();
    const search = createSuggestSearch({ run: async () => Promise.reject(new Error('x')), onResults });
    search.changed('x');
    await vi.advanceTimersByTimeAsync(220);
    expect(onResults).toHaveBeenCalledWith([]);
  });
});

describe('minerals', () => {
  it('starts with the eight minerals and adds ids once', () => {
    const list = mineralList();
    expect(list.map((m) => m.type_id)).toEqual([34, 35, 36, 37, 38, 39, 40, 11399]);
    const cases = [['abc', 8, false], ['0', 8, false], ['', 8, false], ['34', 8, true], [' 587 ', 9, true]];
    for (const [text, length, clear] of cases) {
      const r = addMineral(list, text);
      expect([r.list.length, r.clear], text).toEqual([length, clear]);
    }
    expect(addMineral(list, '587').list[8]).toEqual({ type_id: 587, name: 'typeID 587', record: null });
  });
  it('shows "—" for manual or statistics prices and spreads only with both sides', () => {
    const list = withRecords(mineralList().slice(0, 3), [
      { type_id: 34, buy_max: 4, sell_min: 5, order_count: 12 },
      { type_id: 35, buy_max: 0, sell_min: 9, order_count: -1 },
    ]);
    expect(mineralCells(list[0])).toEqual({ buy: 4, sell: 5, spread: 1, orders: '12', when: null });
    expect(mineralCells(list[1])).toEqual({ buy: null, sell: 9, spread: null, orders: '—', when: null });
    expect(mineralCells(list[2])).toEqual({ buy: null, sell: null, spread: null, orders: '—', when: null });
    // A side without an order comes as null: the spread is unknown, never the other side's price.
    const oneSided = withRecords(mineralList().slice(0, 2), [
      { type_id: 34, buy_max: null, sell_min: 95000, order_count: 3 },
      { type_id: 35, buy_max: 7, sell_min: null, order_count: 1 },
    ]);
    expect(oneSided.map(mineralCells).map((c) => [c.buy, c.sell, c.spread])).toEqual([[null, 95000, null], [7, null, null]]);
  });
  it('marks a type whose fetch failed instead of showing a price of 0 with no orders, keeping a cached price', () => {
    const list = withRecords(mineralList().slice(0, 3), [
      { type_id: 34, buy_max: 0, sell_min: 0, order_count: 0, fetched_at: 0 },  // the stand-in of a failed type
      { type_id: 35, buy_max: 7, sell_min: 8, order_count: 3, fetched_at: 1700000000 },  // failed, cached from before
      { type_id: 36, buy_max: 0, sell_min: 0, order_count: 0, fetched_at: 1700000000 },  // answered: nobody trades it
    ], new Set([34, 35]));
    const cases = [
      [list[0], { buy: null, sell: null, spread: null, orders: '—', when: '取价失败' }],
      [list[1], { buy: 7, sell: 8, spread: 1, orders: '3', when: null }],
      [list[2], { buy: null, sell: null, spread: null, orders: '0', when: null }],
    ];
    for (const [entry, cells] of cases) expect(mineralCells(entry), String(entry.type_id)).toEqual(cells);
    expect(list.map((e) => e.failed)).toEqual([true, true, false]);
  });
});

describe('bookTitle', () => {
  it('takes the reply\'s name, else the known name, else the id', () => {
    const known = new Map([[34, '三钛合金']]);
    const cases = [
      [{ type_id: 34, type_name: 'Tritanium' }, 'Tritanium'],
      [{ type_id: 34, type_name: '' }, '三钛合金'],
      [{ type_id: 34, type_name: '  ' }, '三钛合金'],
      [{ type_id: 35, type_name: '' }, 'typeID 35'],
    ];
    for (const [b, title] of cases) expect(bookTitle(b, known), JSON.stringify(b)).toBe(title);
  });
});
