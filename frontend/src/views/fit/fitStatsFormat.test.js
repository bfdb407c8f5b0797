import { describe, expect, it } from 'vitest';
import { capacitorState, fmtDistance, fmtNumber, fmtPercent, fmtTime, resourceBar, typeName } from './fitStatsFormat.js';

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
    [0, '0.00秒'],
    [3.456, '3.46秒'],
    [10, '10.0秒'],
    [59.94, '59.9秒'],
    [60, '1分0秒'],
    [125.6, '2分6秒'],
    [119.6, '2分0秒'],
    [131, '2分11秒'],
    [3725, '62分5秒'],
  ])('fmtTime(%s)', (v, text) => expect(fmtTime(v)).toBe(text));

  it.each([
    [0, '—'],
    [-5, '—'],
    [999.6, '1,000 米'],
    [450.4, '450 米'],
    [1000, '1.0 千米'],
    [22500, '22.5 千米'],
    [100000, '100 千米'],
    [250400, '250 千米'],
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

  // The engine's seconds to empty (-1: it holds) decide; the level is shown only while it holds.
  it.each([
    ['stable at a level', { stablePct: 91.26, depletesIn: -1 }, { stable: true, width: 91.26, text: '稳定 91.3%', label: '稳定水平', value: '91.3%' }],
    ['stable at full', { stablePct: 100, depletesIn: -1 }, { stable: true, text: '稳定 100.0%', value: '100.0%' }],
    ['empty in 84 s', { stablePct: 0, depletesIn: 84.6 }, { stable: false, width: 0, text: '1分24秒耗尽', label: '耗尽时间', value: '1分24秒' }],
    ['empty in minutes', { stablePct: 0, depletesIn: 192.2 }, { stable: false, text: '3分12秒耗尽', value: '3分12秒' }],
    ['empty at once', { stablePct: 0, depletesIn: 0 }, { text: '<1秒耗尽' }],
    ['no simulation, a level', { stablePct: 40, depletesIn: null }, { stable: true, text: '稳定 40.0%' }],
    ['no simulation, no level', { stablePct: 0, depletesIn: null }, { stable: false, text: '不稳定', value: '—' }],
    ['no statistics', undefined, { stable: false, text: '不稳定' }],
  ])('capacitor %s', (_name, cap, expected) => expect(capacitorState(cap)).toMatchObject(expected));

  // The time to empty is cut down, never rounded up: the capacitor is empty then at the latest.
  it.each([
    [0.6, '<1秒'],
    [59.99, '59秒'],
    [119.99, '1分59秒'],
    [120, '2分0秒'],
    [157.8, '2分37秒'],
    [3599.9, '59分59秒'],
    [3725, '62分5秒'],
  ])('empty in %s s reads %s', (v, text) => {
    expect(capacitorState({ stablePct: 0, depletesIn: v })).toMatchObject({ text: `${text}耗尽`, value: text });
  });

  it('names a type from the cache', () => {
    const cache = new Map([[1, { name_cn: ' 裂谷级 ', name_en: 'Rifter' }], [2, { name_cn: '  ', name_en: 'Slasher' }]]);
    expect(typeName(cache, 1)).toBe('裂谷级');
    expect(typeName(cache, 2)).toBe('Slasher');
    expect(typeName(cache, 3)).toBe('物品 3');
  });
});
