import { describe, expect, it } from 'vitest';
import {
  blueprintsText,
  exportFileName,
  importSummary,
  previewVerdict,
  importedTab,
  itemsText,
  marketName,
  modeTitle,
  nextSort,
  sortMark,
  visibleBlueprints,
  visibleItems,
  formatVolume,
  firstPreviewTab,
  matchedSummary,
  previewTabMarks,
  unitVolumeText,
  unpricedCount,
  totalValueText,
  valueSumText,
} from './warehouseLogic.js';

const ITEMS = [
  { type_id: 34, name: 'Tritanium', name_cn: '三钛合金', quantity: 1000, unit_price: 5, total_price: 5000, total_volume: 10, is_compressed: false },
  { type_id: 62516, name: 'Compressed Veldspar', name_cn: null, quantity: 10, unit_price: 300, total_price: 3000, total_volume: 1, is_compressed: true },
  { type_id: 587, name: 'Rifter', name_cn: '裂谷级', quantity: 2, unit_price: 0, total_price: 0, total_volume: 54578, is_compressed: false },
];

const BPS = [
  { type_id: 821, name: '200mm AutoCannon I Blueprint', name_cn: null, quantity: 3, me: null, te: 4, remaining_runs: 5, is_original: false, unit_price: 1, total_price: 3 },
  { type_id: 691, name: 'Rifter Blueprint', name_cn: '裂谷级蓝图', quantity: 1, me: 10, te: 20, remaining_runs: -1, is_original: true, unit_price: 9, total_price: 9 },
  { type_id: 2049, name: 'Damage Control II Blueprint', name_cn: '损伤控制装备蓝图 II', quantity: 1, me: 2, te: 4, remaining_runs: 40, is_original: false, unit_price: 2, total_price: 2 },
];

const ids = (rows) => rows.map((r) => r.type_id);

describe('warehouse filters and sorts', () => {
  it('filters by name, Chinese name or type id, trimmed and lower-cased', () => {
    expect(ids(visibleItems(ITEMS, { keyword: ' 34 ' }))).toEqual([34]);
    expect(ids(visibleItems(ITEMS, { keyword: 'VELD' }))).toEqual([62516]);
    expect(ids(visibleItems(ITEMS, { keyword: '裂谷' }))).toEqual([587]);
    expect(ids(visibleItems(ITEMS, { compressedOnly: true }))).toEqual([62516]);
    expect(ids(visibleBlueprints(BPS, { originalOnly: true }))).toEqual([691]);
  });

  it('sorts items by each key in both directions', () => {
    expect(ids(visibleItems(ITEMS))).toEqual([34, 62516, 587]);
    expect(ids(visibleItems(ITEMS, { sortKey: 'quantity', sortDir: 'asc' }))).toEqual([587, 62516, 34]);
    expect(ids(visibleItems(ITEMS, { sortKey: 'unit_price' }))).toEqual([62516, 34, 587]);
    expect(ids(visibleItems(ITEMS, { sortKey: 'anything' }))).toEqual([587, 34, 62516]);
  });

  it('puts originals first when blueprints sort by runs descending', () => {
    expect(ids(visibleBlueprints(BPS, { sortKey: 'remaining_runs', sortDir: 'desc' }))).toEqual([691, 2049, 821]);
    expect(ids(visibleBlueprints(BPS, { sortKey: 'remaining_runs', sortDir: 'asc' }))).toEqual([821, 2049, 691]);
    expect(ids(visibleBlueprints(BPS, { sortKey: 'me', sortDir: 'asc' }))).toEqual([821, 2049, 691]);  // absent ME counts 0
  });

  it('flips the direction on the same header and starts descending on another', () => {
    expect(nextSort({ key: 'quantity', dir: 'desc' }, 'quantity')).toEqual({ key: 'quantity', dir: 'asc' });
    expect(nextSort({ key: 'quantity', dir: 'asc' }, 'quantity')).toEqual({ key: 'quantity', dir: 'desc' });
    expect(nextSort({ key: 'quantity', dir: 'asc' }, 'te')).toEqual({ key: 'te', dir: 'desc' });
    expect(sortMark({ key: 'te', dir: 'desc' }, 'me')).toBe('⇅');
    expect(sortMark({ key: 'te', dir: 'desc' }, 'te')).toBe('▼');
    expect(sortMark({ key: 'te', dir: 'asc' }, 'te')).toBe('▲');
  });
});

