import { describe, expect, it } from 'vitest';
import {
  MAX_SAVED, PRESETS, clearedDoc, docTypeIds, importedDoc, newDoc, normaliseDoc, presetDoc, presetSummary, savedDropped, savedWith, withShip,
} from './fitDoc.js';

const fixedRandom = () => 0.5;

describe('newDoc and normaliseDoc', () => {
  it('starts a first document on the Rifter with every skill at V and an even profile', () => {
    const doc = newDoc({}, 1700000000000, fixedRandom);
    expect(doc.id).toBe('fit-1700000000000-iiiii');
    expect(doc).toMatchObject({ name: '未命名配置', shipId: 587, allSkillsV: true, skills: {}, drones: [], fighters: [], cloud: [] });
    expect(doc.implants).toEqual(Array(10).fill(null));
    expect(doc.boosters).toEqual([null, null, null]);
    expect(doc.profile).toEqual({ em: 25, exp: 25, kin: 25, therm: 25 });
    expect(Object.keys(doc.racks)).toEqual(['high', 'medium', 'low', 'rig', 'subsystem']);
  });

  it('repairs every field a damaged or older document lacks', () => {
    const cases = [
      ['implants short', { implants: [1001] }, (d) => expect(d.implants).toEqual([1001, ...Array(9).fill(null)])],
      ['implants not a list', { implants: 'x' }, (d) => expect(d.implants).toEqual(Array(10).fill(null))],
      ['fighters and cloud', { fighters: {}, cloud: 3 }, (d) => expect([d.fighters, d.cloud]).toEqual([[], []])],
      ['profile', { profile: [1, 2] }, (d) => expect(d.profile).toEqual({ em: 25, exp: 25, kin: 25, therm: 25 })],
      // These four broke the page before: the racks loop, the implant tab and the skill levels read them blindly.
      ['racks missing', {}, (d) => expect(d.racks).toEqual({ high: [], medium: [], low: [], rig: [], subsystem: [] })],
      ['one rack damaged', { racks: { high: [null, { type_id: 486, charge_type_id: null, state: 'active' }], low: 'x' } },
        (d) => expect(d.racks).toEqual({ high: [null, { type_id: 486, charge_type_id: null, state: 'active' }], medium: [], low: [], rig: [], subsystem: [] })],
      ['boosters', { boosters: null }, (d) => expect(d.boosters).toEqual([null, null, null])],
      ['drones', { drones: { 2486: 5 } }, (d) => expect(d.drones).toEqual([])],
      ['skills', { skills: [5, 5] }, (d) => expect(d.skills).toEqual({})],
      ['ship', { shipId: 'Rifter' }, (d) => expect(d.shipId).toBe(587)],
      // Typed figures read back by their fields' rule: out of range brought inside it, unreadable as the default.
      ['profile out of range', { profile: { em: 5000, exp: -3, kin: '', therm: 40 } },
        (d) => expect(d.profile).toEqual({ em: 1000, exp: 0, kin: 25, therm: 40 })],
      ['cloud figures', { cloud: [{ id: 'c-1', attrId: 263, percent: 5000, flat: 1e9, note: '' }, null] },
        (d) => expect(d.cloud).toEqual([{ id: 'c-1', attrId: 263, percent: 1000, flat: 1e6, note: '' }])],
    ];
    for (const [label, raw, check] of cases) {
      const doc = normaliseDoc({ id: 'fit-1', name: 'a', shipId: 587, ...raw });
      try {
        check(doc);
      } catch (error) {
        error.message = `${label}: ${error.message}`;
        throw error;
      }
    }
    expect(normaliseDoc(null, 5, fixedRandom)).toEqual(newDoc({}, 5, fixedRandom));
  });

  it('keeps a sound document as it was', () => {
    const doc = newDoc({ name: '甲', shipId: 12005 }, 1, fixedRandom);
    doc.skills = { 3300: 4 };
    doc.allSkillsV = false;
    expect(normaliseDoc(JSON.parse(JSON.stringify(doc)))).toEqual(doc);
  });
});

describe('saved fits', () => {
  it('drops the oldest at the 61st fit and replaces a saved one in place', () => {
    let saved = [];
    for (let i = 0; i < MAX_SAVED; i++) saved = savedWith(saved, { ...newDoc(), id: `fit-${i}`, name: `#${i}` });
    expect(saved).toHaveLength(60);
    expect(saved[59].id).toBe('fit-0');
    // The fit that goes is named before it goes; one saved again in place pushes nothing out.
    expect(savedDropped(saved.slice(0, 59), { id: 'fit-60' })).toBe(null);
    expect(savedDropped(saved, { id: 'fit-60' })).toMatchObject({ id: 'fit-0', name: '#0' });
    expect(savedDropped(saved, { id: 'fit-30' })).toBe(null);
    saved = savedWith(saved, { ...newDoc(), id: 'fit-60' });
    expect(saved).toHaveLength(60);
    expect(saved[0].id).toBe('fit-60');
    expect(saved.some((f) => f.id === 'fit-0')).toBe(false);
    const again = savedWith(saved, { ...newDoc(), id: 'fit-30', name: '改' });
    expect(again).toHaveLength(60);
    expect(again.findIndex((f) => f.id === 'fit-30')).toBe(saved.findIndex((f) => f.id === 'fit-30'));
    expect(again.find((f) => f.id === 'fit-30').name).toBe('改');
  });

  it('saves a copy that later edits do not reach', () => {
    const doc = newDoc();
    const saved = savedWith([], doc);
    doc.racks.high.push({ type_id: 486, charge_type_id: null, state: 'active' });
    expect(saved[0].racks.high).toEqual([]);
  });
});

