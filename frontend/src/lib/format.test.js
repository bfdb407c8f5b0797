import { describe, expect, it } from 'vitest';
import {
  displayName,
  displayVersion,
  formatAgo,
  formatCompactIsk,
  formatCompactPositive,
  formatAmount,
  formatCount,
  formatDate,
  formatDateTime,
  formatDuration,
  formatIsk,
  formatNumber,
  formatPercent,
  formatPrice,
  formatRemaining,
  formatSignedCompactIsk,
  formatShortDateTime,
  formatSignedIsk,
  formatTime,
  formatVolume,
  formatVolumeAmount,
  unpricedTotalNote,
  formatMoney,
} from './format.js';
import { BUILTIN_NAMES_FE, LP_CORPORATIONS, MARKET_HUBS, MINERAL_TYPES } from './tables.js';

const cases = [
  [formatIsk, 1234567.891, '1,234,567.89'],
  [formatIsk, -0.5, '-0.50'],
  [formatIsk, NaN, '—'],
  [formatIsk, null, '—'],
  [formatIsk, Infinity, '—'],
  [formatPrice, 0, '—'],
  [formatPrice, -3, '—'],
  [formatPrice, 1000, '1,000.00'],
  [formatSignedIsk, 1500, '+1,500.00'],
  [formatSignedIsk, -1500, '-1,500.00'],
  [formatSignedIsk, undefined, '—'],
  [formatCompactIsk, -123_000_000, '-1.23 亿'],
  [formatCompactIsk, 9999, '9,999'],
  [formatCompactIsk, 12_345, '1.23 万'],
  [formatCompactIsk, 1e8, '1.00 亿'],
  [formatCompactIsk, 12.6, '13'],
  [formatSignedCompactIsk, -25_000, '-2.50 万'],
  [formatSignedCompactIsk, 250, '+250'],
  [formatCompactPositive, 0, '—'],
  [formatCompactPositive, 1234.567, '1,234.57'],
  [formatCompactPositive, 12.5, '12.5'],
  [formatCompactPositive, 3.2e8, '3.20 亿'],
  [formatCount, 1234567, '1,234,567'],
  [formatCount, 'x', '—'],
  [formatPercent, 0.12345, '12.35%'],
  [formatPercent, -0.05, '-5.00%'],
  // a value that rounds to zero shows no minus sign
  [formatPercent, -0.00001, '0.00%'],
  [formatPercent, -0, '0.00%'],
  [formatIsk, -0.001, '0.00'],
  [formatIsk, -0, '0.00'],
  [formatSignedIsk, -0.004, '+0.00'],
  [formatCompactIsk, -0.004, '0'],
  [formatSignedCompactIsk, -0.004, '+0'],
  // an amount that is not 0 never reads 0
  [formatCompactIsk, -0.4, '-0.4'],
  [formatCompactIsk, 0.25, '0.25'],
  [formatSignedCompactIsk, -0.4, '-0.4'],
  [formatCompactIsk, 384_153.6, '38.42 万'],
  [formatCount, -0, '0'],
  [formatCount, 9539822, '9,539,822'],
  [formatCount, 1037, '1,037'],
  [formatCount, 23817, '23,817'],
  [formatCount, 2.5, '2.5'],
  [formatVolume, 272890, '272,890.00 m³'],
  [formatVolume, 0.01, '0.01 m³'],
  [formatVolume, -0.001, '0.00 m³'],
  [formatVolume, undefined, '—'],
];

describe('number texts', () => {
  it.each(cases)('%o of %o is %o', (fn, input, text) => {
    expect(fn(input)).toBe(text);
  });
});

