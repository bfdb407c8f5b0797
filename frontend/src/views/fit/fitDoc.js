// The fit document the page keeps per server, the saved fits, the six recommended fits and the document an
// imported fit becomes. Plain functions over plain records; the view holds the reactive copies.
import { RACKS } from './fitStats.js';
import { checkNumber } from '../../lib/numberField.js';

export { RACKS };

export const RACK_LABELS = Object.freeze({ high: '高槽', medium: '中槽', low: '低槽', rig: '改装件', subsystem: '子系统' });

export const DEFAULT_SHIP = 587;
export const DEFAULT_NAME = '未命名配置';
export const IMPLANT_SLOTS = 10;
export const BOOSTER_SLOTS = 3;
export const MAX_SAVED = 60;
export const MODULE_STATES = ['active', 'overload', 'online', 'offline'];

const DEFAULT_PROFILE = () => ({ em: 25, exp: 25, kin: 25, therm: 25 });
// The figures the player types into the document, with the range each field keeps: a damage profile is
// shares (relative values, never below 0); a cloud bonus is a percentage and a flat amount.
export const DAMAGE_SHARE = Object.freeze({ min: 0, max: 1000 });
export const CLOUD_PERCENT = Object.freeze({ min: -100, max: 1000 });
export const CLOUD_FLAT = Object.freeze({ min: -1e6, max: 1e6 });

