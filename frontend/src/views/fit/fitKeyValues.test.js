import { describe, expect, it } from 'vitest';
import { keyValues } from './fitKeyValues.js';

const stats = (lockRange) => ({
  offense: { dps: 1234.56 },
  ehp: 45678,
  cap: { stablePct: 91.26, depletesIn: -1 },
  nav: { alignTime: 5.432, velocity: 2345.6 },
  target: { lockRange },
});
const byKey = (list) => Object.fromEntries(list.map((k) => [k.key, `${k.value} ${k.unit}`]));

describe('the six header values', () => {
  it.each([
    ['no fit', null, { dps: '— DPS', ehp: '— EHP', cap: '— ', align: '— 秒', speed: '— 米/秒', lock: '— 千米' }],
    ['a lock range in kilometres', stats(62500), { dps: '1,234.6 DPS', ehp: '45,678 EHP', cap: '稳定 91.3% ', align: '5.43 秒', speed: '2,346 米/秒', lock: '62.5 千米' }],
    ['a long lock range loses its decimal', stats(250000), { lock: '250 千米' }],
    ['a short one is in metres', stats(800.4), { lock: '800 米' }],
    ['a capacitor that runs dry tells when', { ...stats(800.4), cap: { stablePct: 0, depletesIn: 84.2 } }, { cap: '1分24秒耗尽 ' }],
  ])('%s', (_name, input, expected) => {
    const shown = byKey(keyValues(input));
    for (const [key, text] of Object.entries(expected)) expect(shown[key], key).toBe(text);
  });
});
