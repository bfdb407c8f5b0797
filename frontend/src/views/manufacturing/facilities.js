// Production settings of the manufacturing page: building and rig tables, the bonus arithmetic, the warning
// the planner shows, and the per-server settings as they are stored.
import { formatNumber, formatPercent } from '../../lib/format.js';
import { readPersisted } from '../../lib/persisted.js';
import { checkNumber } from '../../lib/numberField.js';
import { securityBand, securityClass } from '../../lib/security.js';
import { RIG_TYPES, rigTableFor } from './rigs.js';

export { securityClass };

export const FACILITY_KINDS = [
  { value: 'npc', label: 'NPC 空间站（索八全能 / 其他按服务）', me: 0, te: 0, cost: 0, capability: 'all', note: '索巴色基 NPC 站可做制造 / 研究 / 反应；其他 NPC 站按实际服务选择' },
  { value: 'raitaru', label: '莱塔卢（Raitaru · 中型工程复合体）', me: 1, te: 15, cost: 3, capability: 'manufacturing', note: '制造 / 研究 / 发明：材料 −1% / 时间 −15% / 费用指数 −3%' },
  { value: 'azbel', label: '阿兹贝尔（Azbel · 大型工程复合体）', me: 1, te: 20, cost: 4, capability: 'manufacturing', note: '制造 / 研究 / 发明：材料 −1% / 时间 −20% / 费用指数 −4%' },
  { value: 'sotiyo', label: '索提约（Sotiyo · 超大型工程复合体）', me: 1, te: 30, cost: 5, capability: 'manufacturing', note: '制造 / 研究 / 发明 / 旗舰制造：材料 −1% / 时间 −30% / 费用指数 −5%' },
  { value: 'athanor', label: '阿塔诺（Athanor · 中型精炼厂）', me: 0, te: 0, capability: 'reaction', note: '反应 / 化矿：反应时间无建筑加成，靠反应时间改装件' },
  { value: 'tatara', label: '塔塔拉（Tatara · 大型精炼厂）', me: 0, te: 25, capability: 'reaction', note: '反应 / 化矿：反应时间 −25%（可再叠加反应时间改装件）' },
  { value: 'custom', label: '自定义建筑 / 其他', me: null, te: null, capability: 'all', note: '自行填写建筑加成；自定义建筑同时出现在制造与反应列表' },
];

// The choices of each rig slot; the figures are the rig's own (rigs.js), the label's is its high-security one.
export const ME_RIGS = [
  { value: 'none', label: '无材料改装件' },
  { value: 't1', label: 'T1 材料效率插（高安 −2%）' },
  { value: 't2', label: 'T2 材料效率插（高安 −2.4%）' },
  { value: 'custom', label: '自定义材料插' },
];

export const TE_RIGS = [
  { value: 'none', label: '无时间改装件' },
  { value: 't1', label: 'T1 时间效率插（高安 −20%）' },
  { value: 't2', label: 'T2 时间效率插（高安 −24%）' },
  { value: 'custom', label: '自定义时间插' },
];

// Reactor rigs: no reaction runs in high security, so their labels give the low-security figure.
export const REACTION_ME_RIGS = [
  { value: 'none', label: '无材料改装件' },
  { value: 't1', label: 'T1 反应材料效率插（−2%）' },
  { value: 't2', label: 'T2 反应材料效率插（−2.4%）' },
  { value: 'custom', label: '自定义材料插' },
];

export const REACTION_TE_RIGS = [
  { value: 'none', label: '无时间改装件' },
  { value: 't1', label: 'T1 反应时间效率插（−20%）' },
  { value: 't2', label: 'T2 反应时间效率插（−24%）' },
  { value: 'custom', label: '自定义时间插' },
];

export const COMMON_SYSTEMS = [
  { id: 30000142, name: '吉他' },
  { id: 30000144, name: '皮尔米特' },
  { id: 30002187, name: '艾玛' },
  { id: 30002659, name: '多迪克西' },
  { id: 30002510, name: '伦斯' },
  { id: 30002053, name: '赫克' },
  { id: 30001363, name: '索巴色基' },
];

export const MANUFACTURING_KINDS = FACILITY_KINDS.filter((k) => k.capability !== 'reaction');
export const REACTION_KINDS = FACILITY_KINDS.filter((k) => k.capability !== 'manufacturing');

export function findKind(value) {
  return FACILITY_KINDS.find((k) => k.value === value) ?? null;
}

export function shortName(label) {
  const text = String(label ?? '');
  const cut = text.indexOf('（');
  return (cut >= 0 ? text.slice(0, cut) : text).trim();
}

export function kindShortName(value) {
  const kind = findKind(value);
  return kind ? shortName(kind.label) : '';
}

export function clampPct(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 0;
  return Math.min(90, Math.max(0, n));
}

