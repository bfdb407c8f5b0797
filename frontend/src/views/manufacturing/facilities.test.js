import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { facilityBonuses, facilityWarning, defaultSettings, formatCostIndex, loadSettings, minusPct, readMode, securityClass, settingsKey, kindShortName, skillLevels, skillSavingText, structureCostBonus } from './facilities.js';
import { loadAllRigTables, rigRowsAt } from './rigFixture.js';
import { rigTableOf } from './rigs.js';
import { facilityFactor } from './planner.js';

beforeAll(loadAllRigTables);

const base = (over = {}) => ({ ...defaultSettings('tranquility'), ...over });

describe('facility bonuses', () => {
  it('combines a Raitaru with a T2 time rig to 35.40 %', () => {
    const b = facilityBonuses(base({ facilityKind: 'raitaru', rigTe: 't2' }));
    expect(b.structureTeBonus).toBeCloseTo(0.354, 10);
    expect(minusPct(b.structureTeBonus)).toBe('−35.40%');
    expect(minusPct(b.structureMeBonus)).toBe('−1.00%');
    // what shows as zero carries no minus sign
    expect([minusPct(0, 1), minusPct(0.0001, 1), minusPct(-0.2, 1), minusPct(0.0004)]).toEqual(['0.0%', '0.0%', '0.0%', '−0.04%']);
  });
  it('uses a custom building above 90 % as 90 %', () => {
    const cases = [
      [95, 0.9],
      [-5, 0],
      ['x', 0],
      [12.5, 0.125],
    ];
    for (const [pct, want] of cases) {
      expect(facilityBonuses(base({ facilityKind: 'custom', customMeBonus: pct })).structureMeBonus).toBeCloseTo(want, 10);
    }
  });
  it('takes the reaction time from the reaction building and its own rig', () => {
    const b = facilityBonuses(base({ reactionFacilityKind: 'tatara', reactionRigTe: 't1' }));
    expect(b.reactionTeBonus).toBeCloseTo(1 - 0.75 * 0.8, 10);
    expect(b.reactionMeBonus).toBe(0);
  });
  // Engineering rigs: × 1.0 in high security, × 1.9 in low, × 2.1 in null and wormhole space (their own factors).
  it.each([
    ['Raitaru, T1 rigs, 0.3 (low)', { facilityKind: 'raitaru', rigMe: 't1', rigTe: 't1', systemSecurity: 0.3 }, 1 - 0.99 * (1 - 0.038), 1 - 0.85 * 0.62, '−4.76%', '−47.30%'],
    ['Sotiyo, T2 rigs, −0.5 (null)', { facilityKind: 'sotiyo', rigMe: 't2', rigTe: 't2', systemSecurity: -0.5 }, 1 - 0.99 * (1 - 0.0504), 1 - 0.7 * (1 - 0.504), '−5.99%', '−65.28%'],
    ['Raitaru, T1 rigs, Moh at 0.47 (high)', { facilityKind: 'raitaru', rigMe: 't1', rigTe: 't1', systemSecurity: 0.47 }, 1 - 0.99 * 0.98, 1 - 0.85 * 0.8, '−2.98%', '−32.00%'],
    ['Raitaru, T1 rigs, 0.45 rounds to 0.5 (high)', { facilityKind: 'raitaru', rigMe: 't1', rigTe: 't1', systemSecurity: 0.45 }, 1 - 0.99 * 0.98, 1 - 0.85 * 0.8, '−2.98%', '−32.00%'],
    ['Raitaru, T1 rigs, 0.44 (low)', { facilityKind: 'raitaru', rigMe: 't1', rigTe: 't1', systemSecurity: 0.44 }, 1 - 0.99 * (1 - 0.038), 1 - 0.85 * 0.62, '−4.76%', '−47.30%'],
    ['Azbel, T1 rigs, 0.0 (null)', { facilityKind: 'azbel', rigMe: 't1', rigTe: 't1', systemSecurity: 0 }, 1 - 0.99 * (1 - 0.042), 1 - 0.8 * 0.58, '−5.16%', '−53.60%'],
    ['Azbel, T1 rigs, 0.04 shows as 0.1 (low)', { facilityKind: 'azbel', rigMe: 't1', rigTe: 't1', systemSecurity: 0.04 }, 1 - 0.99 * (1 - 0.038), 1 - 0.8 * 0.62, '−4.76%', '−50.40%'],
    ['Raitaru, T1 rigs, wormhole at −0.99', { facilityKind: 'raitaru', rigMe: 't1', rigTe: 't1', systemId: 31000005, systemSecurity: -0.99 }, 1 - 0.99 * (1 - 0.042), 1 - 0.85 * 0.58, '−5.16%', '−50.70%'],
    ['custom rig figures stay as typed', { facilityKind: 'raitaru', rigMe: 'custom', customRigMe: 3, rigTe: 'custom', customRigTe: 10, systemSecurity: 0.3 }, 1 - 0.99 * 0.97, 1 - 0.85 * 0.9, '−3.97%', '−23.50%'],
  ])('scales the rigs by the security band: %s', (_, over, me, te, meText, teText) => {
    const b = facilityBonuses(base(over));
    expect(b.structureMeBonus).toBeCloseTo(me, 10);
    expect(b.structureTeBonus).toBeCloseTo(te, 10);
    expect(minusPct(b.structureMeBonus)).toBe(meText);
    expect(minusPct(b.structureTeBonus)).toBe(teText);
  });
  // Reactor rigs carry their own factors, 1.0 in low and 1.1 in null security, not the engineering rigs' 1.9 and
  // 2.1. A Tatara (reaction time × 0.75) with T2 reactor rigs at −0.58: material 2.4 × 1.1 = 2.64 %, time
  // 1 − 0.75 × (1 − 0.24 × 1.1) = 1 − 0.75 × 0.736 = 44.8 %.
  it.each([
    ['Tatara, T2 reactor rigs, −0.58 (null)', { reactionFacilityKind: 'tatara', reactionRigMe: 't2', reactionRigTe: 't2', systemSecurity: -0.58 }, 0.0264, 0.448, '−2.64%', '−44.8%'],
    ['Tatara, T1 reactor rigs, −0.58 (null)', { reactionFacilityKind: 'tatara', reactionRigMe: 't1', reactionRigTe: 't1', systemSecurity: -0.58 }, 0.022, 1 - 0.75 * 0.78, '−2.20%', '−41.5%'],
    ['Athanor, T1 reactor time rig, 0.3 (low)', { reactionFacilityKind: 'athanor', reactionRigTe: 't1', systemSecurity: 0.3 }, 0, 0.2, '0.00%', '−20.0%'],
    ['Athanor, T2 reactor rigs, Egbinger 0.0346 (low)', { reactionFacilityKind: 'athanor', reactionRigMe: 't2', reactionRigTe: 't2', systemSecurity: 0.034555197236855 }, 0.024, 0.24, '−2.40%', '−24.0%'],
    ['Tatara, T2 reactor rigs, wormhole', { reactionFacilityKind: 'tatara', reactionRigMe: 't2', reactionRigTe: 't2', systemId: 31000005, systemSecurity: -0.99 }, 0.0264, 0.448, '−2.64%', '−44.8%'],
    ['Tatara, custom reactor rigs as typed', { reactionFacilityKind: 'tatara', reactionRigMe: 'custom', reactionCustomRigMe: 3, reactionRigTe: 'custom', reactionCustomRigTe: 10, systemSecurity: -0.58 }, 0.03, 1 - 0.75 * 0.9, '−3.00%', '−32.5%'],
  ])('scales the reactor rigs by their own factors: %s', (_, over, me, te, meText, teText) => {
    const b = facilityBonuses(base(over));
    expect(b.reactionMeBonus).toBeCloseTo(me, 10);
    expect(b.reactionTeBonus).toBeCloseTo(te, 10);
    expect(minusPct(b.reactionMeBonus)).toBe(meText);
    expect(minusPct(b.reactionTeBonus, 1)).toBe(teText);
  });
  // The game runs no reaction in high security: Jita (0.95) or a 0.5 system count no reactor rig, typed or not,
  // whatever the table says (reactor rigs carry no high-security factor, read as 1.0); the building's own time stays.
  it.each([
    ['Jita, Tatara, T2 reactor rigs', { reactionFacilityKind: 'tatara', reactionRigMe: 't2', reactionRigTe: 't2', systemSecurity: 0.945913116665 }, 0.25],
    ['0.45 shows as 0.5, Tatara, T1 reactor rigs', { reactionFacilityKind: 'tatara', reactionRigMe: 't1', reactionRigTe: 't1', systemSecurity: 0.45 }, 0.25],
    ['Jita, Athanor, custom reactor rigs', { reactionFacilityKind: 'athanor', reactionRigMe: 'custom', reactionCustomRigMe: 3, reactionRigTe: 'custom', reactionCustomRigTe: 10, systemSecurity: 0.95 }, 0],
  ])('counts no reactor rig in high security and says reactions are barred there: %s', (_, over, te) => {
    const b = facilityBonuses(base({ ...over, facilityKind: 'raitaru', rigTe: 't1' }));
    expect(b.reactionsBarred).toBe(true);
    expect(b.reactionRigMe).toBe(0);
    expect(b.reactionRigTe).toBe(0);
    expect(b.reactionMeBonus).toBe(0);
    expect(b.reactionTeBonus).toBeCloseTo(te, 10);
    // Manufacturing there is untouched: Raitaru with a T1 time rig, 1 − 0.85 × 0.8.
    expect(b.structureTeBonus).toBeCloseTo(0.32, 10);
    // A task row run in a Tatara there: the building's 25 % and no rig.
    expect(facilityFactor('tatara', true, base(over))).toBeCloseTo(0.25, 10);
  });
  it('lets reactions count their rigs outside high security and where the security is not known yet', () => {
    for (const sec of [0.44, -0.2, null]) {
      const b = facilityBonuses(base({ reactionFacilityKind: 'tatara', reactionRigTe: 't1', systemSecurity: sec }));
      expect(b.reactionsBarred, String(sec)).toBe(false);
      expect(b.reactionRigTe, String(sec)).toBeGreaterThan(0);
    }
  });
  it('reads no rig as none until the figures are in, and says they are pending', () => {
    const b = facilityBonuses(base({ facilityKind: 'raitaru', rigTe: 't1', systemSecurity: 0.3 }), null);
    expect(b.structureTeBonus).toBeCloseTo(0.15, 10);
    expect(b.rigsPending).toBe(true);
    expect(facilityBonuses(base({ rigTe: 'custom', customRigTe: 5 }), null).rigsPending).toBe(false);
    expect(facilityBonuses(base({ facilityKind: 'raitaru', rigTe: 't1' }), rigTableOf(rigRowsAt('low'))).structureTeBonus).toBeCloseTo(1 - 0.85 * 0.62, 10);
  });
  it('keeps stored settings from before the reaction material rig at none', () => {
    expect(facilityBonuses(base({})).reactionMeBonus).toBe(0);
  });
  it('writes an unknown cost index as not counted, never as 0', () => {
    expect([formatCostIndex(null), formatCostIndex(undefined), formatCostIndex(0), formatCostIndex(0.0123)]).toEqual(['未计入', '未计入', '0.000%', '1.230%']);
  });
  it('gives the structures\' cost index reductions', () => {
    expect(['npc', 'raitaru', 'azbel', 'sotiyo', 'athanor', 'custom', 'gone'].map((k) => structureCostBonus({ facilityKind: k }))).toEqual([0, 0.03, 0.04, 0.05, 0, 0, 0]);
  });
  it('colours the security by the same band as the query view', () => {
    const cases = [[0.47, 30000001, 'sec-high'], [0.45, 1, 'sec-high'], [0.44, 1, 'sec-low'], [0.04, 1, 'sec-low'], [0, 1, 'sec-null'], [-0.3, 1, 'sec-null'], [0.2, 31000005, 'sec-null'], [null, 1, '']];
    for (const [sec, id, cls] of cases) expect(securityClass(sec, id), String(sec)).toBe(cls);
  });
  it('names a kind by its label up to the bracket', () => {
    expect(kindShortName('raitaru')).toBe('莱塔卢');
    expect(kindShortName('custom')).toBe('自定义建筑 / 其他');
  });
});

