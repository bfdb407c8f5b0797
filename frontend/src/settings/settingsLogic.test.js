import { describe, expect, it } from 'vitest';
import { characterToSave, closeChoiceOf, colonyCount, facilityToSave, industrySkills, kindLabel, newCharacter } from './settingsLogic.js';

describe('characters', () => {
  it.each([
    ['not json', { industry: 0, advanced_industry: 0 }],
    ['{"industry":4,"advanced_industry":9}', { industry: 4, advanced_industry: 5 }],
    ['{"industry":-2,"advanced_industry":3.7}', { industry: 0, advanced_industry: 3 }],
    ['{"industry":"5"}', { industry: 0, advanced_industry: 0 }],
    ['[1,2]', { industry: 0, advanced_industry: 0 }],
  ])('industry skills read from %o', (json, skills) => {
    expect(industrySkills(json)).toEqual(skills);
  });

  it('unreadable skills are saved as a fresh object with only the two keys', () => {
    const saved = characterToSave({ ...newCharacter(), name: ' 采矿号 ', skills_json: '{oops' }, 3, 1);
    expect(saved.name).toBe('采矿号');
    expect(JSON.parse(saved.skills_json)).toEqual({ industry: 3, advanced_industry: 1 });
  });

  it('other keys of the skills stay', () => {
    const saved = characterToSave({ ...newCharacter(), skills_json: '{"mass_production":4,"industry":1}' }, 5, 2);
    expect(JSON.parse(saved.skills_json)).toEqual({ mass_production: 4, industry: 5, advanced_industry: 2 });
  });

  it.each([
    [0, 1],
    [3, 4],
    [5, 6],
    [9, 6],
    [-1, 1],
  ])('planetology %i allows %i planets', (level, planets) => {
    expect(colonyCount({ skill_planetology: level })).toBe(planets);
  });
});

describe('close action and facilities', () => {
  it.each([
    ['tray', 'tray'],
    ['exit', 'exit'],
    ['Tray', ''],
    [null, ''],
    ['ask', ''],
  ])('close action %o shows as %o', (action, choice) => {
    expect(closeChoiceOf(action)).toBe(choice);
  });

  it.each([
    [{ name: ' 仓 ', capacity_m3: -5 }, { name: '仓', capacity_m3: 0 }],
    [{ name: 'a', capacity_m3: '12000' }, { name: 'a', capacity_m3: 12000 }],
    [{ name: 'a', capacity_m3: 'x' }, { name: 'a', capacity_m3: 0 }],
  ])('facility %o saves as %o', (input, saved) => {
    expect(facilityToSave(input)).toMatchObject(saved);
  });

  it('labels known kinds and shows unknown ones raw', () => {
    expect(kindLabel('ecu')).toBe('采掘控制单元（ECU）');
    expect(kindLabel('silo')).toBe('silo');
  });
});