// A building's own percentages; `custom` carries the user's figures, an unknown kind counts as none.
export function buildingMe(kind, custom) {
  if (kind === 'custom') return clampPct(custom);
  return clampPct(findKind(kind)?.me ?? 0);
}

export function buildingTe(kind, custom) {
  if (kind === 'custom') return clampPct(custom);
  return clampPct(findKind(kind)?.te ?? 0);
}

// A rig slot's reduction in percent: a custom rig is the user's own final figure; a table rig is that rig's own
// figure at the band of the system's security, 0 while the figures are not loaded (`table` null).
// `slot` is a key of RIG_TYPES.
export function rigPct(slot, choice, custom, table) {
  if (choice === 'custom') return clampPct(custom);
  const typeId = RIG_TYPES[slot]?.[choice];
  const rig = typeId ? table?.get(typeId) : null;
  if (!rig) return 0;
  return clampPct(slot.endsWith('Me') ? rig.material_pct : rig.time_pct);
}

// The factor of the rig chosen in a slot (1 for none or custom), for the "× 1.9" beside the figures.
export function rigFactor(slot, choice, table) {
  const typeId = RIG_TYPES[slot]?.[choice];
  return (typeId && table?.get(typeId)?.factor) || 1;
}

// The structure's reduction of the system cost index, as a fraction (Raitaru 3 %, Azbel 4 %, Sotiyo 5 %).
export function structureCostBonus(s) {
  return (findKind(s?.facilityKind)?.cost ?? 0) / 100;
}

const combine = (a, b) => 1 - (1 - a / 100) * (1 - b / 100);

// The game runs no reaction in high-security space: a reactor rig there takes nothing off, and the page says so.
export const HIGH_SEC_REACTION_NOTE = '高安星系不能进行反应（游戏规则）：反应改装件不计加成；反应请放到低安 / 00 星系。';
export function reactionsBarred(s) {
  return securityBand(s?.systemSecurity, s?.systemId) === 'high';
}

const usesTableRig = (...choices) => choices.some((c) => c === 't1' || c === 't2');

// `table`: the rigs at the band of the settings' system (rigs.js); by default the one loaded for it.
export function facilityBonuses(s, table = rigTableFor(s)) {
  const bMe = buildingMe(s.facilityKind, s.customMeBonus);
  const bTe = buildingTe(s.facilityKind, s.customTeBonus);
  const rMe = rigPct('manufacturingMe', s.rigMe, s.customRigMe, table);
  const rTe = rigPct('manufacturingTe', s.rigTe, s.customRigTe, table);
  const reactionBuildingTe = buildingTe(s.reactionFacilityKind, s.reactionCustomTeBonus);
  const barred = reactionsBarred(s);
  const reactionRigTe = barred ? 0 : rigPct('reactionTe', s.reactionRigTe, s.reactionCustomRigTe, table);
  const reactionRigMe = barred ? 0 : rigPct('reactionMe', s.reactionRigMe, s.reactionCustomRigMe, table);
  const m = s.rigMe === 't1' || s.rigMe === 't2' ? rigFactor('manufacturingMe', s.rigMe, table) : rigFactor('manufacturingTe', s.rigTe, table);
  const rm = s.reactionRigMe === 't1' || s.reactionRigMe === 't2' ? rigFactor('reactionMe', s.reactionRigMe, table) : rigFactor('reactionTe', s.reactionRigTe, table);
  return {
    buildingMe: bMe,
    buildingTe: bTe,
    rigMe: rMe,
    rigTe: rTe,
    reactionBuildingTe,
    reactionRigTe,
    reactionRigMe,
    rigModifier: m,
    reactionRigModifier: barred ? 0 : rm,
    reactionsBarred: barred,
    // A table rig is chosen and its figures are not in yet: the page says so instead of counting it as none.
    rigsPending: !table && usesTableRig(s.rigMe, s.rigTe, s.reactionRigMe, s.reactionRigTe),
    securityBand: securityBand(s.systemSecurity, s.systemId),
    structureMeBonus: combine(bMe, rMe),
    structureTeBonus: combine(bTe, rTe),
    reactionMeBonus: reactionRigMe / 100,
    reactionTeBonus: combine(reactionBuildingTe, reactionRigTe),
  };
}

// An index the game API did not give is unknown, and counted nowhere: never 0.
export const COST_INDEX_UNKNOWN = '未计入';
export function formatCostIndex(v) {
  return typeof v === 'number' && Number.isFinite(v) ? formatPercent(v, 3) : COST_INDEX_UNKNOWN;
}