describe('documents from actions', () => {
  it('clears to the same ship and name with a new id', () => {
    const doc = newDoc({ name: '我的', shipId: 12005 }, 1, fixedRandom);
    doc.drones.push({ type_id: 2486, quantity: 2 });
    doc.profile = { em: 1, exp: 0, kin: 0, therm: 0 };
    const cleared = clearedDoc(doc, 2, () => 0.1);
    expect(cleared).toMatchObject({ name: '我的', shipId: 12005, drones: [], profile: { em: 25, exp: 25, kin: 25, therm: 25 } });
    expect(cleared.id).not.toBe(doc.id);
  });

  it('keeps name, skills, profile and cloud on a new hull and empties the rest', () => {
    const doc = newDoc({ name: '甲' });
    doc.racks.high = [{ type_id: 486, charge_type_id: 185, state: 'active' }];
    doc.implants[0] = 1001;
    doc.skills = { 3300: 3 };
    doc.cloud = [{ id: 'c-1', attrId: 263, percent: 5, flat: 0, note: '' }];
    withShip(doc, 12005);
    expect(doc.shipId).toBe(12005);
    expect(doc.racks.high).toEqual([]);
    expect(doc.implants).toEqual(Array(10).fill(null));
    expect(doc.skills).toEqual({ 3300: 3 });
    expect(doc.cloud).toHaveLength(1);
  });

  it('lists every type id of the document once', () => {
    const doc = newDoc();
    doc.racks.high = [{ type_id: 486, charge_type_id: 185, state: 'active' }, null, { type_id: 486, charge_type_id: null, state: 'active' }];
    doc.boosters[1] = 9001;
    doc.drones = [{ type_id: 2486, quantity: 3 }];
    doc.fighters = [null, { type_id: 40362, quantity: 9 }];
    expect(docTypeIds(doc).sort((a, b) => a - b)).toEqual([185, 486, 587, 2486, 9001, 40362]);
  });
});

describe('importedDoc', () => {
  it('places rack positions, implants, drone stacks unmerged and fighter tubes', () => {
    const fit = {
      name: '  ',
      ship: { type_id: 12005 },
      items: [
        { type_id: 486, slot: { type: 'high', index: 2 }, state: 'overload', charge: { type_id: 185 } },
        { type_id: 2048, slot: { type: 'low', index: 0 }, state: 'active' },
        { type_id: 1001, slot: { type: 'implant', index: 1 }, state: 'active' },
        { type_id: 1002, slot: { type: 'implant', index: 11 }, state: 'active' },
        { type_id: 9001, slot: { type: 'booster', index: 3 }, state: 'active' },
        { type_id: 2486, slot: { type: 'drone_bay' }, state: 'active', quantity: 3 },
        { type_id: 2486, slot: { type: 'drone_bay' }, state: 'offline', quantity: 2 },
        { type_id: 2488, slot: { type: 'drone_bay' }, state: 'active' },
        { type_id: 40362, slot: { type: 'fighter_tube', index: 2 }, state: 'active', quantity: 9 },
        { type_id: 34, slot: { type: 'cargo' }, state: 'active', quantity: 100 },
        { type_id: 34317, slot: { type: 'tactical_mode' }, state: 'active' },
      ],
    };
    const doc = importedDoc(fit);
    expect(doc.name).toBe('导入配置');
    expect(doc.shipId).toBe(12005);
    expect(doc.racks.high).toEqual([null, null, { type_id: 486, charge_type_id: 185, state: 'overload' }]);
    expect(doc.racks.low).toEqual([{ type_id: 2048, charge_type_id: null, state: 'active' }]);
    expect(doc.implants[0]).toBe(1001);
    expect(doc.implants.filter(Boolean)).toEqual([1001]);
    expect(doc.boosters).toEqual([null, null, 9001]);
    expect(doc.drones).toEqual([{ type_id: 2486, quantity: 3 }, { type_id: 2486, quantity: 2 }, { type_id: 2488, quantity: 1 }]);
    expect(doc.fighters).toEqual([null, null, { type_id: 40362, quantity: 9 }]);
    expect(doc).toMatchObject({ allSkillsV: true, skills: {} });
    expect(importedDoc({ ...fit, name: ' 我的裂谷 ' }).name).toBe('我的裂谷');
  });
});

describe('recommended fits', () => {
  it('holds six fits of two tags with their racks expanded', () => {
    expect(PRESETS.map((p) => p.id)).toEqual(['pve-ishtar', 'pve-dominix', 'pve-raven-navy', 'pvp-rifter', 'pvp-zealot', 'pvp-sabre']);
    const raven = PRESETS[2];
    expect(raven.racks.high).toHaveLength(6);
    expect(raven.racks.high.every((m) => m.type === 2410 && m.charge === 209)).toBe(true);
    expect(presetSummary(raven)).toEqual({ racks: ' 高 6 · 中 5 · 低 4 ', drones: ' · 无人机 3' });
    expect(presetSummary(PRESETS[3]).drones).toBe('');
  });

  it('becomes a document with every skill at V', () => {
    const doc = presetDoc(PRESETS[0], [3300, 3329]);
    expect(doc).toMatchObject({ name: '伊什塔级 · 无人机刷怪', shipId: 12005, allSkillsV: true, skills: { 3300: 5, 3329: 5 } });
    expect(doc.racks.medium[3]).toEqual({ type_id: 2024, charge_type_id: 11285, state: 'active' });
    expect(doc.racks.rig).toEqual([]);
    expect(doc.drones).toEqual([{ type_id: 2436, quantity: 5 }]);
  });
});
