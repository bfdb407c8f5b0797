import { describe, expect, it } from 'vitest';
import {
  effectiveSkills, filterSkills, importSkillLines, parseSkillLine, shownLevel, skillImportMessage, toggledAllV, withSkillLevel,
} from './fitSkills.js';

const SKILLS = [
  { id: 3426, name_cn: 'CPU管理学', name_en: 'CPU Management' },
  { id: 3416, name_cn: '护盾管理', name_en: 'Shield Management' },
  { id: 3300, name_cn: '射击学', name_en: 'Gunnery' },
];

describe('skill lines', () => {
  it.each([
    ['Shield Management 4', { name: 'Shield Management', level: 4 }],
    ['护盾管理 等级 Ⅴ 级', { name: '护盾管理', level: 5 }],
    ['护盾管理 等级 Ⅴ级', { name: '护盾管理', level: 5 }],
    ['CPU管理学\t\t5', { name: 'CPU管理学', level: 5 }],
    ['  Gunnery   IV ', { name: 'Gunnery', level: 4 }],
    ['Gunnery III', { name: 'Gunnery', level: 3 }],
    ['Gunnery Ⅱ', { name: 'Gunnery', level: 2 }],
    ['Gunnery 0', { name: 'Gunnery', level: 0 }],
    ['Gunnery 6', null],
    ['Gunnery', null],
    ['   ', null],
  ])('%j', (line, expected) => {
    expect(parseSkillLine(line)).toEqual(expected);
  });

  it('imports known names over the earlier levels and counts the unknown ones', () => {
    const text = 'Shield Management 4\ncpu管理学 等级 Ⅴ 级\nNo Such Skill 3\nGunnery 6\n\n';
    const result = importSkillLines(text, SKILLS, { 3300: 2 });
    expect(result).toEqual({ skills: { 3300: 2, 3416: 4, 3426: 5 }, imported: 2, unmatched: 1 });
    expect(skillImportMessage(result)).toBe('已导入 2 项，1 项未匹配');
    expect(skillImportMessage({ imported: 2, unmatched: 0 })).toBe('已导入 2 项');
    expect(skillImportMessage(importSkillLines('Gunnery 6\nhello', SKILLS))).toBe('没有解析到可用的技能行');
  });
});

describe('skill levels of the document', () => {
  it('counts every skill at V in all-V mode, else the own levels', () => {
    expect(effectiveSkills({ allSkillsV: true, skills: { 3300: 1 } }, SKILLS)).toEqual({ 3426: 5, 3416: 5, 3300: 5 });
    expect(effectiveSkills({ allSkillsV: false, skills: { 3300: 1 } }, SKILLS)).toEqual({ 3300: 1 });
  });

  it('leaves every other skill at V when one is set from all-V without levels', () => {
    const next = withSkillLevel({ allSkillsV: true, skills: {} }, SKILLS, 3300, 4);
    expect(next).toEqual({ allSkillsV: false, skills: { 3426: 5, 3416: 5, 3300: 4 } });
    expect(withSkillLevel({ allSkillsV: true, skills: { 3416: 1 } }, SKILLS, 3300, 4).skills).toEqual({ 3416: 1, 3300: 4 });
  });

  it('toggles all-V, filling the levels when there are none', () => {
    expect(toggledAllV({ allSkillsV: true, skills: {} }, SKILLS)).toEqual({ allSkillsV: false, skills: { 3426: 5, 3416: 5, 3300: 5 } });
    expect(toggledAllV({ allSkillsV: false, skills: { 3300: 2 } }, SKILLS)).toEqual({ allSkillsV: true, skills: { 3300: 2 } });
    expect(shownLevel({ allSkillsV: true, skills: { 3300: 2 } }, 3300)).toBe(5);
    expect(shownLevel({ allSkillsV: false, skills: { 3300: 2 } }, 3416)).toBe(0);
  });

  it('searches both names and lists the first 400 without text', () => {
    expect(filterSkills(SKILLS, ' SHIELD ').map((s) => s.id)).toEqual([3416]);
    expect(filterSkills(SKILLS, '射击').map((s) => s.id)).toEqual([3300]);
    const many = Array.from({ length: 450 }, (_, i) => ({ id: i, name_cn: null, name_en: `S${i}` }));
    expect(filterSkills(many, '')).toHaveLength(400);
  });
});