function randomBase36(count, random) {
  let out = '';
  while (out.length < count) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function newDocId(now = Date.now(), random = Math.random) {
  return `fit-${now}-${randomBase36(5, random)}`;
}

export function newCloudId(now = Date.now(), random = Math.random) {
  return `c-${now}-${randomBase36(4, random)}`;
}

function emptyRacks() {
  return Object.fromEntries(RACKS.map((rack) => [rack, []]));
}

export function newDoc({ name = DEFAULT_NAME, shipId = DEFAULT_SHIP } = {}, now = Date.now(), random = Math.random) {
  return {
    id: newDocId(now, random),
    name,
    shipId,
    racks: emptyRacks(),
    implants: Array(IMPLANT_SLOTS).fill(null),
    boosters: Array(BOOSTER_SLOTS).fill(null),
    drones: [],
    fighters: [],
    skills: {},
    allSkillsV: true,
    cloud: [],
    profile: DEFAULT_PROFILE(),
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isTypeId = (v) => Number.isSafeInteger(v) && v > 0;

function padded(value, length) {
  const out = Array.isArray(value) ? value.slice(0, Math.max(length, value.length)) : [];
  while (out.length < length) out.push(null);
  return out;
}

// A stored document may be damaged, older than a field, or brought back by the cloud copy: every field the
// page reads falls back to a new document's value, so a bad entry never breaks the page.
export function normaliseDoc(raw, now = Date.now(), random = Math.random) {
  const base = newDoc({}, now, random);
  const doc = isObject(raw) ? { ...raw } : {};
  if (typeof doc.id !== 'string' || !doc.id) doc.id = base.id;
  if (typeof doc.name !== 'string') doc.name = base.name;
  if (!isTypeId(doc.shipId)) doc.shipId = base.shipId;
  const racks = isObject(doc.racks) ? doc.racks : {};
  doc.racks = Object.fromEntries(RACKS.map((rack) => [rack, Array.isArray(racks[rack]) ? racks[rack] : []]));
  doc.implants = padded(doc.implants, IMPLANT_SLOTS);
  doc.boosters = padded(doc.boosters, BOOSTER_SLOTS);
  if (!Array.isArray(doc.drones)) doc.drones = [];
  if (!Array.isArray(doc.fighters)) doc.fighters = [];
  if (!isObject(doc.skills)) doc.skills = {};
  if (typeof doc.allSkillsV !== 'boolean') doc.allSkillsV = base.allSkillsV;
  // Typed figures are read back by their fields' rule: one stored out of range (before the rule, or by hand)
  // is brought inside it, as the field would show it.
  doc.cloud = Array.isArray(doc.cloud)
    ? doc.cloud.filter(isObject).map((c) => ({
        ...c,
        percent: checkNumber(c.percent, CLOUD_PERCENT, 0).value,
        flat: checkNumber(c.flat, CLOUD_FLAT, 0).value,
      }))
    : [];
  const profile = isObject(doc.profile) ? doc.profile : DEFAULT_PROFILE();
  doc.profile = Object.fromEntries(Object.entries(DEFAULT_PROFILE()).map(([k, v]) => [k, checkNumber(profile[k], DAMAGE_SHARE, v).value]));
  return doc;
}

export function deepCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

// The saved list after saving `doc`: the same id replaced in place, else put first and cut to the cap.
export function savedWith(saved, doc) {
  const copy = deepCopy(doc);
  const list = Array.isArray(saved) ? saved.slice() : [];
  const at = list.findIndex((fit) => fit?.id === copy.id);
  if (at >= 0) {
    list[at] = copy;
    return list;
  }
  list.unshift(copy);
  return list.slice(0, MAX_SAVED);
}

// The saved fit that saving `doc` would push out past the cap (the oldest), or null.
export function savedDropped(saved, doc) {
  const list = Array.isArray(saved) ? saved : [];
  if (list.some((fit) => fit?.id === doc?.id) || list.length < MAX_SAVED) return null;
  return list[MAX_SAVED - 1] ?? null;
}

// Same ship and name, everything else new.
export function clearedDoc(doc, now = Date.now(), random = Math.random) {
  return newDoc({ name: doc.name, shipId: doc.shipId }, now, random);
}

// How many things are fitted: modules, drones and fighters (by count), implants and boosters. A question
// before the document is replaced or emptied names it; an empty fit loses nothing and is not asked about.
export function fittedCount(doc) {
  const racks = Object.values(doc.racks ?? {}).reduce((sum, rack) => sum + (Array.isArray(rack) ? rack.filter(Boolean).length : 0), 0);
  const stacks = [...(doc.drones ?? []), ...(doc.fighters ?? [])].reduce((sum, d) => sum + (Number(d?.quantity) || 0), 0);
  const worn = [...(doc.implants ?? []), ...(doc.boosters ?? [])].filter(Boolean).length;
  return racks + stacks + worn;
}

// A new hull keeps the name, skills, damage profile and cloud bonuses; the rest is emptied.
export function withShip(doc, shipId) {
  doc.shipId = shipId;
  doc.racks = emptyRacks();
  doc.drones = [];
  doc.fighters = [];
  doc.implants = Array(IMPLANT_SLOTS).fill(null);
  doc.boosters = Array(BOOSTER_SLOTS).fill(null);
  return doc;
}

// Every type id the document names, for the record cache.
export function docTypeIds(doc) {
  const ids = new Set();
  const add = (id) => {
    if (isTypeId(id)) ids.add(id);
  };
  add(doc?.shipId);
  for (const rack of RACKS) {
    for (const slot of doc?.racks?.[rack] ?? []) {
      add(slot?.type_id);
      add(slot?.charge_type_id);
    }
  }
  (doc?.implants ?? []).forEach(add);
  (doc?.boosters ?? []).forEach(add);
  for (const d of doc?.drones ?? []) add(d?.type_id);
  for (const f of doc?.fighters ?? []) add(f?.type_id);
  return [...ids];
}

// The engine's fit after an import, as a document of the page. Items the page cannot place are dropped.
// `left`, when given, receives { position, reason } for each item of the fit the document has no place for.
export function importedDoc(fit, now = Date.now(), random = Math.random, left = null) {
  const name = typeof fit?.name === 'string' ? fit.name.trim() : '';
  const doc = newDoc({ name: name || '导入配置', shipId: fit?.ship?.type_id ?? DEFAULT_SHIP }, now, random);
  const leave = (position, reason) => left?.push({ position, reason });
  (fit?.items ?? []).forEach((item, position) => {
    const type = item?.slot?.type;
    const index = item?.slot?.index;
    if (RACKS.includes(type)) {
      if (!Number.isSafeInteger(index) || index < 0) {
        leave(position, 'no_place');
        return;
      }
      const rack = doc.racks[type];
      while (rack.length < index) rack.push(null);
      rack[index] = { type_id: item.type_id, charge_type_id: item.charge?.type_id ?? null, state: item.state ?? 'active' };
    } else if (type === 'implant' || type === 'booster') {
      const slots = type === 'implant' ? doc.implants : doc.boosters;
      const at = index - 1;
      if (Number.isSafeInteger(at) && at >= 0 && at < slots.length) slots[at] = item.type_id;
      else leave(position, 'no_place');
    } else if (type === 'drone_bay') {
      doc.drones.push({ type_id: item.type_id, quantity: item.quantity ?? 1 });
    } else if (type === 'fighter_tube') {
      if (!Number.isSafeInteger(index) || index < 0) {
        leave(position, 'no_place');
        return;
      }
      while (doc.fighters.length < index) doc.fighters.push(null);
      doc.fighters[index] = { type_id: item.type_id, quantity: item.quantity ?? 1 };
    } else {
      leave(position, type === 'cargo' || type === 'fighter_bay' ? type : 'no_place');
    }
  });
  return doc;
}

// id, tag, ship, racks as [type, charge, count], drones as [type, count].
const PRESET_TABLE = [
  ['pve-ishtar', 'pve', 12005, [[24427, null, 2]], [[2281, null, 2], [3841, null, 1], [2024, 11285, 1]], [[2048, null, 1], [4405, null, 4]], [[2436, 5]],
    '伊什塔级 · 无人机刷怪', '重突当刷怪船：重型无人机输出，中槽盾抗加电容注电器，站桩刷异常。', '异常 / 死亡空间 / 远征', '无人机技能不够时换中型无人机；被反跳立刻把无人机收回。'],
  ['pve-dominix', 'pve', 645, [[24427, null, 3]], [[2281, null, 2], [3841, null, 1], [10858, null, 1]], [[2048, null, 1], [4405, null, 4]], [[2436, 5]],
    '多米尼克斯级 · 无人机平台', '海军战列舰，三条无人机链接拉射程，盾抗加盾扩，打所有距离。', '异常 / 低安刷怪 / 小队支援', '想更肉可以把中槽换成全盾扩；低安带移动牵引和跃迁稳定。'],
  ['pve-raven-navy', 'pve', 17636, [[2410, 209, 6]], [[2281, null, 2], [3841, null, 3]], [[2048, null, 1], [22291, null, 3]], [[2436, 3]],
    '乌鸦级海军型 · 导弹刷怪', '六门重型导弹发射器，弹道控制系统堆伤害，无脑打距离。', '异常 / 任务 / 远征', '弹药按目标距离换（鞭挞 / 标枪）；打护卫舰换轻型导弹。'],
  ['pvp-rifter', 'pvp', 587, [[2889, 183, 3]], [[527, null, 1], [3244, null, 1]], [[2048, null, 1], [20347, null, 2]], [],
    '裂谷级 · 新手抓人', '最便宜的抓人护卫舰：网加短反，三联 200mm 自动加农炮。', '低安 / 抓单 / 小队', '弹药按对手抗性挂（聚变 / 相位 / EMP）；打不过就跑。'],
  ['pvp-zealot', 'pvp', 12003, [[3520, 254, 5]], [[3244, null, 1], [527, null, 1], [2024, 11285, 1]], [[2048, null, 1], [20349, null, 2], [2364, null, 2]], [],
    '狂热级 · 重突火力', '五门重型脉冲激光器，甲抗加散热槽，近中距离爆发高。', '低安 / 舰队战', '晶体按距离换（多频 / 标准 / 微波）；没电容注电时靠队友传电。'],
  ['pvp-sabre', 'pvp', 32878, [[10631, null, 3]], [[527, null, 1], [3244, null, 1]], [[2048, null, 1], [20347, null, 1]], [],
    '弯刀级 · 拦截舰', '拦截图腾：火箭发射器加网加短反，轻量高速，负责粘人和收人头。', '低安 / 堵门 / 小队', '先手开网再开火；单抓别恋战，等队友进场。'],
];

const expand = (entries) => entries.flatMap(([type, charge, count]) => Array.from({ length: count }, () => ({ type, charge })));

export const PRESETS = Object.freeze(PRESET_TABLE.map(([id, tag, ship, high, medium, low, drones, title, summary, scene, note]) => Object.freeze({
  id, tag, ship, title, summary, scene, note,
  racks: { high: expand(high), medium: expand(medium), low: expand(low) },
  drones: drones.map(([type, quantity]) => ({ type, quantity })),
})));

export const PRESET_TABS = Object.freeze([
  { tag: 'pve', label: 'PVE', hint: '刷怪 / 任务 / 死亡空间' },
  { tag: 'pvp', label: 'PVP', hint: '抓人 / 舰队战 / 堵门' },
]);

export function presetDoc(preset, skillIds, now = Date.now(), random = Math.random) {
  const doc = newDoc({ name: preset.title, shipId: preset.ship }, now, random);
  for (const [rack, entries] of Object.entries(preset.racks)) {
    doc.racks[rack] = entries.map(({ type, charge }) => ({ type_id: type, charge_type_id: charge, state: 'active' }));
  }
  doc.drones = preset.drones.map(({ type, quantity }) => ({ type_id: type, quantity }));
  doc.allSkillsV = true;
  doc.skills = Object.fromEntries(skillIds.map((id) => [String(id), 5]));
  return doc;
}

export function presetSummary(preset) {
  const { high, medium, low } = preset.racks;
  const drones = preset.drones.reduce((sum, d) => sum + d.quantity, 0);
  return { racks: ` 高 ${high.length} · 中 ${medium.length} · 低 ${low.length} `, drones: drones > 0 ? ` · 无人机 ${drones}` : '' };
}
