import { describe, expect, it } from 'vitest';
import {
  applyCloudBonuses, buildEngineFit, cloudAttrLabel, deriveFitStats, effectiveHp, formatViolation, itemAtIndex,
  resistPercents, sanitizeProfile, sharedWith,
} from './fitStats.js';
import { UnsupportedFitError } from './unsupportedFitError.js';

const attrs = (obj) => new Map(Object.entries(obj).map(([id, value]) => [Number(id), { base: value, value }]));

function emptyDoc(over = {}) {
  return {
    shipId: 587,
    racks: { high: [null, null, null], medium: [null, null], low: [null], rig: [null], subsystem: [] },
    implants: Array(10).fill(null),
    boosters: Array(3).fill(null),
    drones: [],
    fighters: [],
    cloud: [],
    profile: { em: 0, exp: 0, kin: 0, therm: 0 },
    ...over,
  };
}

// A calculation as the engine returns it, one output per fit item.
function calcFor(doc, ship, perItem = () => ({}), violations = []) {
  const fit = buildEngineFit(doc, {});
  return () => ({
    ship: { attributes: attrs(ship), state: 'active', max_state: 'active' },
    items: fit.items.map((item, k) => ({ attributes: attrs(perItem(item, k)), state: 'active', max_state: 'active' })),
    character: { attributes: new Map(), state: 'active', max_state: 'active' },
    violations,
  });
}

describe('buildEngineFit', () => {
  it('lists racks, implants, boosters, drones and fighters in order, with their slots', () => {
    const doc = emptyDoc({
      racks: {
        high: [null, { type_id: 486, charge_type_id: 185, state: 'active' }],
        medium: [{ type_id: 439, charge_type_id: null, state: 'overload' }],
        low: [{ type_id: 2048, charge_type_id: null, state: 'offline' }],
        rig: [],
        subsystem: [],
      },
      implants: [null, 9001, ...Array(8).fill(null)],
      boosters: [9101, null, null],
      drones: [{ type_id: 2486, quantity: 0 }, { type_id: 2486, quantity: 5 }],
      fighters: [null, { type_id: 40362, quantity: 9 }],
      profile: { em: 100, exp: -1, kin: 'x', therm: Number.NaN },
    });
    const fit = buildEngineFit(doc, new Map([[3300, 5]]));
    expect(fit.ship).toEqual({ type_id: 587 });
    expect(fit.items).toEqual([
      { type_id: 486, slot: { type: 'high', index: 1 }, state: 'active', charge: { type_id: 185 } },
      { type_id: 439, slot: { type: 'medium', index: 0 }, state: 'overload' },
      { type_id: 2048, slot: { type: 'low', index: 0 }, state: 'offline' },
      { type_id: 9001, slot: { type: 'implant', index: 2 }, state: 'active' },
      { type_id: 9101, slot: { type: 'booster', index: 1 }, state: 'active' },
      { type_id: 2486, slot: { type: 'drone_bay' }, quantity: 5, state: 'active' },
      { type_id: 40362, slot: { type: 'fighter_tube', index: 1 }, quantity: 9, state: 'active' },
    ]);
    expect(fit.character).toEqual({ skills: { 3300: 5 } });
    expect(fit.environment).toEqual({ damage_profile: { em: 100, explosive: 0, kinetic: 0, thermal: 0 } });
  });

  it.each([
    ['its own name, trimmed', ' page check ', 'page check'],
    ['a Chinese name', '我的裂谷', '我的裂谷'],
    ['none for a blank name', '   ', undefined],
    ['none for no name', undefined, undefined],
  ])('carries %s', (_case, name, expected) => {
    expect(buildEngineFit(emptyDoc({ name }), {}).name).toBe(expected);
  });

  it('sends no environment for a profile without a positive share', () => {
    for (const profile of [{ em: 0, exp: 0, kin: 0, therm: 0 }, { em: -5, exp: 'a', kin: null, therm: Infinity }, undefined]) {
      expect(buildEngineFit(emptyDoc({ profile }), {})).not.toHaveProperty('environment');
    }
  });

  it('itemAtIndex walks the same order and skips empty drone stacks', () => {
    const doc = emptyDoc({
      racks: { high: [{ type_id: 486, charge_type_id: null, state: 'active' }], medium: [], low: [], rig: [], subsystem: [] },
      drones: [{ type_id: 2486, quantity: 0 }, { type_id: 2488, quantity: 3 }],
      fighters: [{ type_id: 40362, quantity: 9 }],
    });
    expect(itemAtIndex(doc, 0)).toMatchObject({ kind: 'module', entry: { type_id: 486 } });
    expect(itemAtIndex(doc, 1)).toMatchObject({ kind: 'drone', entry: { type_id: 2488, quantity: 3 } });
    expect(itemAtIndex(doc, 2)).toMatchObject({ kind: 'fighter', entry: { type_id: 40362 }, slot: { index: 0 } });
    expect(itemAtIndex(doc, 3)).toBeNull();
  });
});

