import { describe, expect, it } from 'vitest';
import { capBar, fmtDistance, fmtNumber, fmtPercent, fmtTime, resourceBar, typeName } from './fitStatsFormat.js';

describe('statistics texts', () => {
  it.each([
    [1234.567, 1, '1,234.6'],
    [12, 2, '12.00'],
    [Number.NaN, 1, '—'],
    [Infinity, 0, '—'],
    [null, 0, '—'],
  ])('fmtNumber(%s, %s)', (v, d, text) => expect(fmtNumber(v, d)).toBe(text));

  it('writes percents', () => {
    expect(fmtPercent(42.25, 1)).toBe('42.3%');
    expect(fmtPercent(undefined)).toBe('—');
  });

  it.each([
    [-1, '—'],
    [Number.NaN, '—'],
    [0, '0.00s'],
    [3.456, '3.46s'],
    [10, '10.0s'],
    [59.94, '59.9s'],
    [60, '1分0秒'],
    [125.6, '2分6秒'],
    [119.6, '2分0秒'],
  ])('fmtTime(%s)', (v, text) => expect(fmtTime(v)).toBe(text));

  it.each([
    [0, '—'],
    [-5, '—'],
    [999.6, '1,000 m'],
    [450.4, '450 m'],
    [1000, '1.0 km'],
    [22500, '22.5 km'],
    [100000, '100 km'],
    [250400, '250 km'],
  ])('fmtDistance(%s)', (v, text) => expect(fmtDistance(v)).toBe(text));
});

describe('fitting bars', () => {
  it.each([
    [50, 100, 50, ''],
    [92, 100, 92, ''],
    [93, 100, 93, 'tight'],
    [100.1, 100, 100, 'tight'],
    [100.2, 100, 100, 'over'],
    [300, 100, 100, 'over'],
    [5, 0, 0, ''],
  ])('%s of %s', (used, available, width, state) => {
    const bar = resourceBar(used, available);
    expect(bar.width).toBeCloseTo(width, 9);
    expect(bar.state).toBe(state);
    expect(bar.ratio).toBeLessThanOrEqual(1.5);
  });

  it('reads a stable capacitor as 稳定', () => {
    expect(capBar(99.95)).toEqual({ width: 99.95, text: '稳定' });
    expect(capBar(42.26)).toEqual({ width: 42.26, text: '42.3%' });
    expect(capBar(140).width).toBe(100);
  });

  it('names a type from the cache', () => {
    const cache = new Map([[1, { name_cn: ' 裂谷级 ', name_en: 'Rifter' }], [2, { name_cn: '  ', name_en: 'Slasher' }]]);
    expect(typeName(cache, 1)).toBe('裂谷级');
    expect(typeName(cache, 2)).toBe('Slasher');
    expect(typeName(cache, 3)).toBe('物品 3');
  });
});