describe('facility warning', () => {
  it('gives the first warning that applies', () => {
    const cases = [
      [{ facilityKind: 'athanor', costIndex: 0.5 }, '当前「制造 / 研究建筑」是精炼厂，不能做制造或研究；请换成莱塔卢 / 阿兹贝尔 / 索提约，或索八 NPC 站。'],
      [{ reactionFacilityKind: 'azbel' }, '当前「反应设施」是工程复合体，不能做反应；请换成阿塔诺 / 塔塔拉，或索八 NPC 站。'],
      [{ costIndex: 0.12 }, '当前制造费用指数 12.000%，全链制造费会非常高；建议在「生产设置」换到低指数星系或玩家建筑。'],
      [{ costIndex: 0.1 }, ''],
      [{ costIndex: null }, ''],
    ];
    for (const [over, want] of cases) expect(facilityWarning(base(over))).toBe(want);
  });
});

describe('stored settings', () => {
  beforeEach(() => localStorage.clear());
  it('reads only the current server key and starts dawn at 索巴色基', () => {
    localStorage.setItem('orvelle.' + settingsKey('serenity'), JSON.stringify({ facilityKind: 'sotiyo', systemId: 1 }));
    expect(loadSettings('dawn').systemId).toBe(30001363);
    expect(loadSettings('dawn').systemName).toBe('索巴色基');
    expect(loadSettings('dawn').facilityKind).toBe('npc');
    expect(loadSettings('tranquility').systemId).toBe(30000142);
    expect(loadSettings('serenity').facilityKind).toBe('sotiyo');
    expect(loadSettings('serenity').rigTe).toBe('none');
  });
  it('drops splitComponents and survives unreadable values', () => {
    localStorage.setItem('orvelle.industry.serenity', JSON.stringify({ splitComponents: true, facilityTax: 2 }));
    const s = loadSettings('serenity');
    expect('splitComponents' in s).toBe(false);
    expect(s.facilityTax).toBe(2);
    localStorage.setItem('orvelle.industry.serenity', '{not json');
    expect(loadSettings('serenity')).toEqual(defaultSettings('serenity'));
  });
  it('reads a stored multi mode as the planner', () => {
    expect(readMode('multi')).toBe('plan');
    expect(readMode('invention')).toBe('invention');
    expect(readMode('bogus')).toBe('plan');
  });
});

describe('skill savings', () => {
  it('takes time only: Industry 4 % and Advanced Industry 3 % a level, Reactions 4 % a level', () => {
    expect(skillSavingText(skillLevels('{"industry":5,"advanced_industry":5,"reactions":5}'))).toBe('制造时间 −32.00% / 反应时间 −20.00% · 材料不变');
    expect(skillSavingText(skillLevels('{"advanced_industry":4}'))).toBe('制造时间 −12.00% / 反应时间 0.00% · 材料不变');
    expect(skillSavingText(skillLevels('{}'))).toBe('制造时间 0.00% / 反应时间 0.00% · 材料不变');
  });
});