describe('defence numbers', () => {
  it('turns resonances into clamped percents, a missing one into 0 %', () => {
    const map = new Map([[271, 0.4], [272, 1.3], [273, -0.2]]);
    expect(resistPercents(map, [271, 272, 273, 274])).toEqual({ em: 60, exp: 0, kin: 100, therm: 0 });
  });

  it.each([
    ['zero profile', 1000, { em: 60, exp: 0, kin: 0, therm: 0 }, { em: 0, exp: 0, kin: 0, therm: 0 }, 1000],
    ['EM only, 0 %', 1000, { em: 0, exp: 0, kin: 0, therm: 0 }, { em: 100, exp: 0, kin: 0, therm: 0 }, 1000],
    ['EM only, 60 %', 1000, { em: 60, exp: 0, kin: 0, therm: 0 }, { em: 100, exp: 0, kin: 0, therm: 0 }, 1000 / 0.4],
    ['all resists 100 %', 1000, { em: 100, exp: 100, kin: 100, therm: 100 }, { em: 25, exp: 25, kin: 25, therm: 25 }, 1000],
    ['even profile', 1000, { em: 0, exp: 50, kin: 50, therm: 100 }, { em: 1, exp: 1, kin: 1, therm: 1 }, 2000],
    ['negative shares count 0', 500, { em: 50, exp: 0, kin: 0, therm: 0 }, { em: 10, exp: -10, kin: 'x', therm: 0 }, 1000],
  ])('%s', (_, hp, resist, profile, expected) => {
    expect(effectiveHp(hp, resist, profile)).toBeCloseTo(expected, 9);
  });

  it('sanitises a profile share by share', () => {
    expect(sanitizeProfile({ em: 3, exp: -1, kin: Number.NaN, therm: '4' })).toEqual({ em: 3, exp: 0, kin: 0, therm: 0 });
  });
});

describe('applyCloudBonuses', () => {
  it('compounds entries on one attribute, the flat part after the percent', () => {
    const base = new Map([[263, 1000], [37, 300]]);
    const cloud = [
      { attrId: 263, percent: 10 },
      { attrId: 263, percent: 10 },
      { attrId: 37, percent: 10, flat: 500 },
      { attrId: 76, flat: 20 },
      { attrId: 'x', percent: 50 },
      { attrId: Number.NaN, percent: 50 },
    ];
    const out = applyCloudBonuses(base, cloud, true);
    expect(out.get(263)).toBeCloseTo(1210, 9);
    expect(out.get(37)).toBeCloseTo(830, 9);
    expect(out.get(76)).toBe(20);
    expect(base.get(263)).toBe(1000);
    expect(applyCloudBonuses(base, cloud, false).get(263)).toBe(1000);
  });

  it('labels the choices, and an unknown id by its number', () => {
    expect(cloudAttrLabel(-12)).toBe('总输出');
    expect(cloudAttrLabel(9999)).toBe('属性 9999');
  });
});

