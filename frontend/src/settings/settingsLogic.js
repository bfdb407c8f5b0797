// The settings dialog's records and the small rules around them.

export const TABS = [
  { id: 'general', label: '常规' },
  { id: 'appearance', label: '界面' },
  { id: 'profiles', label: '人物与设施' },
  { id: 'kb', label: '晨曦 KB' },
  { id: 'sync', label: '云同步' },
  { id: 'about', label: '关于' },
];

export const CLOSE_CHOICES = [
  { value: '', label: '每次询问' },
  { value: 'tray', label: '最小化到托盘' },
  { value: 'exit', label: '直接退出' },
];

// The back end keeps any text; only its two known actions show as themselves.
export function closeChoiceOf(action) {
  return action === 'tray' || action === 'exit' ? action : '';
}

export const FACILITY_KINDS = [
  { value: 'launchpad', label: '发射台（Launchpad）' },
  { value: 'storage', label: '本地仓储（Storage）' },
  { value: 'ecu', label: '采掘控制单元（ECU）' },
  { value: 'factory', label: '工厂（Factory）' },
  { value: 'command_center', label: '指挥中心（Command Center）' },
  { value: 'other', label: '其他' },
];

export function kindLabel(kind) {
  return FACILITY_KINDS.find((k) => k.value === kind)?.label ?? kind;
}

export function newCharacter() {
  return {
    id: 0,
    name: '',
    skill_planetology: 0,
    skill_advanced_planetology: 0,
    skill_planetology_theory: 0,
    skill_command_center_upgrades: 0,
    skills_json: '{}',
    updated_at: 0,
  };
}

export function newFacility() {
  return { id: 0, name: '', kind: 'launchpad', capacity_m3: 0, bonus_json: '{}', updated_at: 0 };
}

export function skillLevel(value) {
  const n = Math.trunc(Number(value));
  return Number.isFinite(n) ? Math.min(5, Math.max(0, n)) : 0;
}

export function colonyCount(character) {
  return 1 + skillLevel(character?.skill_planetology);
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function industrySkills(skillsJson) {
  const skills = parseObject(skillsJson);
  const level = (v) => (typeof v === 'number' ? skillLevel(v) : 0);
  return { industry: level(skills.industry), advanced_industry: level(skills.advanced_industry) };
}

// The character as sent: the two industry levels written into skills_json, other keys kept.
export function characterToSave(character, industry, advancedIndustry) {
  const skills = parseObject(character.skills_json);
  skills.industry = skillLevel(industry);
  skills.advanced_industry = skillLevel(advancedIndustry);
  return {
    ...character,
    name: String(character.name ?? '').trim(),
    skill_planetology: skillLevel(character.skill_planetology),
    skill_advanced_planetology: skillLevel(character.skill_advanced_planetology),
    skill_planetology_theory: skillLevel(character.skill_planetology_theory),
    skill_command_center_upgrades: skillLevel(character.skill_command_center_upgrades),
    skills_json: JSON.stringify(skills),
  };
}

export function facilityToSave(facility) {
  const capacity = Number(facility.capacity_m3);
  return {
    ...facility,
    name: String(facility.name ?? '').trim(),
    capacity_m3: Number.isFinite(capacity) && capacity > 0 ? capacity : 0,
  };
}
