// The six numbers under the page header, as texts: value and unit of each.
import { capacitorState, fmtNumber } from './fitStatsFormat.js';

const DASH = '—';

// The lock range as the game's Chinese client writes it: a number, with 千米 or 米 as its unit.
function lockRange(metres) {
  if (typeof metres !== 'number' || !Number.isFinite(metres) || metres <= 0) return { value: DASH, unit: '千米' };
  if (metres >= 1000) return { value: fmtNumber(metres / 1000, metres >= 100000 ? 0 : 1), unit: '千米' };
  return { value: fmtNumber(Math.round(metres), 0), unit: '米' };
}

export function keyValues(stats) {
  if (!stats) {
    return [
      { key: 'dps', label: '总输出', value: DASH, unit: 'DPS' },
      { key: 'ehp', label: '有效生命', value: DASH, unit: 'EHP' },
      { key: 'cap', label: '电容', value: DASH, unit: '' },
      { key: 'align', label: '起跳', value: DASH, unit: '秒' },
      { key: 'speed', label: '最大速度', value: DASH, unit: '米/秒' },
      { key: 'lock', label: '锁定距离', ...lockRange(null) },
    ];
  }
  return [
    { key: 'dps', label: '总输出', value: fmtNumber(stats.offense.dps, 1), unit: 'DPS' },
    { key: 'ehp', label: '有效生命', value: fmtNumber(stats.ehp, 0), unit: 'EHP' },
    // The whole reading in one: "稳定 91.3%" or "1分24秒耗尽".
    { key: 'cap', label: '电容', value: capacitorState(stats.cap).text, unit: '' },
    { key: 'align', label: '起跳', value: fmtNumber(stats.nav.alignTime, 2), unit: '秒' },
    { key: 'speed', label: '最大速度', value: fmtNumber(stats.nav.velocity, 0), unit: '米/秒' },
    { key: 'lock', label: '锁定距离', ...lockRange(stats.target.lockRange) },
  ];
}
