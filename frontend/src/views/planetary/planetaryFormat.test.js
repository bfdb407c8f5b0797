import { describe, expect, it } from 'vitest';
import {
  barLayout,
  barValueText,
  cycleText,
  formatCompactIsk,
  formatDuration,
  formatPositiveIsk,
  formatSignedIsk,
  formatTimeLeft,
  hoursText,
  planetTypeLabel,
  timeLeftOf,
  timeLeftTip,
} from './planetaryFormat.js';
import { productTierMap, recipeTier } from './recipesLogic.js';

const H = 3600000;

describe('planetary number formats', () => {
  it('writes compact ISK at its boundaries, grouped below 1e4 and never as -0', () => {
    const cases = [
      [9999, '9,999'], [9999.4, '9,999'], [-9999, '-9,999'], [-0.004, '0'], [-0.4, '-0.4'], [0.25, '0.25'], [10000, '1.00 万'], [-10000, '-1.00 万'],
      [99999999, '10,000.00 万'], [1e8, '1.00 亿'], [-2.5e8, '-2.50 亿'], [0, '0'], [NaN, '—'], [null, '—'], [Infinity, '—'],
    ];
    for (const [v, text] of cases) expect(formatCompactIsk(v), String(v)).toBe(text);
  });

  it('drops minutes from durations that have days and writes seconds below a minute', () => {
    const cases = [
      [86400 + 3600 + 120, '1天1时'], [3600 + 120, '1时2分'], [86400 + 120, '1天'], [59, '59秒'],
      [0, '—'], [-5, '—'], [null, '—'], [undefined, '—'], [7200, '2时'],
    ];
    for (const [v, text] of cases) expect(formatDuration(v), String(v)).toBe(text);
  });

  it('writes time left with 0时 after days, and 已耗尽 when none is left', () => {
    const cases = [
      [86400000 + 5 * 60000, '1天0时5分'], [86400000, '1天0时'], [2 * H + 60000, '2时1分'], [30 * 60000, '30分'],
      [30000, '<1分'], [0, '已耗尽'], [-1, '已耗尽'], [NaN, '已耗尽'], [Infinity, '已耗尽'],
    ];
    for (const [v, text] of cases) expect(formatTimeLeft(v), String(v)).toBe(text);
  });

  it('keeps the signed and positive ISK rules', () => {
    expect(formatSignedIsk(0)).toBe('+0.00');
    expect(formatSignedIsk(-1234.5)).toBe('-1,234.50');
    expect(formatPositiveIsk(0)).toBe('—');
    expect(formatPositiveIsk(1234.5)).toBe('1,234.50');
  });

  it('writes hours and cycle texts', () => {
    for (const [v, text] of [[0.5, '30 分钟'], [12, '12 小时'], [2.24, '2.2 小时'], [0, '—'], [NaN, '—']]) {
      expect(hoursText(v), String(v)).toBe(text);
    }
    for (const [v, text] of [[1800, '30 分钟 / 批'], [3600, '1 小时 / 批'], [5400, '1.5 小时 / 批']]) {
      expect(cycleText(v), String(v)).toBe(text);
    }
  });

  it('takes the recipe tier from its product, and from the cycle time only for a product the list lacks', () => {
    const tiers = productTierMap([{ type_id: 2393, tier: 'P1' }, { type_id: 2312, tier: 'P2' }, { type_id: 2867, tier: 'P4' }, { type_id: 9 }]);
    const recipe = (typeId, cycle) => ({ cycle_time: cycle, outputs: typeId ? [{ type_id: typeId }] : [] });
    for (const [r, tier] of [
      [recipe(2393, 1800), 'P1'], [recipe(2312, 3600), 'P2'], [recipe(2867, 3600), 'P4'],
      [recipe(1, 3600), 'P4'], [recipe(1, 3599), 'P3'], [recipe(null, 1800), 'P3'], [recipe(9, 1799), 'P1/P2'], [recipe(1, 0), 'P1/P2'],
    ]) {
      expect(recipeTier(r, tiers), JSON.stringify(r)).toBe(tier);
    }
    expect(recipeTier(recipe(2393, 1800)), 'no list').toBe('P3');
    expect(productTierMap(null).size).toBe(0);
  });

  it('labels planet types without regard to case and shows unknown types as they are', () => {
    expect(planetTypeLabel('Barren')).toBe('贫瘠行星');
    expect(planetTypeLabel('OCEANIC')).toBe('海洋行星');
    expect(planetTypeLabel('Swamp')).toBe('Swamp');
  });
});

describe('time left of a planet', () => {
  const now = Date.UTC(2026, 0, 10, 12);
  const at = (hoursAgo) => Math.floor((now - hoursAgo * H) / 1000);

  it('shows 未记填料 for a planet never filled or without a batch', () => {
    for (const p of [{ updated_at: 0, batch_hours: 10 }, { batch_hours: 10 }, { updated_at: at(1), batch_hours: 0 }]) {
      expect(timeLeftOf(p, now)).toEqual({ text: '未记填料', cls: 'muted', none: true });
      expect(timeLeftTip(p)).toBe('尚无填料时间');
    }
  });

  it('colours the time left bad when spent, warn below six hours, else ok', () => {
    expect(timeLeftOf({ updated_at: at(10), batch_hours: 8 }, now)).toMatchObject({ text: '本批剩 已耗尽', cls: 'bad' });
    expect(timeLeftOf({ updated_at: at(10), batch_hours: 15 }, now)).toMatchObject({ text: '本批剩 5时', cls: 'warn' });
    expect(timeLeftOf({ updated_at: at(10), batch_hours: 16 }, now)).toMatchObject({ text: '本批剩 6时', cls: 'ok' });
  });

  it('writes the tooltip with the fill time, the batch and the end', () => {
    const tip = timeLeftTip({ updated_at: at(10), batch_hours: 26 });
    expect(tip).toMatch(/^上次填料 .+ · 本批 1天2时 · 预计 .+ 耗尽$/);
  });
});

describe('bar chart geometry', () => {
  it('draws every bar at 2 % and no mean line when all bars and the mean are 0', () => {
    const l = barLayout([{ value: 0 }, { value: 0 }, { value: 0 }], 0);
    expect(l.scale).toBe(1);
    expect(l.heights).toEqual([2, 2, 2]);
    expect(l.meanRatio).toBeNull();
  });

  it('scales to the largest absolute value and caps the mean line at the top', () => {
    const l = barLayout([{ value: -200 }, { value: 50 }, { value: 1 }], 100);
    expect(l.scale).toBe(200);
    expect(l.heights).toEqual([100, 25, 2]);
    expect(l.meanRatio).toBe(0.5);
    expect(barLayout([{ value: 10 }], 40).meanRatio).toBe(1);
    expect(barLayout([{ value: 10 }], -3).meanRatio).toBeNull();
  });

  it('writes ISK values in 亿 and 万 and plain values with two decimals below 100', () => {
    const isk = [[2.5e9, '25.00亿'], [1e6, '100.0万'], [-1500, '-1,500'], [999, '999'], [12_345, '1.2万']];
    for (const [v, t] of isk) expect(barValueText(v, true), String(v)).toBe(t);
    const plain = [[100, '100'], [99.5, '99.50'], [-3, '-3.00'], [12_500, '12,500'], [-0.001, '0.00']];
    for (const [v, t] of plain) expect(barValueText(v, false), String(v)).toBe(t);
  });
});
