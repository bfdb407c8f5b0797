import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addSearchPick,
  appraisedInfo,
  marketStateText,
  containers,
  contractRows,
  contractTotals,
  createScheduler,
  customDiscount,
  detailRows,
  entryVolume,
  excludedItems,
  filterDetail,
  highValueItems,
  isContainer,
  listTotals,
  isUnpriced,
  nothingCompared,
  uncountedOutputs,
  unpricedNote,
  liquidity,
  manualPriceItems,
  mergePasteRows,
  nextVolumeSort,
  pasteInfo,
  presetActive,
  reprocessSummary,
  sortContract,
  sortDetail,
  sortedList,
} from './appraisalLogic.js';

const row = (extra) => ({ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 100, unit_volume: 0.01, matched: true, ...extra });
const item = (extra) => ({
  type_id: 34, name: 'Tritanium', name_cn: '三钛合金', input_quantity: 10, has_recipe: false, materials: [], input_value: 0, output_value: 0,
  unit_volume: 0.01, input_volume: 0.1, output_volume: 0, buy_max: 4, sell_min: 5, buy_volume: 100, sell_volume: 200, buy_orders: 1,
  sell_orders: 2, direct_buy_value: 40, direct_sell_value: 50, price_source: 'esi', ...extra,
});

describe('adding items', () => {
  it('merges two pasted lines of one type into one entry', () => {
    const r = mergePasteRows([], [row({ quantity: 100 }), row({ quantity: 250 }), row({ type_id: 0, matched: false, name: 'Nothing', raw_line: 'Nothing', line: 3 }), row({ type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', quantity: 7 })]);
    expect(r.list).toEqual([
      { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 350, unit_volume: 0.01, volume: 3.5, largest_unit: 0.01 },
      { type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', quantity: 7, unit_volume: 0.01, volume: 0.07, largest_unit: 0.01 },
    ]);
    expect([r.rows, r.added, r.unmatched]).toEqual([4, 3, 1]);
    expect(r.unread).toEqual([{ line: 3, text: 'Nothing' }]);
    expect(pasteInfo(r)).toBe('解析成功：共 4 行，已添加 3 项');
  });

  it('adds a paste to the entries already listed, and counts an all-unmatched paste', () => {
    const r = mergePasteRows([{ type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 5, unit_volume: 0.01 }], [row({ quantity: 10 })]);
    expect(r.list).toHaveLength(1);
    expect(r.list[0].quantity).toBe(15);
    const none = mergePasteRows([], [row({ matched: false, raw_line: '3 x Rifter', line: 2, reason: '名称后没有数量' }), row({ type_id: 0, raw_line: '1000 Tritanium' })]);
    expect(none.added).toBe(0);
    expect(none.unread).toEqual([{ line: 2, text: '3 x Rifter', reason: '名称后没有数量' }, { line: null, text: '1000 Tritanium' }]);
    expect(pasteInfo(none)).toBe('解析成功：共 2 行，已添加 0 项');
  });

  it('takes the volume a line reports over the type\'s own, so 2 Rifters of 5,000 m³ are no container', () => {
    const rifters = row({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity: 2, unit_volume: 27289, reported_volume: 5000 });
    const cases = [
      [rifters, 5000],
      [{ ...rifters, reported_volume: 0 }, 2 * 27289],
      [{ ...rifters, reported_volume: 5000, quantity: 0 }, 0],
    ];
    for (const [r, volume] of cases) expect(entryVolume(mergePasteRows([], [r]).list[0]), JSON.stringify(r)).toBe(volume);
    const list = mergePasteRows([], [rifters]).list;
    expect(isContainer(list[0])).toBe(false);
    expect(containers(list).count).toBe(0);
    expect(listTotals(list).volume).toBe(5000);
  });

  // An assembled Drake (252,000 m³) and two packaged ones (30,000 m³ for the stack): 282,000 m³ in
  // either order, never three of whichever line came first (756,000 or 45,000).
  it.each([
    ['assembled first', [252000, 30000]],
    ['packaged first', [30000, 252000]],
  ])('sums the volume of every pasted line of one type: %s', (_, order) => {
    const line = (reported) => row({ type_id: 24698, name: 'Drake', name_cn: '幼龙级', quantity: reported === 252000 ? 1 : 2, unit_volume: 15000, reported_volume: reported });
    const r = mergePasteRows([], order.map(line));
    expect(r.list).toHaveLength(1);
    expect(r.list[0].quantity).toBe(3);
    expect(entryVolume(r.list[0])).toBe(282000);
    expect(listTotals(r.list).volume).toBe(282000);
    expect(containers(r.list).tip).toBe('幼龙级 ×3 282,000.00 m³');
    // a later paste and a search pick add their own volumes
    const more = mergePasteRows(r.list, [line(30000)]).list;
    expect([more[0].quantity, entryVolume(more[0])]).toEqual([5, 312000]);
    const picked = addSearchPick(more, { type_id: 24698, name: 'Drake', name_cn: '幼龙级', volume: 15000 }, 1);
    expect([picked[0].quantity, entryVolume(picked[0])]).toEqual([6, 327000]);
  });

  // 集装箱? goes by each line's own units, never their average: one assembled Rifter (27,289 m³) among
  // three packaged ones (2,500 m³ each) is a unit of that size, and so is a packaged Drake (15,000 m³).
  const rifter = (quantity, reported) => row({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity, unit_volume: 2500, reported_volume: reported });
  it.each([
    ['an assembled Rifter, then three packaged', [rifter(1, 27289), rifter(3, 7500)], true],
    ['three packaged Rifters, then an assembled one', [rifter(3, 7500), rifter(1, 27289)], true],
    ['four packaged Rifters on two lines', [rifter(1, 2500), rifter(3, 7500)], false],
    ['two packaged Drakes, 15,000 m³ a unit', [row({ type_id: 24698, name: 'Drake', name_cn: '幼龙级', quantity: 2, unit_volume: 15000, reported_volume: 30000 })], true],
    ['a line without a reported volume: the type\'s own', [rifter(2, 0)], false],
    ['a line of no units, then packaged ones', [rifter(0, 27289), rifter(2, 5000)], false],
  ])('tags a stack by its own units: %s', (_name, lines, tagged) => {
    const list = mergePasteRows([], lines).list;
    expect(list).toHaveLength(1);
    expect(isContainer(list[0])).toBe(tagged);
    expect(containers(list).count).toBe(tagged ? 1 : 0);
  });

  it('keeps the tag of an assembled unit through later pastes and search picks, and reads a kept entry at its average', () => {
    let list = mergePasteRows([], [rifter(1, 27289)]).list;
    list = mergePasteRows(list, [rifter(3, 7500)]).list;
    list = addSearchPick(list, { type_id: 587, name: 'Rifter', name_cn: '裂谷级', volume: 2500 }, 10);
    expect([list[0].quantity, entryVolume(list[0]), isContainer(list[0])]).toEqual([14, 27289 + 7500 + 25000, true]);
    const picked = addSearchPick([], { type_id: 587, name: 'Rifter', name_cn: '裂谷级', volume: 2500 }, 4);
    expect(isContainer(picked[0])).toBe(false);
    expect(isContainer({ type_id: 587, quantity: 4, unit_volume: 2500, volume: 34789 })).toBe(false);
    expect(isContainer({ type_id: 587, quantity: 2, unit_volume: 2500, volume: 30000 })).toBe(true);
  });

  it('adds a search pick with the add quantity', () => {
    const hit = { type_id: 587, name: 'Rifter', name_cn: '裂谷级', volume: 27289 };
    const once = addSearchPick([], hit, 2);
    expect(once).toEqual([{ type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity: 2, unit_volume: 27289, volume: 2 * 27289, largest_unit: 27289 }]);
    expect(addSearchPick(once, hit, 3)[0].quantity).toBe(5);
    expect(entryVolume(addSearchPick(once, hit, 3)[0])).toBe(5 * 27289);
  });
});

describe('scheduled appraisal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  it('runs 600 ms after the last schedule, once', () => {
    const run = vi.fn();
    const s = createScheduler(run);
    s.schedule();
    vi.advanceTimersByTime(400);
    s.schedule();
    vi.advanceTimersByTime(599);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });
  it('is cancelled by clearing', () => {
    const run = vi.fn();
    const s = createScheduler(run);
    s.schedule();
    s.cancel();
    vi.advanceTimersByTime(2000);
    expect(run).not.toHaveBeenCalled();
  });
});

describe('discount', () => {
  it('takes any finite factor above 0, to four decimals', () => {
    const cases = [['0.9', 0.9], ['1.23456', 1.2346], ['0', null], ['-1', null], ['abc', null], ['', null], ['12', 12]];
    for (const [v, want] of cases) expect(customDiscount(v), v).toBe(want);
    expect(presetActive(0.9, 0.90005)).toBe(true);
    expect(presetActive(0.9, 0.9002)).toBe(false);
  });
});

describe('contract rows', () => {
  it('scales by the factor while the detail rows stay unscaled', () => {
    const items = [
      item({ has_recipe: true, input_value: 50, input_volume: 0.1, output_value: 30,
        materials: [{ type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', output_quantity: 3, unit_price: 10, total_price: 30, total_volume: 0.03 }] }),
      item({ type_id: 587, name: 'Rifter', name_cn: '裂谷级', input_quantity: 2, buy_max: 100, sell_min: 150 }),
    ];
    const rows = contractRows(items, 0.9);
    expect(rows[0]).toMatchObject({ buy_unit: 3.6, sell_unit: 4.5, quantity: 10 });
    expect(rows[0].buy_total).toBeCloseTo(36, 9);
    expect(rows[0].sell_total).toBeCloseTo(45, 9);
    const totals = contractTotals(rows);
    expect(totals.buy).toBeCloseTo(0.9 * (40 + 200), 9);
    expect(totals.sell).toBeCloseTo(0.9 * (50 + 300), 9);
    expect(totals.spread).toBeCloseTo(0.9 * 110, 9);
    const summary = reprocessSummary({ total_input_value: 50, total_output_value: 30, gain: -20, excluded_input_value: 300 }, 0.9);
    expect(summary).toEqual({ direct: 45, output: 27, gain: -18, excluded: 270 });
    const details = detailRows(items);
    expect(details.map((d) => [d.kind, d.name, d.quantity, d.unit_price, d.total_price, d.volume])).toEqual([
      ['item', '三钛合金', 10, 5, 50, 0.1],
      ['material', '类晶体胶矿', 3, 10, 30, 0.03],
    ]);
    expect(details[1].parent).toBe('三钛合金');
  });

  it('classes liquidity', () => {
    const cases = [
      [{ buy_volume: 0, sell_volume: 0 }, 'dead'],
      [{ buy_volume: 0, sell_volume: 0, price_source: 'manual' }, 'manual'],
      [{ buy_volume: 1e6, sell_volume: 1e6, price_source: 'manual' }, 'manual'],
      [{ buy_volume: 3, sell_volume: 6, input_quantity: 10 }, 'thin'],
      [{ buy_volume: 4, sell_volume: 6, input_quantity: 10 }, 'good'],
      [{ buy_volume: 1, sell_volume: 0, input_quantity: 0 }, 'good'],
      [{ buy_volume: -5, sell_volume: 2, input_quantity: 0 }, 'dead'],
    ];
    for (const [extra, want] of cases) expect(liquidity(item(extra)), JSON.stringify(extra)).toBe(want);
  });

  it('sorts by name, number or market volume', () => {
    const rows = contractRows([item({ name_cn: 'b', buy_volume: 5, sell_volume: 0 }), item({ type_id: 2, name_cn: 'A', buy_volume: 1, sell_volume: 0 }), item({ type_id: 3, name_cn: 'c', input_quantity: 99, buy_volume: 9, sell_volume: 0 })], 1);
    expect(sortContract(rows, 'name', 'asc').map((r) => r.name)).toEqual(['A', 'b', 'c']);
    expect(sortContract(rows, 'liquidity', 'desc').map((r) => r.name)).toEqual(['c', 'b', 'A']);
    expect(sortContract(rows, 'quantity', 'desc')[0].name).toBe('c');
  });
});

describe('high-value rule', () => {
  const rich = (extra) => item({ has_recipe: true, input_quantity: 10, sell_min: 250000, direct_sell_value: 2500000, output_value: 1000000, buy_volume: 5, sell_volume: 5, ...extra });
  it('holds at ratio 2 and not at 3', () => {
    expect(highValueItems([rich()], 2).map((h) => h.ratio)).toEqual([2.5]);
    expect(highValueItems([rich()], 3)).toEqual([]);
  });
  it('needs a million, depth for the batch, an output value and a recipe', () => {
    const cases = [
      [{ direct_sell_value: 999999 }, false],
      [{ buy_volume: 4, sell_volume: 5 }, false],
      [{ output_value: 0 }, false],
      [{ has_recipe: false }, false],
      [{ sell_min: 0, direct_buy_value: 3000000, direct_sell_value: 0 }, true], // the buy side without a sell price
    ];
    for (const [extra, want] of cases) expect(highValueItems([rich(extra)], 2).length === 1, JSON.stringify(extra)).toBe(want);
  });
  it('sorts by ratio and filters the detail rows to high-value items', () => {
    const items = [rich({ type_id: 1, output_value: 1000000 }), rich({ type_id: 2, output_value: 500000, materials: [{ type_id: 9, name: 'x', output_quantity: 1, unit_price: 1, total_price: 1, total_volume: 1 }] }), item({ type_id: 3, has_recipe: true })];
    const high = highValueItems(items, 2);
    expect(high.map((h) => h.item.type_id)).toEqual([2, 1]);
    const ids = new Set(high.map((h) => h.item.type_id));
    const rows = detailRows(items);
    expect(filterDetail(rows, ids, true).map((r) => r.type_id)).toEqual([1, 2, 9]);
    expect(filterDetail(rows, ids, false)).toHaveLength(4);
  });
});

describe('excluded items, containers and sorting', () => {
  it('sums the direct value of items without a recipe', () => {
    const ex = excludedItems([item({ direct_sell_value: 50, input_volume: 2 }), item({ sell_min: 0, direct_buy_value: 30, direct_sell_value: 0, input_volume: 3 }), item({ has_recipe: true })]);
    expect([ex.list.length, ex.value, ex.volume]).toEqual([2, 80, 5]);
  });
  it('tags containers of 10,000 m³ a unit and counts those held', () => {
    const list = [{ type_id: 1, name: 'Box', quantity: 2, unit_volume: 10000 }, { type_id: 2, name: 'Can', quantity: 0, unit_volume: 20000 }, { type_id: 3, name: 'Ore', quantity: 5, unit_volume: 9999.99 }];
    const c = containers(list);
    expect(c.count).toBe(1);
    expect(c.tip).toBe('Box ×2 20,000.00 m³');
  });
  it('cycles the list volume sort and detail sorts', () => {
    expect(['none', 'desc', 'asc'].map(nextVolumeSort)).toEqual(['desc', 'asc', 'none']);
    const list = [{ type_id: 1, quantity: 1, unit_volume: 5 }, { type_id: 2, quantity: 10, unit_volume: 1 }, { type_id: 3, quantity: 1, unit_volume: 1 }];
    expect(sortedList(list, 'desc').map((e) => e.type_id)).toEqual([2, 1, 3]);
    expect(sortedList(list, 'none')).toBe(list);
    const rows = [{ unit_price: 3, total_price: 1, volume: 9 }, { unit_price: 1, total_price: 5, volume: 2 }];
    expect(sortDetail(rows, 'volume', 'asc')[0].volume).toBe(2);
    expect(sortDetail(rows, 'total_price', 'desc')[0].total_price).toBe(5);
  });
  it('collects manual prices above 0 only', () => {
    const list = [{ type_id: 1 }, { type_id: 2 }, { type_id: 3 }, { type_id: 4 }];
    expect(manualPriceItems(list, { 1: 12.5, 2: 0, 3: '', 4: '7' })).toEqual([[1, 12.5], [4, 7]]);
  });
});

describe('unpriced rows', () => {
  const cases = [
    [{ unpriced_count: 0, unpriced_material_count: 0 }, ''],
    [{ unpriced_count: 2, unpriced_material_count: 0 }, '2 项无价格，未计入总额'],
    [{ unpriced_count: 1, unpriced_material_count: 3 }, '1 项无价格，未计入总额；3 行产出无价格，未计入化矿产出'],
    [null, ''],
  ];
  it.each(cases)('%#', (result, note) => expect(unpricedNote(result)).toBe(note));

  it('counts the unpriced items that cannot be reprocessed apart from their sum', () => {
    const priced = { ...plain, type_id: 36, price_status: 'ok', sell_min: 5, direct_sell_value: 50, input_volume: 1 };
    expect(excludedItems([plain, priced])).toMatchObject({ value: 50, priced: 1, unpriced: 1 });
    expect(excludedItems([plain])).toMatchObject({ value: 0, priced: 0, unpriced: 1 });
  });

  it('marks only rows whose status says so', () => {
    expect(isUnpriced({ price_status: 'failed' })).toBe(true);
    expect(isUnpriced({ price_status: 'none' })).toBe(true);
    expect(isUnpriced({ price_status: 'ok' })).toBe(false);
    expect(isUnpriced({})).toBe(false);
  });

  // A reprocessable item and its outputs; `status` is the item's, `outputs` the outputs' own.
  const rifter = (status, outputs = ['ok', 'ok']) => ({
    type_id: 587, name: 'Rifter', has_recipe: true, input_quantity: 1, price_status: status,
    materials: outputs.map((s, i) => ({ type_id: 34 + i, name: `m${i}`, output_quantity: 10, unit_price: s === 'ok' ? 5 : null, total_price: s === 'ok' ? 50 : null, price_status: s })),
  });
  const plain = { type_id: 35, name: 'Plate', has_recipe: false, price_status: 'none', materials: [] };
  const noteCases = [
    ['every row priced', [rifter('ok')], { ofUnpriced: 0, unpriced: 0 }, '', false],
    // The note names the items whose outputs it leaves out, so a player knows which they are.
    ['an unpriced item: its outputs are out', [rifter('none')], { ofUnpriced: 2, unpriced: 0 },
      'Rifter 无价格，未计入总额，其 2 行精炼产出也未计入化矿产出', true],
    ['an output without a price under a priced item', [rifter('ok', ['ok', 'failed'])], { ofUnpriced: 0, unpriced: 1 },
      '精炼产出 类晶体胶矿 无价格，1 行未计入化矿产出', false],
    ['one priced, one unpriced item', [rifter('ok'), { ...rifter('failed', ['ok', 'none', 'ok']), type_id: 588, name: 'Slasher' }], { ofUnpriced: 3, unpriced: 0 },
      'Slasher 无价格，未计入总额，其 3 行精炼产出也未计入化矿产出', false],
    ['four unpriced items are named by three', ['A', 'B', 'C', 'D'].map((name, i) => ({ ...rifter('none', ['none']), type_id: 600 + i, name })), { ofUnpriced: 4, unpriced: 0 },
      'A、B、C 等 4 项无价格，未计入总额，其 4 行精炼产出也未计入化矿产出', true],
    // Counted where the tab shows it (已排除 …), not in the reprocessing note: the note counts what the tab lists.
    ['an unpriced item that cannot be reprocessed compares nothing', [plain], { ofUnpriced: 0, unpriced: 0 }, '', false],
    ['three unpriced reprocessable items beside an unpriced one that is not', [rifter('none', []), { ...rifter('none', []), type_id: 588, name: 'Slasher' }, { ...rifter('none', []), type_id: 589, name: 'Breacher' }, plain],
      { ofUnpriced: 0, unpriced: 0 }, 'Rifter、Slasher、Breacher 3 项无价格，未计入总额', true],
  ];
  it.each(noteCases)('counts what the totals leave out: %s', (_, items, outputs, note, none) => {
    const unpriced = items.filter(isUnpriced).length;
    expect(uncountedOutputs(items)).toEqual(outputs);
    expect(unpricedNote({ items, unpriced_count: unpriced })).toBe(note);
    expect(nothingCompared({ items })).toBe(none);
  });

  it('marks the outputs of an unpriced item as not counted, each keeping its own value', () => {
    const rows = detailRows([rifter('ok', ['ok', 'none']), { ...rifter('failed'), type_id: 588 }]);
    expect(rows.map((r) => [r.kind, r.type_id, r.total_price, r.counted])).toEqual([
      ['item', 587, null, true],
      ['material', 34, 50, true],
      ['material', 35, null, false],
      ['item', 588, null, false],
      ['material', 34, 50, false],
      ['material', 35, 50, false],
    ]);
  });

  // Every input without a price sorts last by value: its output rows still follow it, never open the table.
  it.each([
    ['total_price', 'desc'],
    ['total_price', 'asc'],
    ['unit_price', 'desc'],
    ['volume', 'asc'],
  ])('keeps each item\'s outputs right under it, sorted by %s %s', (key, dir) => {
    const items = [{ ...rifter('none'), input_volume: 2500 }, { ...rifter('failed'), type_id: 588, input_volume: 3000 }];
    const rows = sortDetail(detailRows(items), key, dir);
    expect(rows).toHaveLength(6);
    expect(rows[0].kind).toBe('item');
    rows.forEach((r, i) => {
      if (r.kind === 'material') expect(rows.slice(0, i).reverse().find((x) => x.kind === 'item').type_id, `row ${i}`).toBe(r.parent_id);
    });
    const sign = dir === 'asc' ? 1 : -1;
    const itemValues = rows.filter((r) => r.kind === 'item').map((r) => sign * r[key]);
    expect(itemValues).toEqual([...itemValues].sort((a, b) => a - b));
  });

  it('calls contract totals of nothing priced no figure', () => {
    const priced = contractRows([item({ price_status: 'ok' }), item({ type_id: 2, price_status: 'none', buy_max: null, sell_min: null })], 1);
    expect(contractTotals(priced).priced).toBe(1);
    const none = contractRows([item({ price_status: 'none', buy_max: null, sell_min: null }), item({ type_id: 2, price_status: 'failed', buy_max: null, sell_min: null })], 1);
    expect(contractTotals(none)).toMatchObject({ priced: 0, buy: null, sell: null, spread: null, buyLeft: 2, sellLeft: 2 });
    expect(none.map((r) => [r.buy_unit, r.buy_total, r.sell_unit, r.sell_total])).toEqual([[null, null, null, null], [null, null, null, null]]);
  });

  // A type with sell orders only (a common case): its missing buy side is left out of the buy total and
  // counted there, never added as 0, and the spread, which would be made from it, is unknown.
  it('leaves a side of a price that did not come out of that side and counts it', () => {
    const rows = contractRows([
      item({ type_id: 587, input_quantity: 2, buy_max: 401000, sell_min: 480000 }),
      item({ type_id: 2, input_quantity: 3, buy_max: null, sell_min: 100000 }),
    ], 1);
    expect(contractTotals(rows)).toMatchObject({ buy: 802000, buyLeft: 1, sell: 1260000, sellLeft: 0, spread: null, priced: 2 });
    const both = contractRows([item({ type_id: 587, input_quantity: 2, buy_max: 401000, sell_min: 480000 })], 1);
    expect(contractTotals(both)).toMatchObject({ buy: 802000, buyLeft: 0, sell: 960000, sellLeft: 0, spread: 158000 });
  });

  // An unknown figure is no figure at all: never 0 beside the priced rows, and after them whichever the direction.
  it.each(['desc', 'asc'])('sorts rows without a price after the priced ones, %s', (dir) => {
    const rows = contractRows([
      item({ type_id: 1, name_cn: 'none', price_status: 'failed', buy_max: null, sell_min: null }),
      item({ type_id: 2, name_cn: 'cheap', sell_min: 1 }),
      item({ type_id: 3, name_cn: 'dear', sell_min: 9 }),
    ], 1);
    const names = sortContract(rows, 'sell_total', dir).map((r) => r.name);
    expect(names).toEqual(dir === 'desc' ? ['dear', 'cheap', 'none'] : ['cheap', 'dear', 'none']);
    const summary = reprocessSummary({ total_input_value: null, total_output_value: null, gain: null, excluded_input_value: 10 }, 0.9);
    expect(summary).toEqual({ direct: null, output: null, gain: null, excluded: 9 });
  });

  it('carries the status into the reprocessing detail', () => {
    const rows = detailRows([{ type_id: 1, name: 'a', has_recipe: true, input_quantity: 1, price_status: 'none',
      materials: [{ type_id: 34, name: 'Tritanium', output_quantity: 5, unit_price: 0, price_status: 'failed' }] }]);
    expect(rows.map((r) => r.price_status)).toEqual(['none', 'failed']);
  });
});

describe('where the prices came from', () => {
  const now = 1_700_000_300_000;
  const base = { items: [{ type_id: 34, price_status: 'ok', materials: [] }], reprocessable_count: 0, excluded_count: 1 };
  const profile = { status_note: 'CCP 官方 ESI，正常' };
  // A quote the cache answered without asking the market is no update, and the market's health was not asked.
  it.each([
    ['fresh from the market', {}, '报价已更新：0 项可精炼，1 项不可精炼（已从化矿对比中排除）', 'CCP 官方 ESI，正常'],
    ['from the cache, the market well when last asked', { cached_count: 1, cached_at: 1_700_000_000 },
      '报价已算出（1 种价格来自缓存，最早 5 分钟前取得）：0 项可精炼，1 项不可精炼（已从化矿对比中排除）', '缓存价格（最早 5 分钟前取得）'],
    ['from the cache while the market fails', { cached_count: 3, cached_at: 1_700_000_000, cache_note: '3 种物品的价格来自本地缓存…' },
      '报价已算出（3 种价格来自缓存，最早 5 分钟前取得）：0 项可精炼，1 项不可精炼（已从化矿对比中排除）', '缓存价格（最早 5 分钟前取得） · 市场服务上次询问失败，见下方提示'],
    ['this call failed', { market_note: '游戏 API 市场接口（x）不可用（HTTP 503）：1 种物品未取到新价格，请稍后再试' },
      '报价已更新：0 项可精炼，1 项不可精炼（已从化矿对比中排除）', '本次取价失败，见下方提示'],
  ])('%s', (_, extra, info, state) => {
    const result = { ...base, ...extra };
    expect(appraisedInfo(result, now)).toBe(info);
    expect(marketStateText(profile, result, now)).toBe(state);
    expect(marketStateText(profile, result, now)).not.toBe(extra.cached_count ? profile.status_note : '');
  });
});