describe('volumes', () => {
  // Small volumes keep three significant digits, large ones two decimals.
  it.each([
    [0.0025, '0.0025'], // EMP S
    [0.005, '0.005'],
    [0.0125, '0.0125'],
    [0.01, '0.01'],
    [0.015, '0.015'],
    [0.1, '0.10'],
    [0.5, '0.50'],
    [0.38, '0.38'],
    [0.333333, '0.333'],
    [0.99999, '1.00'],
    [1, '1.00'],
    [2.5, '2.50'],
    [1.0025, '1.00'],
    [27289, '27,289.00'],
    [272890.456, '272,890.46'],
    [0.000001, '0.000001'],
    [0, '—'],
    [-0.0025, '—'],
    [NaN, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('formatVolumeAmount(%o) is %o', (v, text) => {
    expect(formatVolumeAmount(v)).toBe(text);
  });

  it.each([
    [0.0025, '0.0025 m³'],
    [100 * 0.0025, '0.25 m³'],
    [3 * 0.0025, '0.0075 m³'],
    [0, '0.00 m³'],
  ])('formatVolume(%o) is %o', (v, text) => {
    expect(formatVolume(v)).toBe(text);
  });
});

describe('numbers at a chosen precision', () => {
  it.each([
    [328000, 0, '328,000'],
    [304000.4, 0, '304,000'],
    [-1234.5678, 1, '-1,234.6'],
    [-0.04, 1, '0.0'],
    [0.05, 1, '0.1'],
    [3841536, 2, '3,841,536.00'],
    [NaN, 2, '—'],
    ['12', 0, '—'],
  ])('formatNumber(%o, %o) is %o', (v, digits, text) => {
    expect(formatNumber(v, digits)).toBe(text);
  });

  it.each([
    [1234.567, 2, '1,234.57'],
    [12.5, 2, '12.5'],
    [-0.001, 2, '0'],
    [1e6, 1, '1,000,000'],
    [null, 2, '—'],
  ])('formatAmount(%o, %o) is %o', (v, digits, text) => {
    expect(formatAmount(v, digits)).toBe(text);
  });
});

describe('times and dates, 24-hour and local', () => {
  const afternoon = new Date(2026, 11, 15, 13, 53, 47);
  const morning = new Date(2026, 0, 5, 1, 2, 3);
  const seconds = (d) => Math.floor(d.getTime() / 1000);
  it.each([
    [formatTime, afternoon, '13:53:47'],
    [formatTime, seconds(morning), '01:02:03'],
    [formatTime, String(seconds(afternoon)), '13:53:47'],
    [formatDate, afternoon, '2026-12-15'],
    [formatDate, seconds(morning), '2026-01-05'],
    [formatDateTime, seconds(afternoon), '2026-12-15 13:53:47'],
    [formatDateTime, morning, '2026-01-05 01:02:03'],
    [formatShortDateTime, seconds(afternoon), '12-15 13:53'],
    [formatTime, 0, '—'],
    [formatTime, null, '—'],
    [formatDateTime, '', '—'],
    [formatDate, new Date(NaN), '—'],
    [formatShortDateTime, 'soon', '—'],
  ])('%o of %o is %o', (fn, t, text) => {
    expect(fn(t)).toBe(text);
  });
});


describe('formatAgo', () => {
  const now = 1_700_000_000_500;
  const nowS = Math.floor(now / 1000);
  it.each([
    [0, '—'],
    ['', '—'],
    [null, '—'],
    [nowS + 30, '刚刚'],
    [nowS, '不到 1 分钟'],
    [nowS - 1, '不到 1 分钟'],
    [nowS - 2, '2 秒前'],
    [nowS - 59, '59 秒前'],
    [nowS - 60, '1 分钟前'],
    [nowS - 3599, '59 分钟前'],
    [nowS - 3600, '1 小时前'],
    [nowS - 86399, '23 小时前'],
    [nowS - 86400 * 3 - 5, '3 天前'],
  ])('%o', (t, text) => {
    expect(formatAgo(t, now)).toBe(text);
  });
});

describe('durations', () => {
  it.each([
    [0, '—'],
    [-5, '—'],
    [null, '—'],
    ['', '—'],
    [NaN, '—'],
    [0.5, '<1秒'],
    [30, '30秒'],
    [59.9, '59秒'],
    [86400 + 3600 + 60, '1天1时'],
    [86400 + 60, '1天'],
    [3600 + 120, '1时2分'],
    [7200, '2时'],
    [600, '10分'],
    [131, '2分11秒'],
    // one run of 1,527.6 s, rounded up to a whole second as a job is
    [1528, '25分28秒'],
    [3600 + 5, '1时'],
    // a run of 32 h at 0.8 × 0.85
    [78336, '21时45分'],
  ])('formatDuration(%o) is %o', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it.each([
    [0, '已耗尽'],
    [NaN, '已耗尽'],
    [-1, '已耗尽'],
    [86_400_000, '1天0时'],
    [86_400_000 + 5 * 60_000, '1天0时5分'],
    [2 * 86_400_000 + 3 * 3_600_000, '2天3时'],
    [3_600_000 + 60_000, '1时1分'],
    [59_000, '<1分'],
    [45 * 60_000, '45分'],
  ])('formatRemaining(%o) is %o', (ms, text) => {
    expect(formatRemaining(ms)).toBe(text);
  });
});

describe('displayName', () => {
  it.each([
    [{ type_id: 34, name_cn: '  自己的名字 ', name: 'Tritanium' }, '自己的名字'],
    [{ type_id: 34, name_cn: '\u3000 ', name: 'Tritanium' }, '三钛合金'],
    [{ type_id: 2393, name_cn: null, name: 'Bacteria' }, '细菌'],
    [{ type_id: 587, name_cn: '', name: 'Rifter' }, 'Rifter'],
  ])('%o shows %o', (record, text) => {
    expect(displayName(record)).toBe(text);
  });
});

describe('displayVersion', () => {
  it.each([
    ['0.36.7', '0.36.007'],
    ['0.36.0', '0.36.0'],
    ['1.2.15', '1.2.015'],
    ['2.0.1234', '2.0.1234'],
    ['0.36.7-beta.2', '0.36.007'],
    ['1.4.2+build9', '1.4.002'],
    ['  夜间构建  ', '夜间构建'],
    ['1.2', '1.2'],
  ])('%o shows as %o', (version, text) => {
    expect(displayVersion(version)).toBe(text);
  });
});

describe('built-in tables', () => {
  it('hold every entry once, in the listed order', () => {
    expect(BUILTIN_NAMES_FE.size).toBe(94);
    expect([...BUILTIN_NAMES_FE.keys()].slice(0, 3)).toEqual([2867, 2868, 2869]);
    expect(BUILTIN_NAMES_FE.get(17888)).toBe('氮同位素');
    expect(MARKET_HUBS.map((h) => h.regionId)).toEqual([10000002, 10000043, 10000030, 10000032, 10000042]);
    expect(MINERAL_TYPES.map((m) => m.typeId)).toEqual([34, 35, 36, 37, 38, 39, 40, 11399]);
    expect(new Set(LP_CORPORATIONS.map((c) => c.id)).size).toBe(26);
    expect(LP_CORPORATIONS.at(-1)).toEqual({ id: 1000147, name: '因塔基辛迪加' });
  });
});

describe('unpriced totals', () => {
  it.each([
    [0, ''],
    [undefined, ''],
    [1, '1 项无价格，未计入总额'],
    [12, '12 项无价格，未计入总额'],
  ])('%o rows left out read %o', (n, text) => expect(unpricedTotalNote(n)).toBe(text));
});

describe('formatMoney', () => {
  it.each([
    [null, {}, '无价格'],
    [undefined, {}, '无价格'],
    ['', {}, '无价格'],
    [Number.NaN, {}, '无价格'],
    [null, { unknown: '—' }, '—'],
    [null, { style: 'compact' }, '无价格'],
    [0, {}, '0.00'],
    [1234.5, {}, '1,234.50'],
    [2799900, { style: 'compact' }, '279.99 万'],
    [-191980.76, { style: 'signed' }, '-191,980.76'],
    [12000, { style: 'signed-compact' }, '+1.20 万'],
    [0, { style: 'price' }, '—'],
  ])('%o with %o reads %o', (v, options, text) => expect(formatMoney(v, options)).toBe(text));
});