describe('warehouse texts', () => {
  it('exports blueprints with dashes for a missing ME and ∞ for originals', () => {
    expect(blueprintsText(BPS.slice(0, 2), '宁静')).toBe(
      '蓝图\t数量\tME\tTE\t剩余流程\t估值(ISK)\n' +
        '200mm AutoCannon I Blueprint\t3\t—\t4%\t5\t3.00\n' +
        '裂谷级蓝图\t1\t10%\t20%\t∞\t9.00\n' +
        '\n合计估值: 12.00 ISK\n服务器: 宁静\n',
    );
  });

  it('exports items with prices, value and volume sums', () => {
    expect(itemsText(ITEMS.slice(0, 1).concat(ITEMS[2]), '')).toBe(
      '物品\t数量\t单价\t估值(ISK)\n三钛合金\t1000\t5.00\t5,000.00\n裂谷级\t2\t—\t0.00\n' +
        '\n合计估值: 5,000.00 ISK\t总体积: 54,588.00 m³\n服务器: —\n',
    );
  });

  it('names the exported file by tab, server tag and the UTC date', () => {
    const at = new Date(Date.UTC(2026, 11, 14, 23, 30));
    expect(exportFileName('items', 'dawn', at)).toBe('清仓清单_dawn_2026-12-14.txt');
    expect(exportFileName('blueprints', '', at)).toBe('蓝图清单_unknown_2026-12-14.txt');
  });

  it('summarises an import and shortens a long unmatched list', () => {
    const r = { mode: 'replace', items_imported: 2, blueprints_imported: 1, total_quantity: 12345, unmatched: ['a', 'b', 'c', 'd', 'e', 'f'] };
    expect(importSummary(r)).toBe('导入完成（覆盖同物品） · 物品 2 项 · 蓝图 1 项 · 总数量 12,345 · 未匹配 6 行（a、b、c、d…）');
    expect(importSummary({ ...r, mode: 'x', unmatched: [] })).toBe('导入完成（累加数量） · 物品 2 项 · 蓝图 1 项 · 总数量 12,345');
  });

  it.each([
    ['blueprints only, from the items tab', { items_imported: 0, blueprints_imported: 2 }, 'items', 'blueprints'],
    ['items only, from the blueprints tab', { items_imported: 3, blueprints_imported: 0 }, 'blueprints', 'items'],
    ['both: the shown tab stays', { items_imported: 3, blueprints_imported: 2 }, 'blueprints', 'blueprints'],
    ['both, from the items tab', { items_imported: 3, blueprints_imported: 2 }, 'items', 'items'],
  ])('shows the tab of what was imported: %s', (_, result, current, tab) => {
    expect(importedTab(result, current)).toBe(tab);
  });

  it('titles modes, market and volumes', () => {
    expect(modeTitle('sync')).toBe('以本次粘贴为准');
    expect(modeTitle('add')).toBe('累加数量');
    expect(marketName({ id: 'dawn', data_source: 'ceve_market' }, 10000002)).toBe('索巴色基');
    expect(marketName({ id: 'serenity', data_source: 'ceve_market' }, 10000043)).toBe('吉他');
    expect(marketName({ id: 'tranquility', data_source: 'esi' }, 10000043)).toBe('艾玛');
    expect(marketName(null, 1)).toBe('—');
    // A unit volume keeps its digits: EMP S is 0.0025 m³, not 0.00.
    for (const [v, text] of [[1234.5, '1,234.50'], [0.0025, '0.0025'], [0.01, '0.01'], [0.25, '0.25'], [0, '—'], [NaN, '—'], [null, '—']]) {
      expect(formatVolume(v), String(v)).toBe(text);
    }
    expect(firstPreviewTab({ items: [], blueprints: [{}], unmatched: [] })).toBe('blueprints');
    expect(firstPreviewTab({ items: [], blueprints: [], unmatched: [] })).toBe('unmatched');
  });
});

describe('a preview\'s merges and drops', () => {
  // 累加 of Tritanium and a Rifter Blueprint copy over a stored original: the copy is left out.
  const mixed = {
    items: [{ type_id: 34 }],
    blueprints: [{ type_id: 691 }],
    unmatched: [],
    blueprint_merges: [{ type_id: 691, name: '裂谷级蓝图', notes: ['库存原有 1 张原图…；原图优先，1 张拷贝未计入'], dropped_copies: 1 }],
  };
  it.each([
    ['a copy left out: opens on 蓝图, marked, and the summary says so', mixed, 'blueprints',
      { items: '', blueprints: '⚠ 1 张拷贝未计入', unmatched: '' }, false],
    ['copies left out on two rows add up', { ...mixed, blueprint_merges: [{ dropped_copies: 2 }, { dropped_copies: 3 }, { dropped_copies: 0 }] }, 'blueprints',
      { items: '', blueprints: '⚠ 5 张拷贝未计入', unmatched: '' }, false],
    ['merged rows without a drop: marked, opens on what it read', { ...mixed, blueprint_merges: [{ dropped_copies: 0 }] }, 'items',
      { items: '', blueprints: '1 项合并', unmatched: '' }, true],
    ['a back end without the count: a merge, no drop', { ...mixed, blueprint_merges: [{ notes: ['x'] }] }, 'items',
      { items: '', blueprints: '1 项合并', unmatched: '' }, true],
    ['unmatched names mark their tab', { ...mixed, blueprint_merges: [], unmatched: [{ name: 'Nothing Such' }] }, 'items',
      { items: '', blueprints: '', unmatched: '⚠ 不会导入' }, true],
    ['nothing merged or left out', { items: [{}], blueprints: [], unmatched: [] }, 'items', { items: '', blueprints: '', unmatched: '' }, true],
  ])('%s', (_name, preview, tab, marks, allWell) => {
    expect(firstPreviewTab(preview)).toBe(tab);
    expect(previewTabMarks(preview)).toEqual(marks);
    expect(matchedSummary(preview).ok).toBe(allWell);
    if (allWell) expect(matchedSummary(preview).text).toBe('全部行都已匹配，可以放心导入');
    else expect(matchedSummary(preview).text).toMatch(/^全部行都已匹配，但原图优先：\d+ 张蓝图拷贝不会计入，见「蓝图」页$/);
  });
});

