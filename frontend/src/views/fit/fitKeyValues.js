// The six numbers under the page header, as texts: value and unit of each.
import { fmtDistance, fmtNumber, fmtPercent } from './fitStatsFormat.js';

const DASH = '—';

export function keyValues(stats) {
  if (!stats) {
    return [
      { key: 'dps', label: '总输出', value: DASH, unit: 'DPS' },
      { key: 'ehp', label: '有效生命', value: DASH, unit: 'EHP' },
      { key: 'cap', label: '电容', value: DASH, unit: 'CAP' },
      { key: 'align', label: '起跳', value: DASH, unit: 's' },
      { key: 'speed', label: '最大速度', value: DASH, unit: 'm/s' },
      { key: 'lock', label: '锁定距离', value: DASH, unit: 'LOCK' },
    ];
  }
  const stable = stats.cap.stablePct >= 99.9;
  return [
    { key: 'dps', label: '总输出', value: fmtNumber(stats.offense.dps, 1), unit: 'DPS' },
    { key: 'ehp', label: '有效生命', value: fmtNumber(stats.ehp, 0), unit: 'EHP' },
    {
      key: 'cap',
      label: '电容',
      value: stable ? '永动' : fmtPercent(Math.max(0, stats.cap.stablePct), 0),
      unit: stable ? '稳定' : '可跑时长',
    },
    { key: 'align', label: '起跳', value: fmtNumber(stats.nav.alignTime, 2), unit: 's' },
    { key: 'speed', label: '最大速度', value: fmtNumber(stats.nav.velocity, 0), unit: 'm/s' },
    { key: 'lock', label: '锁定距离', value: fmtDistance(stats.target.lockRange), unit: 'LOCK' },
  ];
}
