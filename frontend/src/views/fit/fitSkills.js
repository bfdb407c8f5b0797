// Skill levels of a fit: the all-V shortcut, single changes, and levels read from pasted lines.

export function skillDisplayName(skill) {
  const cn = typeof skill?.name_cn === 'string' ? skill.name_cn.trim() : '';
  return cn || skill?.name_en || '';
}

const allAtFive = (skills) => Object.fromEntries((skills ?? []).map((s) => [String(s.id), 5]));

// Frozen: a calculation hands the same levels to the engine as they are, without copying them each time.
export function effectiveSkills(doc, skills) {
  return Object.freeze(doc.allSkillsV ? allAtFive(skills) : { ...(doc.skills ?? {}) });
}

const hasLevels = (doc) => Object.keys(doc.skills ?? {}).length > 0;

// Leaving all-V with no levels of its own keeps every skill at V, so one change never drops the rest to 0.
export function withSkillLevel(doc, skills, id, level) {
  const base = hasLevels(doc) ? { ...doc.skills } : allAtFive(skills);
  base[String(id)] = level;
  return { allSkillsV: false, skills: base };
}

export function toggledAllV(doc, skills) {
  if (doc.allSkillsV) return { allSkillsV: false, skills: hasLevels(doc) ? { ...doc.skills } : allAtFive(skills) };
  return { allSkillsV: true, skills: { ...(doc.skills ?? {}) } };
}

export function shownLevel(doc, id) {
  if (doc.allSkillsV) return 5;
  return doc.skills?.[String(id)] ?? 0;
}

export function filterSkills(skills, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return (skills ?? []).slice(0, 400);
  return (skills ?? []).filter((s) => (s.name_cn ?? '').toLowerCase().includes(q) || (s.name_en ?? '').toLowerCase().includes(q));
}

const LEVEL_TOKENS = { 'Ⅰ': 1, 'Ⅱ': 2, 'Ⅲ': 3, 'Ⅳ': 4, 'Ⅴ': 5, I: 1, II: 2, III: 3, IV: 4, V: 5 };
// The name is lazy: the shortest name that still leaves a level token at the end.
const SKILL_LINE = /^(.+?) (?:等级 ?)?([0-5]|Ⅰ|Ⅱ|Ⅲ|Ⅳ|Ⅴ|III|II|IV|I|V) ?级?$/u;

export function parseSkillLine(line) {
  const text = String(line).trim().replace(/\s+/gu, ' ');
  if (!text) return null;
  const m = SKILL_LINE.exec(text);
  if (!m) return null;
  const level = /^[0-5]$/.test(m[2]) ? Number(m[2]) : LEVEL_TOKENS[m[2]];
  return { name: m[1], level };
}

// Levels read from pasted text over the document's own ones: { skills, imported, unmatched }.
export function importSkillLines(text, skills, current = {}) {
  const byName = new Map();
  for (const s of skills ?? []) {
    for (const name of [s.name_cn, s.name_en]) {
      const key = String(name ?? '').trim().toLowerCase();
      if (key) byName.set(key, s.id);
    }
  }
  const levels = { ...current };
  let imported = 0;
  let unmatched = 0;
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const parsed = parseSkillLine(line);
    if (!parsed) continue;
    const id = byName.get(parsed.name.trim().toLowerCase());
    if (id === undefined) {
      unmatched += 1;
      continue;
    }
    levels[String(id)] = Math.min(5, parsed.level);
    imported += 1;
  }
  return { skills: levels, imported, unmatched };
}

export function skillImportMessage({ imported, unmatched }) {
  if (imported === 0) return '没有解析到可用的技能行';
  return `已导入 ${imported} 项${unmatched > 0 ? `，${unmatched} 项未匹配` : ''}`;
}