describe('unpriced rows', () => {
  const priced = (type_id, total_price) => ({ type_id, name: `t${type_id}`, quantity: 1, unit_price: total_price, total_price, missing_price: false, total_volume: 1 });
  const unknown = (type_id) => ({ type_id, name: `t${type_id}`, quantity: 1, unit_price: null, total_price: null, missing_price: true, total_volume: 1 });

  // One missing input at a time: unknown in, unknown out; a sum of knowns says what it leaves out.
  it.each([
    ['every price known', [priced(1, 5), priced(2, 7)], '12.00', '合计估值: 12.00 ISK'],
    ['one price missing', [priced(1, 5), unknown(2)], '5.00', '合计估值: 5.00 ISK（1 项无价格，未计入）'],
    ['every price missing', [unknown(1), unknown(2)], '无价格', '合计估值: 无价格（2 项无价格，未计入）'],
    ['no rows', [], '0.00', '合计估值: 0.00 ISK'],
  ])('sums the shown list: %s', (_, rows, shown, copied) => {
    expect(valueSumText(rows)).toBe(shown);
    expect(itemsText(rows, '宁静')).toContain(copied);
    for (const r of rows.filter((x) => x.missing_price)) expect(itemsText(rows, '宁静')).toContain(`t${r.type_id}\t1\t无价格\t无价格`);
  });

  it.each([
    [{ total_value: 4000 }, '4,000.00'],
    [{ total_value: 0 }, '0.00'],
    [{ total_value: null }, '无价格'],
    [null, '0.00'],
  ])('the valuation card of %o reads %s', (answer, text) => expect(totalValueText(answer)).toBe(text));

  it('sorts unpriced rows after every priced one, in both directions', () => {
    const rows = [unknown(1), priced(2, 5), priced(3, 0), unknown(4), priced(5, 9)];
    for (const dir of ['desc', 'asc']) {
      const order = visibleItems(rows, { sortKey: 'total_price', sortDir: dir }).map((r) => r.type_id);
      expect(order.slice(3).sort()).toEqual([1, 4]);
      expect(order.slice(0, 3)).toEqual(dir === 'desc' ? [5, 2, 3] : [3, 2, 5]);
    }
  });

  it('counts the rows a sum leaves out', () => {
    expect(unpricedCount([{ missing_price: true }, { missing_price: false }, {}, { missing_price: true }])).toBe(2);
    expect(unpricedCount(undefined)).toBe(0);
  });

  // An assembled Drake and two packaged ones: each line's size, not the 94,000 m³ average no Drake has.
  it.each([
    ['two sizes, in paste order', { unit_volume: 94000, unit_volumes: [252000, 15000] }, '252,000.00 / 15,000.00'],
    ['the other order', { unit_volume: 94000, unit_volumes: [15000, 252000] }, '15,000.00 / 252,000.00'],
    ['lines that agree', { unit_volume: 0.01, unit_volumes: [0.01] }, formatVolume(0.01)],
    ['a row without lines', { unit_volume: 2500 }, '2,500.00'],
  ])('writes a preview row\'s unit volume: %s', (_, row, want) => {
    expect(unitVolumeText(row)).toBe(want);
  });
});

describe('previewVerdict', () => {
  const row = { type_id: 34 };
  it.each([
    ['nothing read at all', { items: [], blueprints: [], unmatched: [], unread: [{ line: 1, text: 'x' }] }, false, '没有可导入的条目'],
    ['an empty preview', { items: [], blueprints: [], unmatched: [], unread: [] }, false, '没有可导入的条目'],
    ['a bad count beside a good line', { items: [row], blueprints: [], unmatched: [], unread: [{ line: 2, text: '三钛合金\t-1', reason: '数量「-1」是负数' }] }, false, '1 行未读入（见上方原因），其余 1 项可以导入'],
    ['every line matched', { items: [row], blueprints: [], unmatched: [], unread: [] }, true, '全部行都已匹配，可以放心导入'],
  ])('%s', (_name, preview, ok, text) => {
    const v = previewVerdict(preview);
    expect(v.ok).toBe(ok);
    expect(v.text).toContain(text);
  });
  it('leaves the word to the unmatched list when there is one', () => {
    expect(previewVerdict({ items: [], blueprints: [], unmatched: [{ name: 'Nothing' }], unread: [] })).toBeNull();
  });
});