describe('deriveFitStats', () => {
  const ship = {
    14: 3.4, 13: 2, 12: -1, 1137: 3, 1367: 0, 102: 2,
    263: 1000, 479: 625000, 265: 500, 9: 400,
    271: 0, 272: 0.2, 273: 0.6, 274: 0.8,
    267: 0.4, 268: 0.9, 269: 0.75, 270: 0.65,
    113: 0.67, 111: 0.67, 109: 0.67, 110: 0.67,
    482: 375, 55: 187500, [-2]: 5, [-4]: 3, [-5]: 2, [-7]: -1, [-72]: 100,
    37: 365, [-1]: 3.1, 4: 1067000, 70: 3.2, 552: 35, 600: 5,
    76: 22500, 564: 650, 192: 4, 208: 0, 209: 0, 210: 11, 211: 0,
    49: 100, 48: 130, 15: 40, 11: 41, 1152: 100, 1132: 400, 1547: 1, 1273: 10, 1271: 25, [-24]: 25, 283: 25,
    38: 140, [-12]: 180.5, [-14]: 100, [-11]: 250,
  };

  it('reduces the calculation with the profile, the weapons and each drone stack on its own', () => {
    const doc = emptyDoc({
      racks: {
        high: [
          { type_id: 486, charge_type_id: 185, state: 'active' },
          { type_id: 486, charge_type_id: null, state: 'active' },
          { type_id: 9999, charge_type_id: null, state: 'active' },
        ],
        medium: [], low: [], rig: [], subsystem: [],
      },
      drones: [{ type_id: 2486, quantity: 5 }, { type_id: 2486, quantity: 2 }, { type_id: 2488, quantity: 0 }],
      profile: { em: 100, exp: 0, kin: 0, therm: 0 },
    });
    const perItem = (item, k) => {
      if (k === 0) return { [-12]: 30, 51: 3000, 54: 1200, 158: 8000 };
      if (k === 1) return { [-12]: 20, 51: 3000 };
      if (k === 2) return { [-12]: 40, 51: 0 }; // damage without a rate of fire: no weapon row
      return { [-12]: 20 };                      // drones: 20 per drone
    };
    const { stats, violations } = deriveFitStats(doc, {}, { calculate: calcFor(doc, ship, perItem) });
    expect(stats.slots).toEqual({ high: 3, medium: 2, low: 0, rig: 3, subsystem: 0 });
    for (const [key, value] of Object.entries({ em: 100, exp: 80, kin: 40, therm: 20 })) {
      expect(stats.shield.resist[key]).toBeCloseTo(value, 9);
    }
    expect(stats.shield.ehp).toBe(1000); // EM only against 100 % EM: the hit points
    expect(stats.armor.ehp).toBeCloseTo(500 / 0.4, 9);
    expect(stats.hull.ehp).toBeCloseTo(400 / 0.67, 9);
    expect(stats.ehp).toBeCloseTo(1000 + 1250 + 400 / 0.67, 9);
    expect(stats.shield.recharge).toBe(625000);
    expect(stats.weapons).toEqual([
      { index: 0, typeId: 486, chargeTypeId: 185, dps: 30, optimal: 1200, falloff: 8000 },
      { index: 1, typeId: 486, chargeTypeId: null, dps: 20, optimal: 0, falloff: 0 },
    ]);
    expect(stats.offense).toEqual({ dps: 180.5, turretDps: 50, droneDps: 100, fighterDps: 0, volley: 250 });
    expect(stats.droneRows).toEqual([
      { typeId: 2486, quantity: 5, dpsEach: 20, dpsTotal: 100, fighter: false },
      { typeId: 2486, quantity: 2, dpsEach: 20, dpsTotal: 40, fighter: false },
    ]);
    expect(stats.cap).toEqual({ capacity: 375, recharge: 187.5, peak: 5, load: 3, delta: 2, stablePct: 100, depletesIn: -1 });
    expect(stats.nav).toEqual({ velocity: 365, alignTime: 3.1, mass: 1067000, inertia: 3.2, sigRadius: 35, warpSpeed: 5 });
    expect(stats.target).toEqual({ lockRange: 22500, scanResolution: 650, maxTargets: 4, sensorStrength: 11 });
    expect(stats.fitting).toMatchObject({ cpuUsed: 100, cpuOut: 130, powerUsed: 40, powerOut: 41, calUsed: 100, calOut: 400,
      rigSlots: 3, rigSize: 1, bandwidthUsed: 10, bandwidth: 25, bayUsed: 25, bay: 25, cargo: 140, turretHardpoints: 2 });
    expect(violations).toEqual([]);
  });

  it('counts a weapon only in a state in which it fires; the rows add up to the turret figure', () => {
    // Two guns of 44.8 each, in every pair of states, with a stack of drones: the engine gives each gun its own
    // figure whatever its state, and the ship's total counts only the firing ones.
    const STATES = ['active', 'overload', 'online', 'offline'];
    const firing = (state) => state === 'active' || state === 'overload';
    for (const first of STATES) {
      for (const second of STATES) {
        const doc = emptyDoc({
          racks: {
            high: [{ type_id: 2881, charge_type_id: 21894, state: first }, { type_id: 2881, charge_type_id: 21894, state: second }],
            medium: [], low: [], rig: [], subsystem: [],
          },
          drones: [{ type_id: 2486, quantity: 3 }],
        });
        const fit = buildEngineFit(doc, {});
        const shipDps = 44.8 * [first, second].filter(firing).length;
        const calculate = () => ({
          ship: { attributes: attrs({ [-12]: shipDps, [-14]: 45 }) },
          items: fit.items.map((item) => ({
            attributes: attrs(item.slot.type === 'drone_bay' ? { [-12]: 15 } : { [-12]: 44.8, 51: 3000 }),
            state: item.state,
            max_state: item.slot.type === 'drone_bay' ? 'active' : 'overload',
          })),
          violations: [],
        });
        const { stats } = deriveFitStats(doc, {}, { calculate });
        const label = `${first} + ${second}`;
        expect(stats.weapons.map((w) => w.index), label).toEqual([first, second].flatMap((st, i) => (firing(st) ? [i] : [])));
        expect(stats.offense.turretDps, label).toBeCloseTo(stats.weapons.reduce((sum, w) => sum + w.dps, 0), 9);
        expect(stats.offense.turretDps, label).toBeCloseTo(stats.offense.dps, 9);
        expect(stats.droneRows, label).toEqual([{ typeId: 2486, quantity: 3, dpsEach: 15, dpsTotal: 45, fighter: false }]);
        expect(stats.offense.droneDps, label).toBe(stats.droneRows[0].dpsTotal);
      }
    }
  });

  it('takes the state the engine settled on over the one the fit asked for', () => {
    // Asked active, but the engine could only put it online (a module it holds back): it does not fire.
    const doc = emptyDoc({ racks: { high: [{ type_id: 2881, charge_type_id: null, state: 'active' }], medium: [], low: [], rig: [], subsystem: [] } });
    const calculate = () => ({
      ship: { attributes: attrs({ [-12]: 0 }) },
      items: [{ attributes: attrs({ [-12]: 44.8, 51: 3000 }), state: 'online', max_state: 'online' }],
      violations: [],
    });
    const { stats } = deriveFitStats(doc, {}, { calculate });
    expect(stats.weapons).toEqual([]);
    expect(stats.offense.turretDps).toBe(0);
  });

  it('keeps the state the engine gave each rack module, by rack and position', () => {
    const doc = emptyDoc({
      racks: {
        high: [null, { type_id: 486, charge_type_id: null, state: 'overload' }],
        medium: [], low: [], rig: [{ type_id: 31788, charge_type_id: null, state: 'active' }], subsystem: [],
      },
      implants: [30000, ...Array(9).fill(null)],
      drones: [{ type_id: 2486, quantity: 2 }],
    });
    const fit = buildEngineFit(doc, {});
    const lowered = { 486: ['overload', 'overload'], 31788: ['online', 'online'] };
    const calculate = () => ({
      ship: { attributes: attrs({}) },
      items: fit.items.map((item) => {
        const [state, max] = lowered[item.type_id] ?? ['active', 'active'];
        return { attributes: attrs({}), state, max_state: max };
      }),
      violations: [],
    });
    expect(deriveFitStats(doc, {}, { calculate }).moduleStates).toEqual({
      'high:1': { type_id: 486, state: 'overload', max_state: 'overload' },
      'rig:0': { type_id: 31788, state: 'online', max_state: 'online' },
    });
  });

  it('keeps each fighter squadron its own size', () => {
    const doc = emptyDoc({ fighters: [{ type_id: 40362, quantity: 9 }, { type_id: 40362, quantity: 5 }] });
    const { stats } = deriveFitStats(doc, {}, { calculate: calcFor(doc, { [-58]: 700 }, () => ({ [-12]: 50 })) });
    expect(stats.droneRows.map((r) => [r.quantity, r.dpsTotal, r.fighter])).toEqual([[9, 450, true], [5, 250, true]]);
    expect(stats.offense.fighterDps).toBe(700);
  });

  it('takes the pilot-capped target count unless it is 0', () => {
    const doc = emptyDoc();
    expect(deriveFitStats(doc, {}, { calculate: calcFor(doc, { 192: 7, [-70]: 5 }) }).stats.target.maxTargets).toBe(5);
    expect(deriveFitStats(doc, {}, { calculate: calcFor(doc, { 192: 7, [-70]: 0 }) }).stats.target.maxTargets).toBe(7);
    expect(deriveFitStats(doc, {}, { calculate: calcFor(doc, { 192: 7 }) }).stats.target.maxTargets).toBe(7);
  });

  it('applies the cloud bonuses only when asked', () => {
    const doc = emptyDoc({ cloud: [{ attrId: 263, percent: 10 }, { attrId: 263, percent: 10, flat: 500 }] });
    const calculate = calcFor(doc, { 263: 1000 });
    expect(deriveFitStats(doc, {}, { cloud: true, calculate }).stats.shield.hp).toBeCloseTo(1000 * 1.21 + 500, 9);
    expect(deriveFitStats(doc, {}, { cloud: false, calculate }).stats.shield.hp).toBe(1000);
  });

  it('formats the violations with their severity', () => {
    const doc = emptyDoc();
    const calculate = calcFor(doc, {}, undefined, [
      { target: { type: 'ship' }, rule: { type: 'resource', resource: 'cpu', used: 1234.56, available: 1000 } },
      { target: { type: 'item', index: 0 }, rule: { type: 'skill', type_id: 3300, required: 5, level: 1 } },
    ]);
    const { violations } = deriveFitStats(doc, {}, { calculate, skillNames: new Map([[3300, '射击学']]) });
    expect(violations).toEqual([
      { key: 'v-0', text: '处理器不足：占用 1,234.6 / 可用 1,000', severity: 'error' },
      { key: 'v-1', text: '技能不足：射击学 需 5 级（当前 1 级）', severity: 'warn' },
    ]);
  });

  it('turns any engine failure into UnsupportedFitError', () => {
    const calculate = () => { throw new Error('unknown type 123'); };
    expect(() => deriveFitStats(emptyDoc(), {}, { calculate })).toThrow(UnsupportedFitError);
    try {
      deriveFitStats(emptyDoc(), {}, { calculate });
    } catch (e) {
      expect(e.name).toBe('UnsupportedFitError');
      expect(e.message).toBe('该舰船暂无可用的装配数据');
    }
  });
});

