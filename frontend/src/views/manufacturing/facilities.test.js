import { beforeEach, describe, expect, it } from 'vitest';
import { facilityBonuses, facilityWarning, defaultSettings, loadSettings, minusPct, readMode, settingsKey, kindShortName, skillLevels, skillSavingText } from './facilities.js';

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
