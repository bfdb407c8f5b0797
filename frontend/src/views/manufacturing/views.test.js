import { describe, expect, it } from 'vitest';
import { popupPlacement } from './facilities.js';
import { inventionRequest, productLabel, savingText } from './invention.js';
import { ganttBars } from './planner.js';

describe('system pop-up placement', () => {
  it('opens under the box, at least 520 wide, inside the window', () => {
    const cases = [
      [{ left: 100, bottom: 200, width: 300 }, { width: 1500, height: 940 }, { left: 100, top: 204, width: 520, height: 460 }],
      [{ left: 1200, bottom: 200, width: 300 }, { width: 1500, height: 940 }, { left: 968, top: 204, width: 520, height: 460 }],
      [{ left: 100, bottom: 800, width: 600 }, { width: 1500, height: 940 }, { left: 100, top: 804, width: 600, height: 220 }],
      [{ left: 0, bottom: 100, width: 300 }, { width: 400, height: 500 }, { left: 12, top: 104, width: 376, height: 384 }],
    ];
    for (const [rect, vp, want] of cases) expect(popupPlacement(rect, vp)).toEqual(want);
  });
});

describe('invention request', () => {
  it('omits an unset character and facility and keeps runs at least 1', () => {
    expect(inventionRequest({ productTypeId: 12005, runs: 0, me: 2, te: 4, characterId: 0, facilityId: 0, decryptor: 1.2 })).toEqual({
      product_type_id: 12005, target_runs: 1, me: 2, te: 4, decryptor_multiplier: 1.2, with_price: true,
    });
    expect(inventionRequest({ productTypeId: 1, runs: 10, characterId: 3, facilityId: 4, decryptor: 1 })).toMatchObject({ character_id: 3, facility_id: 4 });
  });
  // What the fields hold → what is planned: the same value the guarded field shows, never 1e20 nor ME −1.
  it.each([
    ['empty', { runs: '', me: '', te: '' }, { target_runs: 10, me: 2, te: 4 }],
    ['0', { runs: 0, me: 0, te: 0 }, { target_runs: 1, me: 0, te: 0 }],
    ['−1', { runs: -1, me: -1, te: -1 }, { target_runs: 1, me: 0, te: 0 }],
    ['1e20', { runs: 1e20, me: 1e20, te: 1e20 }, { target_runs: 1_000_000, me: 10, te: 20 }],
    ['abc', { runs: 'abc', me: 'abc', te: 'abc' }, { target_runs: 10, me: 2, te: 4 }],
    ['full-width', { runs: '１２', me: '３', te: '６' }, { target_runs: 12, me: 3, te: 6 }],
    ['5,000 digits', { runs: '9'.repeat(5000), me: '9'.repeat(5000), te: '9'.repeat(5000) }, { target_runs: 1_000_000, me: 10, te: 20 }],
  ])('plans the fields as their ranges read them: %s', (_name, fields, want) => {
    const req = inventionRequest({ productTypeId: 12005, characterId: 0, facilityId: 0, decryptor: 1, ...fields });
    expect(req).toMatchObject(want);
    expect(JSON.stringify(req)).not.toMatch(/e\+/);
  });
  it('writes a saving as the share it takes off', () => {
    const cases = [[0.32, '32%'], [0.354, '35.4%'], [0.2, '20%'], [0, '0%'], [0.12345, '12.35%'], [null, '—'], [undefined, '—'], [NaN, '—']];
    for (const [v, text] of cases) expect(savingText(v), String(v)).toBe(text);
  });
  it('names the product from the plan', () => {
    expect(productLabel({ product_name: 'Ishtar', product_name_cn: '伊什塔级' })).toBe('伊什塔级');
    expect(productLabel({ product_name: 'Ishtar', product_name_cn: null })).toBe('Ishtar');
  });
});

describe('timeline bars', () => {
  it('orders bars, keeps a sliver for short jobs and labels wide ones', () => {
    const rows = [
      { id: 2, start: 3600, end: 7200, lines: 2, runsPerLine: 3 },
      { id: 1, start: 0, end: 10, lines: 1, runsPerLine: 1 },
      { id: 3, start: 5, end: 5, lines: 1, runsPerLine: 1 },
    ];
    const g = ganttBars(rows, 7200);
    expect(g.bars.map((b) => b.id)).toEqual([1, 2]);
    expect(g.bars[0].width).toBe(0.4);
    expect(g.bars[1]).toMatchObject({ left: 50, width: 50, showLabel: true });
    expect(g.ticks.map((t) => t.label)).toEqual(['0', '30分', '1时', '1时30分', '2时']);
    expect(ganttBars([], 0).span).toBe(1);
  });
});