describe('formatViolation', () => {
  it.each([
    [{ type: 'resource', resource: 'powergrid', used: 1234.56, available: 99.04 }, '能量栅格不足：占用 1,234.6 / 可用 99'],
    [{ type: 'resource', resource: 'warp_core', used: 2, available: 1 }, 'warp_core不足：占用 2 / 可用 1'],
    [{ type: 'slots', slot: 'high', used: 4, available: 3 }, '高槽数量超限：4 / 3'],
    [{ type: 'slots', slot: 'launcher', used: 2, available: 0 }, '发射器挂点数量超限：2 / 0'],
    [{ type: 'wrong_slot', expected: 'low' }, '装错槽位，应装在低槽'],
    [{ type: 'slot_taken' }, '该槽位已被占用'],
    [{ type: 'wrong_slot_index', expected: 7 }, '脑插/增效体位置不符（应在第 7 格）'],
    [{ type: 'subsystem_taken' }, '子系统位置冲突'],
    [{ type: 'skill', type_id: 3301, required: 4, level: 0 }, '技能不足：技能 3301 需 4 级（当前 0 级）'],
    [{ type: 'rig_size', ship: 1, item: 2 }, '改装件尺寸与舰船不符'],
    [{ type: 'ship_restricted' }, '该舰船无法装配此装备'],
    [{ type: 'capital_item' }, '旗舰级装备不能装在此舰船'],
    [{ type: 'structure_item' }, '建筑装备不能装在此舰船'],
    [{ type: 'ship_item' }, '不能把舰船装进舰船'],
    [{ type: 'max_group', group_id: 1, limit: 'active', used: 2, allowed: 1 }, '同类装备超限：2 / 1'],
    [{ type: 'max_type', type_id: 1, used: 3, allowed: 1 }, '同型装备超限：3 / 1'],
    [{ type: 'charge_group' }, '弹药类型不匹配'],
    [{ type: 'charge_size', module: 1, charge: 2 }, '弹药尺寸不匹配'],
    [{ type: 'toString' }, '未知装配问题'],
    [{ type: 'something_new' }, '未知装配问题'],
  ])('%j', (rule, text) => {
    expect(formatViolation({ target: { type: 'ship' }, rule }, { 3300: '射击学' })).toBe(text);
  });
});

