import { describe, expect, it } from 'vitest';
import { cycleText, hoursText } from './planetaryFormat.js';
import { layoutRequest, layoutTotals, meterClass, meterWidth, productToUse, tierFlow } from './layoutLogic.js';

const settings = {
  product: 2393,
  cc: 4,
  planetType: 'Lava',
  autoFactory: true,
  factoryCount: 10,
  linkReserve: 0.1,
  storage: 1,
  heads: 8,
  launchpad: 40000,
};

describe('layout request', () => {
  it('sends the stored heads only for a P1 product', () => {
    expect(layoutRequest(settings, 'P1')).toEqual({
      product_type_id: 2393,
      command_center_level: 4,
      factory_count: 0,
      link_reserve: 0.1,
      extractor_heads: 8,
      storage_count: 1,
      planet_type: 'Lava',
      launchpad_capacity: 40000,
    });
    expect(layoutRequest({ ...settings, product: 9832 }, 'P2').extractor_heads).toBe(0);
  });

  it('sends the typed factory count, at least 1, when not automatic', () => {
    const cases = [
      { typed: '', sent: 1 },
      { typed: null, sent: 1 },
      { typed: 0, sent: 1 },
      { typed: -3, sent: 1 },
      { typed: 7, sent: 7 },
    ];
    for (const c of cases) expect(layoutRequest({ ...settings, autoFactory: false, factoryCount: c.typed }, 'P2').factory_count, String(c.typed)).toBe(c.sent);
  });

  it('asks nothing without a product', () => {
    expect(layoutRequest({ ...settings, product: 0 }, 'P1')).toBeNull();
  });

  it('keeps a listed product, else takes the first P4, else the first, else 0', () => {
    const products = [
      { type_id: 1, tier: 'P1' },
      { type_id: 4, tier: 'P4' },
    ];
    expect(productToUse(products, 1)).toBe(1);
    expect(productToUse(products, 99)).toBe(4);
    expect(productToUse([{ type_id: 1, tier: 'P1' }], 99)).toBe(1);
    expect(productToUse([], 99)).toBe(0);
  });
});

describe('texts', () => {
  it('writes batch hours in minutes below an hour, one decimal below ten', () => {
    const cases = [
      [0.5, '30 分钟'],
      [12, '12 小时'],
      [2.24, '2.2 小时'],
      [0, '—'],
      [Infinity, '—'],
      [NaN, '—'],
    ];
    for (const [h, text] of cases) expect(hoursText(h), String(h)).toBe(text);
  });

  it('writes a cycle in minutes below an hour, whole hours without a decimal', () => {
    expect(cycleText(1800)).toBe('30 分钟 / 批');
    expect(cycleText(3600)).toBe('1 小时 / 批');
    expect(cycleText(5400)).toBe('1.5 小时 / 批');
  });

  it('colours a meter from 90 and 100 percent and caps its bar', () => {
    expect([89.9, 90, 99.9, 100, 130].map(meterClass)).toEqual(['ok', 'warn', 'warn', 'bad', 'bad']);
    expect(meterWidth(130)).toBe('100%');
    expect(meterWidth(42.5)).toBe('42.5%');
  });
});

describe('existing layouts', () => {
  const entry = (tier, factories, output, extra = []) => ({
    layout: {
      tier,
      factory_count: factories,
      output_per_hour: output,
      structures: [{ kind: 'launchpad', count: 1 }, { kind: 'storage', count: 1 }, { kind: 'advanced', count: factories }, ...extra],
    },
  });
  const entries = [entry('P1', 2, 100, [{ kind: 'ecu', count: 1 }, { kind: 'head', count: 10 }]), entry('P4', 1, 3), entry('P4', 1, 2)];

  it('sums the structures by kind, every other kind as factories', () => {
    expect(layoutTotals(entries)).toEqual({ planets: 3, launchpad: 3, storage: 3, ecu: 1, head: 10, factories: 4, output: 105 });
  });

  it('flows over the four tiers, an empty tier kept', () => {
    expect(tierFlow(entries).map((t) => [t.tier, t.planets, t.factories, t.output, t.empty])).toEqual([
      ['P1', 1, 2, 100, false],
      ['P2', 0, 0, 0, true],
      ['P3', 0, 0, 0, true],
      ['P4', 2, 2, 5, false],
    ]);
  });
});
