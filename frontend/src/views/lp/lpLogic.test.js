import { describe, expect, it } from 'vitest';
import {
  allFigures,
  balanceCorporation,
  emptyTableText,
  queryResultLine,
  requiredCostText,
  requirementPriceText,
  unknownWhy,
  compactMoney,
  counts,
  loadBalance,
  loadSettings,
  offerFigures,
  offerTags,
  queryCorporation,
  corporationEntryError,
  recommendationText,
  recommended,
  requirementStockText,
  saleFactor,
  saveBalance,
  saveSetting,
  signedCompactMoney,
  stockMap,
  taxNote,
  visibleOffers,
} from './lpLogic.js';

function memoryStorage(init = {}) {
  const data = new Map(Object.entries(init));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

const offer = (extra) => ({
  offer_id: 1, type_id: 100, name: 'Thing', name_cn: '东西', quantity: 1, lp_cost: 1000, isk_cost: 0, ak_cost: 0,
  required_items: [], unit_price_instant: 0, unit_price_listed: 0, buy_volume: 0, sell_volume: 0, ...extra,
});
const base = { mode: 'instant', factor: 1, stock: null, balance: 0 };

describe('sale factor', () => {
  const cases = [
    ['listed', 0.05, 0.01, 0.94],
    ['instant', 0.05, 0.01, 0.95],
    ['listed', 0.7, 0.5, 0],
    ['instant', 1.2, 0, 0],
  ];
  for (const [mode, tax, fee, want] of cases) {
    it(`${mode} ${tax}+${fee} → ${want}`, () => expect(saleFactor(mode, tax, fee)).toBeCloseTo(want, 12));
  }
  it('gives revenue 0 when tax and fee sum above 1', () => {
    const f = offerFigures(offer({ unit_price_listed: 100, quantity: 5 }), { ...base, mode: 'listed', factor: saleFactor('listed', 0.7, 0.5) });
    expect(f.revenue).toBe(0);
  });
});

describe('offer figures', () => {
  it('counts 4 of 10 units in stock at 100 each', () => {
    const o = offer({ unit_price_instant: 2000, required_items: [{ type_id: 7, name: 'Part', quantity: 10, unit_price: 100, total_price: 1000 }] });
    const stock = stockMap([{ type_id: 7, quantity: 3 }, { type_id: 7, quantity: 1 }, { type_id: 8, quantity: 50 }]);
    const f = offerFigures(o, { ...base, stock });
    expect(f.stockSaved).toBe(400);
    expect(f.requiredCost).toBe(600);
    expect(f.profit).toBe(2000 - 600);
    expect(f.iskPerLp).toBeCloseTo(1.4, 12);
    expect(f.required[0]).toMatchObject({ stock: 4, covered: false });
    // without the stock flag the whole need is bought
    expect(offerFigures(o, base).requiredCost).toBe(1000);
  });

  it('uses the full stock for every offer alone', () => {
    const need = [{ type_id: 7, quantity: 5, unit_price: 10 }];
    const result = { offers: [offer({ offer_id: 1, required_items: need }), offer({ offer_id: 2, required_items: need })] };
    const figures = allFigures(result, { ...base, stock: stockMap([{ type_id: 7, quantity: 5 }]) });
    expect(figures.map((f) => [f.stockSaved, f.requiredCost, f.required[0].covered])).toEqual([[50, 0, true], [50, 0, true]]);
  });

  // Offer 3613's shape: 10 + 5 of one insignia (1,100,440 each) on two lines, 10 in stock, 150,000 LP.
  // The stock covers the first line only: 5 bought = 5,502,200. Revenue 10,000,000 × 0.95 = 9,500,000,
  // ISK cost 84,500,000: (9,500,000 − 84,500,000 − 5,502,200) ÷ 150,000 = −536.68 ISK/LP.
  it('draws the stock once across the lines of one offer', () => {
    const insignia = (quantity) => ({ type_id: 15600, name: 'Caldari Navy Captain Insignia II', quantity, unit_price: 1100440, total_price: quantity * 1100440 });
    const o = offer({ offer_id: 3613, lp_cost: 150000, isk_cost: 84500000, unit_price_instant: 10000000, required_items: [insignia(10), insignia(5)] });
    const cases = [
      { name: '10 in stock', stock: [{ type_id: 15600, quantity: 10 }], saved: 11004400, cost: 5502200, perLp: -536.68133, lines: [[10, 10, true], [0, 0, false]] },
      { name: '12 in stock', stock: [{ type_id: 15600, quantity: 12 }], saved: 13205280, cost: 3301320, perLp: -522.00880, lines: [[12, 10, true], [2, 2, false]] },
      { name: '15 in stock', stock: [{ type_id: 15600, quantity: 15 }], saved: 16506600, cost: 0, perLp: -500, lines: [[15, 10, true], [5, 5, true]] },
      { name: 'no stock flag', stock: null, saved: 0, cost: 16506600, perLp: -610.04400, lines: [[0, 0, false], [0, 0, false]] },
    ];
    for (const c of cases) {
      const f = offerFigures(o, { ...base, factor: 0.95, stock: c.stock && stockMap(c.stock) });
      expect(f.stockSaved, c.name).toBeCloseTo(c.saved, 6);
      expect(f.requiredCost, c.name).toBeCloseTo(c.cost, 6);
      expect(f.iskPerLp, c.name).toBeCloseTo(c.perLp, 4);
      expect(f.required.map((r) => [r.available, r.used, r.covered]), c.name).toEqual(c.lines);
    }
    const ten = offerFigures(o, { ...base, factor: 0.95, stock: stockMap([{ type_id: 15600, quantity: 10 }]) });
    expect(ten.required.map(requirementStockText)).toEqual(['库存 10 · 已完全覆盖', '库存 10（前面的需求已用 10）']);
    expect(offerTags({ ...ten, hasPrice: true })).toEqual([]);
  });

  it('runs from a balance and short of depth', () => {
    const cases = [
      { balance: 25000, lp: 10000, quantity: 1, depth: 0, runs: 2, short: false }, // depth 0 is not short
      { balance: 25000, lp: 10000, quantity: 10, depth: 15, runs: 2, short: true },
      { balance: 25000, lp: 10000, quantity: 10, depth: 20, runs: 2, short: false },
      { balance: 0, lp: 10000, quantity: 10, depth: 5, runs: 0, short: false },
      { balance: 25000, lp: 0, quantity: 10, depth: 5, runs: 0, short: false },
    ];
    for (const c of cases) {
      const f = offerFigures(offer({ lp_cost: c.lp, quantity: c.quantity, unit_price_instant: 10, buy_volume: c.depth, sell_volume: 1e9 }), {
        ...base,
        balance: c.balance,
      });
      expect([f.runs, f.shortOfDepth, f.totalLp], JSON.stringify(c)).toEqual([c.runs, c.short, c.runs * c.lp]);
      expect(f.totalProfit).toBeCloseTo(c.runs * f.profit, 9);
    }
  });

  it('reads the depth of the listed side in listed mode', () => {
    const o = offer({ lp_cost: 100, quantity: 10, unit_price_listed: 5, buy_volume: 1, sell_volume: 15 });
    expect(offerFigures(o, { ...base, mode: 'listed', balance: 200 }).shortOfDepth).toBe(true);
    expect(offerFigures(o, { ...base, mode: 'listed', balance: 100 }).shortOfDepth).toBe(false);
  });

  it('marks a missing cost only when the uncovered item has no price', () => {
    const o = offer({ unit_price_instant: 1e6, required_items: [{ type_id: 9, quantity: 2, unit_price: 0 }] });
    expect(offerFigures(o, base).missingCost).toBe(true);
    expect(offerFigures(o, { ...base, stock: stockMap([{ type_id: 9, quantity: 2 }]) }).missingCost).toBe(false);
  });

  it('tags an offer with the count of required items without a price, in the words the program uses', () => {
    const o = offer({
      unit_price_instant: 1e6,
      required_items: [{ type_id: 9, quantity: 2, unit_price: 0 }, { type_id: 10, quantity: 1, unit_price: 0 }, { type_id: 11, quantity: 1, unit_price: 5 }],
    });
    const f = offerFigures(o, base);
    expect(offerTags({ ...f, hasPrice: true })).toEqual(['需求物 2 项无价格']);
    // Stock covering one of them leaves one left out of the cost.
    const covered = offerFigures(o, { ...base, stock: stockMap([{ type_id: 9, quantity: 2 }]) });
    expect(offerTags({ ...covered, hasPrice: true })).toEqual(['需求物 1 项无价格']);
  });
});

describe('recommendation', () => {
  const figuresOf = (offers, opts = base) => allFigures({ offers }, opts);
  it('takes the earlier offer on a tie', () => {
    const f = figuresOf([
      offer({ offer_id: 1, unit_price_instant: 2000, lp_cost: 1000 }),
      offer({ offer_id: 2, unit_price_instant: 4000, lp_cost: 2000 }),
    ]);
    expect(recommended(f).offer.offer_id).toBe(1);
  });
  it('skips a missing price, no price and no LP cost', () => {
    const f = figuresOf([
      offer({ offer_id: 1, unit_price_instant: 1e7, lp_cost: 1000, required_items: [{ type_id: 9, quantity: 1, unit_price: 0 }] }),
      offer({ offer_id: 2, unit_price_instant: 0, unit_price_listed: 1e9, lp_cost: 1000 }),
      offer({ offer_id: 3, unit_price_instant: 1e8, lp_cost: 0 }),
      offer({ offer_id: 4, unit_price_instant: 500, lp_cost: 1000 }),
    ]);
    expect(f[0].profit).toBeNull(); // an unpriced required item makes the profit unknown, not a gain
    expect(recommended(f).offer.offer_id).toBe(4);
    expect(recommended(figuresOf([offer({ offer_id: 5 })]))).toBeNull();
  });
  it('is copied with the balance lines', () => {
    const f = figuresOf([offer({ unit_price_instant: 2500, lp_cost: 10000, quantity: 1 })], { ...base, balance: 25000 });
    const text = recommendationText({ corporation_name: '加达里海军' }, recommended(f), 25000);
    expect(text.split('\n')).toEqual([
      '军团：加达里海军',
      '兑换：东西 × 1 / 次',
      'LP：10,000 / 次',
      '每 LP：0.25 ISK',
      '我的 LP：25,000，可换 2 次（消耗 20,000 LP）',
      '预计总利润：+5,000.00 ISK',
    ]);
    expect(recommendationText({ corporation_name: 'X' }, recommended(f), 0).split('\n')).toHaveLength(4);
  });
});

describe('visible offers and counts', () => {
  const figures = allFigures(
    {
      offers: [
        offer({ offer_id: 1, name: 'Alpha', name_cn: '阿尔法', unit_price_instant: 3000, lp_cost: 1000 }),
        offer({ offer_id: 2, name: 'Beta', name_cn: '', unit_price_instant: 500, lp_cost: 1000, isk_cost: 1000 }),
        offer({ offer_id: 3, name: 'Gamma', name_cn: '伽马', unit_price_instant: 0, lp_cost: 10 }),
      ],
    },
    base,
  );
  it('counts priced and profitable', () => expect(counts(figures)).toEqual({ priced: 2, profitable: 1, failed: 0 }));
  it('filters and sorts', () => {
    const cases = [
      [{}, [1]],
      [{ onlyProfit: false }, [1, 2]],
      [{ onlyProfit: false, onlyPriced: false, sortKey: 'lp', sortDir: 'asc' }, [3, 1, 2]],
      [{ onlyProfit: false, onlyPriced: false, filter: ' BET ' }, [2]],
      [{ onlyProfit: false, onlyPriced: false, filter: '伽' }, [3]],
      [{ onlyProfit: false, sortKey: 'profit', sortDir: 'asc' }, [2, 1]],
    ];
    for (const [opts, ids] of cases) expect(visibleOffers(figures, opts).map((f) => f.offer.offer_id), JSON.stringify(opts)).toEqual(ids);
  });
});

describe('settings per server', () => {
  it('reads the defaults, a foreign corporation and plain-text flags', () => {
    const empty = loadSettings(memoryStorage(), 'dawn');
    expect(empty).toEqual({ corp: 1000035, mode: 'instant', stock: false, onlyProfit: true, onlyPriced: true });
    const stored = memoryStorage({
      'orvelle.lp.corp.dawn': '1000130',
      'orvelle.lp.mode.dawn': 'listed',
      'orvelle.lp.stock.dawn': '1',
      'orvelle.lp.onlyProfit.dawn': '0',
      'orvelle.lp.onlyPriced.dawn': 'yes',
      'orvelle.lp.corp.serenity': '999',
    });
    expect(loadSettings(stored, 'dawn')).toEqual({ corp: 1000130, mode: 'listed', stock: true, onlyProfit: false, onlyPriced: true });
    expect(loadSettings(stored, 'serenity').corp).toBe(1000035);
  });
  it('writes plain text and whole balances', () => {
    const s = memoryStorage();
    saveSetting(s, 'tranquility', 'stock', true);
    saveSetting(s, 'tranquility', 'mode', 'listed');
    saveBalance(s, 'tranquility', 1000035, 12345.9);
    saveBalance(s, 'tranquility', 1000084, -5);
    expect(s.data.get('orvelle.lp.stock.tranquility')).toBe('1');
    expect(s.data.get('orvelle.lp.mode.tranquility')).toBe('listed');
    expect(s.data.get('orvelle.lp.balance.tranquility.1000035')).toBe('12345');
    expect(loadBalance(s, 'tranquility', 1000084)).toBe(0);
    expect(loadBalance(memoryStorage({ 'orvelle.lp.balance.x.1': 'abc' }), 'x', 1)).toBe(0);
  });
  // A typed text that is no id asks for nothing: never the selected corporation in its place.
  it('asks for the typed id, the selection only when nothing is typed', () => {
    const cases = [
      ['abc', 1000035, null, '没有 ID 为「abc」的军团：请输入军团的数字 ID，或从列表中选择军团'],
      ['0', 1000035, null, '请输入有效的军团 ID'],
      ['', 1000035, 1000035, null],
      ['  ', 1000035, 1000035, null],
      [' 1000130 ', 1000035, 1000130, null],
      ['-3', 1, null, '请输入有效的军团 ID'],
      ['１０００１８０', 1000035, 1000180, null], // full-width digits are digits
      ['　１０００１８０　', 1000035, 1000180, null],
      ['99999999', 1000035, 99999999, null], // asked: the game says whether it names a corporation
      ['1.5', 1000035, null, '没有 ID 为「1.5」的军团：请输入军团的数字 ID，或从列表中选择军团'],
      ['99999999999999999999', 1000035, null, '没有 ID 为「99999999999999999999」的军团：请输入军团的数字 ID，或从列表中选择军团'],
      [' 加达里海军 ', 1000035, null, '没有 ID 为「加达里海军」的军团：请输入军团的数字 ID，或从列表中选择军团'],
    ];
    for (const [typed, selected, want, error] of cases) {
      expect(queryCorporation(typed, selected), typed).toBe(want);
      if (error) expect(corporationEntryError(typed), typed).toBe(error);
    }
  });
});

describe('texts', () => {
  it('writes compact money with two grouped decimals below 10,000', () => {
    const cases = [[NaN, '—'], [1234.5, '1,234.50'], [-0.001, '0.00'], [-12345, '-1.23 万'], [250000000, '2.50 亿'], [0, '0.00']];
    for (const [v, want] of cases) expect(compactMoney(v)).toBe(want);
    expect(signedCompactMoney(5000)).toBe('+5,000.00');
    expect(signedCompactMoney(-5000)).toBe('-5,000.00');
    expect(signedCompactMoney(0)).toBe('0.00');
  });
  it('notes tax, fee and stock', () => {
    expect(taxNote({ tax: 0.05, fee: 0.01, mode: 'listed', stock: true, inventoryCount: 3 })).toBe(
      '销售税 5.0% · 经纪人费 1.0% · 需求物品按市场最低卖价计成本 · 立即模式只统计当前有收单的物品，没有收单时请切换「挂卖单」 · 已按仓库库存抵扣（3 种物品）',
    );
    expect(taxNote({ tax: 0.036, fee: 0.01, mode: 'instant', stock: false })).toMatch(/^销售税 3\.6% · 需求物品/);
  });
});

// One unknown input each: every figure made from it is unknown (null), never 0, a gain or a loss.
describe('unknown in, unknown out', () => {
  const part = (extra) => ({ type_id: 15600, name: 'Caldari Navy Captain Insignia II', name_cn: '徽章', quantity: 1, unit_price: 1000, total_price: 1000, ...extra });
  const priced = { unit_price_instant: 2e7, unit_price_listed: 2.2e7, lp_cost: 16000, isk_cost: 1e6, quantity: 1 };
  const cases = [
    { name: 'all known', o: { ...priced, required_items: [part()] }, known: true, cost: '1,000.00', tags: [] },
    { name: 'product price did not come', o: { ...priced, unit_price_instant: null, unit_price_listed: null, market_answered: false, required_items: [part()] }, revenue: null, cost: '1,000.00', tags: ['无价格'], why: '产物未取到价格，无法计算利润' },
    { name: 'nobody buys the product', o: { ...priced, unit_price_instant: null, required_items: [part()] }, revenue: null, cost: '1,000.00', tags: ['无市场价'], why: '产物没有市场价，无法计算利润' },
    { name: 'listed price did not come', o: { ...priced, unit_price_instant: null, unit_price_listed: null, market_answered: false }, mode: 'listed', revenue: null, cost: '无需求物', tags: ['无价格'] },
    { name: 'required price did not come', o: { ...priced, required_items: [part({ unit_price: null, total_price: null })] }, cost: '无价格', tags: ['需求物 1 项无价格'], why: '需求物无价格：徽章，无法计算利润' },
    { name: 'nobody sells the required item', o: { ...priced, required_items: [part({ unit_price: 0, total_price: null })] }, cost: '无价格', tags: ['需求物 1 项无价格'] },
    { name: 'unpriced item covered by stock', o: { ...priced, required_items: [part({ unit_price: 0, total_price: null })] }, stock: [{ type_id: 15600, quantity: 1 }], known: true, cost: '0.00', tags: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const f = offerFigures(offer(c.o), { ...base, mode: c.mode ?? 'instant', factor: 0.95, balance: 50000, stock: c.stock ? stockMap(c.stock) : null });
      if (c.known) {
        for (const k of ['revenue', 'requiredCost', 'profit', 'iskPerLp', 'totalProfit']) expect(typeof f[k], k).toBe('number');
        expect(unknownWhy(f)).toBe('');
      } else {
        for (const k of ['profit', 'iskPerLp', 'totalProfit']) expect(f[k], k).toBeNull();
        if ('revenue' in c) expect(f.revenue).toBeNull();
        if (c.why) expect(unknownWhy(f)).toBe(c.why);
      }
      expect(requiredCostText(f)).toBe(c.cost);
      expect(offerTags(f)).toEqual(c.tags);
    });
  }

  // Offer 15889: 20,000,000 × 0.92 − 0 ISK, its insignia unpriced. It must not read +1,840.00 万 and rank first.
  it('ranks an offer with an unpriced required item after every known figure, a loss included', () => {
    const figures = allFigures({
      offers: [
        offer({ offer_id: 15889, unit_price_instant: 2e7, lp_cost: 16000, required_items: [part({ unit_price: 0, total_price: null })] }),
        offer({ offer_id: 2, unit_price_instant: 1e6, lp_cost: 1000 }),
        offer({ offer_id: 3, unit_price_instant: null, market_answered: false, lp_cost: 1000 }),
        offer({ offer_id: 4, unit_price_instant: 100, isk_cost: 1e6, lp_cost: 1000 }),
        offer({ offer_id: 5, unit_price_instant: 5e6, lp_cost: 1000 }),
      ],
    }, { ...base, balance: 20000 });
    const ids = (opts) => visibleOffers(figures, { onlyPriced: false, onlyProfit: false, ...opts }).map((f) => f.offer.offer_id);
    expect(ids({})).toEqual([5, 2, 4, 15889, 3]);
    expect(ids({ sortDir: 'asc' })).toEqual([4, 2, 5, 15889, 3]);
    expect(ids({ sortKey: 'profit', sortDir: 'asc' })).toEqual([4, 2, 5, 15889, 3]);
    expect(ids({ sortKey: 'revenue' })).toEqual([15889, 5, 2, 4, 3]);
    expect(ids({ sortKey: 'totalProfit', sortDir: 'asc' })).toEqual([4, 2, 5, 15889, 3]);
    // Neither profitable nor recommended; the failed product price is counted apart from those nobody trades.
    expect(visibleOffers(figures).map((f) => f.offer.offer_id)).toEqual([5, 2]);
    expect(recommended(figures).offer.offer_id).toBe(5);
    expect(counts(figures)).toEqual({ priced: 4, profitable: 2, failed: 1 });
  });

  it('writes a requirement line for each kind of price', () => {
    expect(requirementPriceText(part({ unit_price: null, total_price: null }))).toBe('无价格');
    expect(requirementPriceText(part({ unit_price: 0, total_price: null }))).toBe('无卖单');
    expect(requirementPriceText(part({ quantity: 20, unit_price: 1100, total_price: 22000 }))).toBe('1,100.00 · 2.20 万');
  });
});

describe('after a query', () => {
  it('says "✓" only when every price came, and carries the market note otherwise', () => {
    expect(queryResultLine({ offers: [{}, {}], market_note: null })).toEqual({ info: '已读取 2 个兑换项', warn: '' });
    expect(queryResultLine({ offers: [{}], market_note: '无法连接 ceve-market 市场统计（x）：3 种物品未取到新价格，请稍后再试' })).toEqual({
      info: '',
      warn: '已读取 1 个兑换项，但市场价格未取全 · 无法连接 ceve-market 市场统计（x）：3 种物品未取到新价格，请稍后再试',
    });
  });
  it('explains an empty table by the failed market, not by nobody trading', () => {
    expect(emptyTableText({ market_note: 'x' }, { failed: 13 })).toMatch(/^市场价格未取到，13 个兑换项无价格/);
    expect(emptyTableText({ market_note: null }, { failed: 0 })).toMatch(/检查市场上是否有人挂单/);
  });
  it('keeps the balance of a typed id written in full-width digits', () => {
    expect(balanceCorporation('１０００１８０', 1000035)).toBe(1000180);
    expect(balanceCorporation('abc', 1000035)).toBe(1000035);
  });
});