export function facilityWarning(s) {
  if (findKind(s.facilityKind)?.capability === 'reaction') {
    return '当前「制造 / 研究建筑」是精炼厂，不能做制造或研究；请换成莱塔卢 / 阿兹贝尔 / 索提约，或索八 NPC 站。';
  }
  if (findKind(s.reactionFacilityKind)?.capability === 'manufacturing') {
    return '当前「反应设施」是工程复合体，不能做反应；请换成阿塔诺 / 塔塔拉，或索八 NPC 站。';
  }
  if (typeof s.costIndex === 'number' && s.costIndex > 0.1) {
    return `当前制造费用指数 ${formatCostIndex(s.costIndex)}，全链制造费会非常高；建议在「生产设置」换到低指数星系或玩家建筑。`;
  }
  return '';
}

export function defaultSettings(serverId) {
  const dawn = serverId === 'dawn';
  return {
    facilityKind: 'npc',
    structureName: '',
    rigMe: 'none',
    rigTe: 'none',
    customMeBonus: 0,
    customTeBonus: 0,
    customRigMe: 0,
    customRigTe: 0,
    systemId: dawn ? 30001363 : 30000142,
    systemName: dawn ? '索巴色基' : '吉他',
    systemSecurity: null,
    systemRegion: '',
    systemConstellation: '',
    costIndex: null,
    reactionCostIndex: null,
    facilityTax: 0,
    buyCommodities: true,
    reactionFacilityKind: 'npc',
    reactionRigTe: 'none',
    reactionRigMe: 'none',
    reactionCustomTeBonus: 0,
    reactionCustomRigTe: 0,
    reactionCustomRigMe: 0,
    characterId: 0,
  };
}

export const settingsKey = (serverId) => `industry.${serverId}`;

// The figures the settings dialog guards, each with the range its field checks.
export const GUARDED_FIGURES = {
  customMeBonus: { min: 0, max: 90 },
  customTeBonus: { min: 0, max: 90 },
  facilityTax: { min: 0, max: 50 },
  customRigMe: { min: 0, max: 90 },
  customRigTe: { min: 0, max: 90 },
  reactionCustomRigMe: { min: 0, max: 90 },
  reactionCustomTeBonus: { min: 0, max: 90 },
  reactionCustomRigTe: { min: 0, max: 90 },
};

// Each server reads only its own key, so a setting made on one server never leaks into another. A stored
// figure is read back by its field's rule: one out of range (stored before the rule, or by hand) is brought
// into it, an unreadable one falls back to the default.
export function loadSettings(serverId) {
  const base = defaultSettings(serverId);
  const stored = readPersisted(settingsKey(serverId), null);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return base;
  const merged = { ...base, ...stored };
  delete merged.splitComponents;
  for (const [key, bounds] of Object.entries(GUARDED_FIGURES)) merged[key] = checkNumber(merged[key], bounds, base[key]).value;
  return merged;
}

export function readMode(stored) {
  if (stored === 'multi') return 'plan';
  return ['plan', 'settings', 'invention'].includes(stored) ? stored : 'plan';
}

// "−35.40%" style text of a fraction; what shows as 0 reads as the zero text the dialog uses, never "−0.0%".
export function minusPct(fraction, digits = 2) {
  const v = Number(fraction) * 100;
  const zero = formatNumber(0, digits);
  const text = Number.isFinite(v) && v > 0 ? formatNumber(v, digits) : zero;
  return text === zero ? `${zero}%` : `−${text}%`;
}

export function skillLevels(skillsJson) {
  let skills = {};
  try {
    skills = typeof skillsJson === 'string' ? JSON.parse(skillsJson) : skillsJson ?? {};
  } catch {
    skills = {};
  }
  const lvl = (k) => {
    const n = Math.floor(Number(skills?.[k]));
    return Number.isFinite(n) ? Math.min(5, Math.max(0, n)) : 0;
  };
  return { industry: lvl('industry'), advanced_industry: lvl('advanced_industry'), reactions: lvl('reactions') };
}

// The time skills take off a job; no skill saves material. Manufacturing: Industry 4 % and Advanced Industry
// 3 % a level, multiplied; reactions: Reactions 4 % a level.
export function skillSavingText(levels) {
  const manufacturing = 1 - (1 - 0.04 * levels.industry) * (1 - 0.03 * levels.advanced_industry);
  return `制造时间 ${minusPct(manufacturing)} / 反应时间 ${minusPct(0.04 * levels.reactions)} · 材料不变`;
}

// Where the system list opens: under the search box, at least 520 px wide, 12 px clear of the window's
// edges, between 220 and 460 px high.
export function popupPlacement(rect, viewport) {
  const margin = 12;
  const width = Math.min(Math.max(rect.width, 520), Math.max(0, viewport.width - 2 * margin));
  const left = Math.min(Math.max(rect.left, margin), Math.max(margin, viewport.width - margin - width));
  const top = rect.bottom + 4;
  const height = Math.min(460, Math.max(220, viewport.height - margin - top));
  return { left, top, width, height };
}