describe('sharedWith', () => {
  const before = () => ({ nav: { velocity: 100, mass: 5 }, fitting: { cpuUsed: 10 }, weapons: [{ dps: 1 }, { dps: 2 }], ehp: NaN });

  it('gives back the earlier value when every part is equal', () => {
    const previous = before();
    expect(sharedWith(previous, before())).toBe(previous);
  });

  it('keeps the unchanged parts and takes the changed ones', () => {
    const previous = before();
    const next = before();
    next.fitting.cpuUsed = 11;
    const out = sharedWith(previous, next);
    expect(out).not.toBe(previous);
    expect(out).toEqual(next);
    expect(out.nav).toBe(previous.nav);
    expect(out.weapons).toBe(previous.weapons);
    expect(out.fitting).not.toBe(previous.fitting);
    expect(out.fitting.cpuUsed).toBe(11);
  });

  it.each([
    ['a key added', (n) => { n.nav.align = 3; }],
    ['a key removed', (n) => { delete n.nav.mass; }],
    ['a longer list', (n) => { n.weapons.push({ dps: 3 }); }],
    ['a shorter list', (n) => { n.weapons.pop(); }],
    ['an object turned list', (n) => { n.fitting = [10]; }],
    ['a value turned null', (n) => { n.nav = null; }],
    ['minus zero for zero', (n) => { n.fitting.cpuUsed = -0; n.fitting.other = 0; }],
  ])('sees %s as a change', (_, change) => {
    const previous = before();
    previous.fitting.other = 0;
    const next = before();
    next.fitting.other = 0;
    change(next);
    const out = sharedWith(previous, next);
    expect(out).not.toBe(previous);
    expect(out).toEqual(next);
  });

  it('takes a value other than a plain record or list as it comes', () => {
    const previous = { attrs: new Map([[1, 2]]) };
    const next = { attrs: new Map([[1, 2]]) };
    expect(sharedWith(previous, next).attrs).toBe(next.attrs);
  });
});
