// The fit document turned into the engine's fit, and the engine's calculation reduced to the flat record the
// statistics column shows. Plain functions over plain records, so they are tested with a hand-made calculation.
import { UnsupportedFitError } from './unsupportedFitError.js';

// Attribute ids the view reads; negative ids are the engine's derived attributes.
export const FIT_ATTR = Object.freeze({
  highSlots: 14, mediumSlots: 13, lowSlots: 12, rigSlots: 1137, subsystemSlots: 1367, turretHardpoints: 102,
  mass: 4, capacity: 38, sigRadius: 552, warpSpeed: 600, shieldHp: 263, shieldRecharge: 479,
  armorHp: 265, hullHp: 9,
  shieldEm: 271, shieldExp: 272, shieldKin: 273, shieldTherm: 274,
  armorEm: 267, armorExp: 268, armorKin: 269, armorTherm: 270,
  hullEm: 113, hullExp: 111, hullKin: 109, hullTherm: 110,
  capCapacity: 482, capRecharge: 55, maxVelocity: 37, inertia: 70,
  lockRange: 76, scanResolution: 564, maxTargets: 192,
  cpuOutput: 48, cpuLoad: 49, powerOutput: 11, powerLoad: 15, calibration: 1132, calibrationLoad: 1152,
  droneBay: 283, droneBandwidth: 1271, optimalRange: 54, falloff: 158, rateOfFire: 51,
  alignTime: -1, capPeakRecharge: -2, capPeakLoad: -4, capPeakDelta: -5, capDepletesIn: -7,
  damageAlpha: -11, dpsNoReload: -12, droneDps: -14,
  droneBandwidthLoad: 1273, droneBayLoad: -24, maxTargetsTotal: -70, capStablePct: -72,
});

// Read by number only.
const SENSOR_STRENGTHS = [208, 209, 210, 211];
const RIG_SIZE = 1547;
const FIGHTER_TUBES = 2216;
const FIGHTER_HANGAR = 2055;
const LIGHT_FIGHTER_TUBES = 2217;
const HEAVY_FIGHTER_TUBES = 2219;
const FIGHTER_DPS = -58;

export const RACKS = ['high', 'medium', 'low', 'rig', 'subsystem'];

export const RESIST_IDS = Object.freeze({
  shield: [FIT_ATTR.shieldEm, FIT_ATTR.shieldExp, FIT_ATTR.shieldKin, FIT_ATTR.shieldTherm],
  armor: [FIT_ATTR.armorEm, FIT_ATTR.armorExp, FIT_ATTR.armorKin, FIT_ATTR.armorTherm],
  hull: [FIT_ATTR.hullEm, FIT_ATTR.hullExp, FIT_ATTR.hullKin, FIT_ATTR.hullTherm],
});

// The cloud-matrix choices, in the order the view offers them.
export const CLOUD_ATTRS = Object.freeze([
  { id: 263, label: '护盾容量' },
  { id: 265, label: '装甲值' },
  { id: 9, label: '结构值' },
  { id: 479, label: '护盾回充时间' },
  { id: 482, label: '电容容量' },
  { id: 37, label: '最大速度' },
  { id: 76, label: '锁定距离' },
  { id: 564, label: '扫描分辨率' },
  { id: 552, label: '信号半径' },
  { id: -12, label: '总输出' },
  { id: -14, label: '无人机输出' },
]);

export function cloudAttrLabel(id) {
  return CLOUD_ATTRS.find((c) => c.id === id)?.label ?? `属性 ${id}`;
}

const share = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

// Each share as entered when it is a finite number above 0, else 0.
export function sanitizeProfile(profile) {
  const p = profile ?? {};
  return { em: share(p.em), exp: share(p.exp), kin: share(p.kin), therm: share(p.therm) };
}

const profileTotal = (p) => p.em + p.exp + p.kin + p.therm;

// Skill levels as a plain object with decimal keys, whether they come as a Map or an object. A frozen plain
// object already is one and cannot change under the engine, so it is passed on without a copy.
function skillObject(skills) {
  if (skills && !(skills instanceof Map) && Object.getPrototypeOf(skills) === Object.prototype && Object.isFrozen(skills)) {
    return skills;
  }
  const out = {};
  if (!skills) return out;
  const entries = skills instanceof Map ? skills.entries() : Object.entries(skills);
  for (const [id, level] of entries) out[String(id)] = level;
  return out;
}

const list = (v) => (Array.isArray(v) ? v : []);
const present = (v) => v !== null && v !== undefined;

// The document entries in the order the engine's items take, each with what the engine item needs.
function walkDoc(doc) {
  const out = [];
  for (const rack of RACKS) {
    list(doc?.racks?.[rack]).forEach((module, index) => {
      if (present(module)) out.push({ kind: 'module', entry: module, slot: { type: rack, index } });
    });
  }
  list(doc?.implants).forEach((id, i) => {
    if (present(id)) out.push({ kind: 'module', entry: { type_id: id, charge_type_id: null }, slot: { type: 'implant', index: i + 1 } });
  });
  list(doc?.boosters).forEach((id, i) => {
    if (present(id)) out.push({ kind: 'module', entry: { type_id: id, charge_type_id: null }, slot: { type: 'booster', index: i + 1 } });
  });
  for (const drone of list(doc?.drones)) {
    if (present(drone) && drone.quantity > 0) out.push({ kind: 'drone', entry: drone, slot: { type: 'drone_bay' } });
  }
  list(doc?.fighters).forEach((fighter, index) => {
    if (present(fighter)) out.push({ kind: 'fighter', entry: fighter, slot: { type: 'fighter_tube', index } });
  });
  return out;
}

export function buildEngineFit(doc, skills) {
  const items = walkDoc(doc).map(({ kind, entry, slot }) => {
    if (kind === 'drone' || kind === 'fighter') {
      return { type_id: entry.type_id, slot, quantity: entry.quantity, state: 'active' };
    }
    if (slot.type === 'implant' || slot.type === 'booster') return { type_id: entry.type_id, slot, state: 'active' };
    const item = { type_id: entry.type_id, slot, state: entry.state };
    if (present(entry.charge_type_id)) item.charge = { type_id: entry.charge_type_id };
    return item;
  });
  const fit = { ship: { type_id: doc.shipId }, items, character: { skills: skillObject(skills) } };
  // The fit's own name goes into every text made from it (EFT's "[hull, name]" header); none leaves the hull's.
  const name = typeof doc.name === 'string' ? doc.name.trim() : '';
  if (name) fit.name = name;
  const p = sanitizeProfile(doc.profile);
  if (profileTotal(p) > 0) {
    fit.environment = { damage_profile: { em: p.em, explosive: p.exp, kinetic: p.kin, thermal: p.therm } };
  }
  return fit;
}

// The document entry behind the calculation item at `position`: { kind, entry, slot }, or null.
export function itemAtIndex(doc, position) {
  return walkDoc(doc)[position] ?? null;
}

// id → value of an engine attribute map (a Map of { value } records; a plain object is read the same).
export function attributeValues(attributes) {
  const out = new Map();
  if (!attributes) return out;
  const entries = attributes instanceof Map ? attributes.entries() : Object.entries(attributes);
  for (const [id, attr] of entries) out.set(Number(id), attributeValue(attr));
  return out;
}

const attributeValue = (attr) => (typeof attr === 'number' ? attr : attr?.value);

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The dawn server's cloud-matrix bonuses over the ship's attributes; entries on one attribute compound.
export function applyCloudBonuses(attrs, cloud, applies) {
  const out = new Map(attrs);
  if (!applies) return out;
  for (const bonus of list(cloud)) {
    const id = bonus?.attrId;
    if (typeof id !== 'number' || !Number.isFinite(id)) continue;
    const current = num(out.get(id));
    out.set(id, current * (1 + num(bonus.percent) / 100) + num(bonus.flat));
  }
  return out;
}

const clampPercent = (v) => Math.min(100, Math.max(0, v));

// Resonances to resist percents; a missing resonance is 1 (no resist).
export function resistPercents(attrs, ids) {
  const [em, exp, kin, therm] = ids.map((id) => {
    const r = attrs.get(id);
    return clampPercent((1 - (typeof r === 'number' ? r : 1)) * 100);
  });
  return { em, exp, kin, therm };
}

export function effectiveHp(hp, resists, profile) {
  const p = sanitizeProfile(profile);
  const total = profileTotal(p);
  if (total <= 0) return hp;
  const taken = (p.em * (1 - resists.em / 100) + p.exp * (1 - resists.exp / 100)
    + p.kin * (1 - resists.kin / 100) + p.therm * (1 - resists.therm / 100)) / total;
  return taken > 0 ? hp / taken : hp;
}

const nonNegativeRound = (v) => Math.max(0, Math.round(v));

// A weapon fires only when active or overloaded: the state the engine gave it, else the one the fit asks for.
// Its own damage figure is there in every state, so an offline or merely online gun would count without this.
const FIRING_STATES = new Set(['active', 'overload']);
function fires(item, at) {
  const state = typeof item?.state === 'string' ? item.state : at?.entry?.state;
  return FIRING_STATES.has(state ?? 'active');
}

export function deriveFitStats(doc, skills, { cloud = false, skillNames, calculate } = {}) {
  let calc;
  try {
    calc = calculate(buildEngineFit(doc, skills), { validate: true });
  } catch {
    throw new UnsupportedFitError();
  }
  if (!calc || !calc.ship) throw new UnsupportedFitError();

  const attrs = applyCloudBonuses(attributeValues(calc.ship.attributes), doc.cloud, cloud);
  const v = (id) => num(attrs.get(id));
  const profile = sanitizeProfile(doc.profile);

  const slots = {
    high: nonNegativeRound(v(FIT_ATTR.highSlots)),
    medium: nonNegativeRound(v(FIT_ATTR.mediumSlots)),
    low: nonNegativeRound(v(FIT_ATTR.lowSlots)),
    rig: nonNegativeRound(v(FIT_ATTR.rigSlots)),
    subsystem: nonNegativeRound(v(FIT_ATTR.subsystemSlots)),
  };

  const layer = (hp, ids) => {
    const resist = resistPercents(attrs, ids);
    return { hp, ehp: effectiveHp(hp, resist, profile), resist };
  };
  const shield = { ...layer(v(FIT_ATTR.shieldHp), RESIST_IDS.shield), recharge: v(FIT_ATTR.shieldRecharge) };
  const armor = layer(v(FIT_ATTR.armorHp), RESIST_IDS.armor);
  const hull = layer(v(FIT_ATTR.hullHp), RESIST_IDS.hull);

  const weapons = [];
  const droneRows = [];
  let turretDps = 0;
  // What the engine made of each rack module, by "rack:index": the state chips show the real state from it.
  const moduleStates = {};
  // The document entries in item order, walked once rather than once per item.
  const entries = walkDoc(doc);
  list(calc.items).forEach((item, k) => {
    const attributes = item?.attributes;
    // The few values this reads, straight from the engine's Map, without copying every attribute first.
    const own = attributes instanceof Map ? null : attributeValues(attributes);
    const iv = own ? (id) => num(own.get(id)) : (id) => num(attributeValue(attributes.get(id) ?? attributes.get(String(id))));
    const dps = iv(FIT_ATTR.dpsNoReload);
    const at = entries[k] ?? null;
    if (at?.kind === 'module' && RACKS.includes(at.slot.type)) {
      moduleStates[`${at.slot.type}:${at.slot.index}`] = { type_id: at.entry.type_id, state: item?.state ?? null, max_state: item?.max_state ?? null };
    }
    if (at && (at.kind === 'drone' || at.kind === 'fighter')) {
      if (dps > 0) {
        // The stack's own size: two stacks of one type each show their own count.
        const quantity = num(at.entry.quantity) || 1;
        droneRows.push({ typeId: at.entry.type_id, quantity, dpsEach: dps, dpsTotal: dps * quantity, fighter: at.kind === 'fighter' });
      }
      return;
    }
    if (dps > 0 && iv(FIT_ATTR.rateOfFire) > 0 && fires(item, at)) {
      turretDps += dps;
      weapons.push({
        index: k,
        typeId: at?.entry.type_id ?? 0,
        chargeTypeId: at?.entry.charge_type_id ?? null,
        dps,
        optimal: iv(FIT_ATTR.optimalRange),
        falloff: iv(FIT_ATTR.falloff),
      });
    }
  });

  const stats = {
    shield,
    armor,
    hull,
    ehp: shield.ehp + armor.ehp + hull.ehp,
    cap: {
      capacity: v(FIT_ATTR.capCapacity),
      recharge: v(FIT_ATTR.capRecharge) / 1000,
      peak: v(FIT_ATTR.capPeakRecharge),
      load: v(FIT_ATTR.capPeakLoad),
      delta: v(FIT_ATTR.capPeakDelta),
      stablePct: v(FIT_ATTR.capStablePct),
      // Seconds until empty, -1 when it holds; null when the engine did not simulate this hull.
      depletesIn: attrs.has(FIT_ATTR.capDepletesIn) ? v(FIT_ATTR.capDepletesIn) : null,
    },
    nav: {
      velocity: v(FIT_ATTR.maxVelocity),
      alignTime: v(FIT_ATTR.alignTime),
      mass: v(FIT_ATTR.mass),
      inertia: v(FIT_ATTR.inertia),
      sigRadius: v(FIT_ATTR.sigRadius),
      warpSpeed: v(FIT_ATTR.warpSpeed),
    },
    target: {
      lockRange: v(FIT_ATTR.lockRange),
      scanResolution: v(FIT_ATTR.scanResolution),
      maxTargets: v(FIT_ATTR.maxTargetsTotal) !== 0 ? v(FIT_ATTR.maxTargetsTotal) : v(FIT_ATTR.maxTargets),
      sensorStrength: Math.max(...SENSOR_STRENGTHS.map(v)),
    },
    fitting: {
      cpuUsed: v(FIT_ATTR.cpuLoad),
      cpuOut: v(FIT_ATTR.cpuOutput),
      powerUsed: v(FIT_ATTR.powerLoad),
      powerOut: v(FIT_ATTR.powerOutput),
      calUsed: v(FIT_ATTR.calibrationLoad),
      calOut: v(FIT_ATTR.calibration),
      rigSlots: slots.rig,
      rigSize: Math.round(v(RIG_SIZE)),
      bandwidthUsed: v(FIT_ATTR.droneBandwidthLoad),
      bandwidth: v(FIT_ATTR.droneBandwidth),
      bayUsed: v(FIT_ATTR.droneBayLoad),
      bay: v(FIT_ATTR.droneBay),
      cargo: v(FIT_ATTR.capacity),
      fighterTubes: Math.round(v(FIGHTER_TUBES)),
      fighterHangar: v(FIGHTER_HANGAR),
      fighterLight: Math.round(v(LIGHT_FIGHTER_TUBES)),
      fighterHeavy: Math.round(v(HEAVY_FIGHTER_TUBES)),
      turretHardpoints: Math.round(v(FIT_ATTR.turretHardpoints)),
    },
    offense: {
      dps: v(FIT_ATTR.dpsNoReload),
      turretDps,
      droneDps: v(FIT_ATTR.droneDps),
      fighterDps: v(FIGHTER_DPS),
      volley: v(FIT_ATTR.damageAlpha),
    },
    weapons,
    droneRows,
    slots,
  };

  const violations = list(calc.violations).map((violation, i) => ({
    key: `v-${i}`,
    text: formatViolation(violation, skillNames),
    severity: violation?.rule?.type === 'skill' ? 'warn' : 'error',
  }));
  return { stats, violations, moduleStates };
}

export const RESOURCE_LABELS = Object.freeze({
  cpu: '处理器',
  powergrid: '能量栅格',
  calibration: '校准值',
  drone_bay: '无人机舱',
  drone_bandwidth: '无人机带宽',
  launched_drones: '无人机数量',
  fighter_bay: '铁骑舰载机舱',
  fighter_tubes: '铁骑舰载机发射管',
  light_fighter_tubes: '轻型发射管',
  support_fighter_tubes: '支援发射管',
  heavy_fighter_tubes: '重型发射管',
  cargo_bay: '货舱',
  charge_capacity: '弹药容量',
});

export const SLOT_LABELS = Object.freeze({
  high: '高槽',
  medium: '中槽',
  low: '低槽',
  rig: '改装槽',
  subsystem: '子系统',
  service: '服务槽',
  turret: '炮台挂点',
  launcher: '发射器挂点',
});

const violationNumber = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 1 });
const n = (v) => violationNumber.format(v);
const label = (table, key) => (Object.hasOwn(table, key) ? table[key] : String(key));

function skillName(skillNames, id) {
  const name = skillNames instanceof Map ? (skillNames.get(id) ?? skillNames.get(String(id))) : skillNames?.[id];
  return name || `技能 ${id}`;
}

const FIXED_TEXTS = {
  slot_taken: '该槽位已被占用',
  subsystem_taken: '子系统位置冲突',
  rig_size: '改装件尺寸与舰船不符',
  ship_restricted: '该舰船无法装配此装备',
  capital_item: '旗舰级装备不能装在此舰船',
  structure_item: '建筑装备不能装在此舰船',
  ship_item: '不能把舰船装进舰船',
  charge_group: '弹药类型不匹配',
  charge_size: '弹药尺寸不匹配',
};

export function formatViolation(violation, skillNames) {
  const rule = violation?.rule ?? {};
  switch (rule.type) {
    case 'resource':
      return `${label(RESOURCE_LABELS, rule.resource)}不足：占用 ${n(rule.used)} / 可用 ${n(rule.available)}`;
    case 'slots':
      return `${label(SLOT_LABELS, rule.slot)}数量超限：${rule.used} / ${rule.available}`;
    case 'wrong_slot':
      return `装错槽位，应装在${label(SLOT_LABELS, rule.expected)}`;
    case 'wrong_slot_index':
      return `脑插/增效体位置不符（应在第 ${rule.expected} 格）`;
    case 'skill':
      return `技能不足：${skillName(skillNames, rule.type_id)} 需 ${rule.required} 级（当前 ${rule.level} 级）`;
    case 'max_group':
      return `同类装备超限：${rule.used} / ${rule.allowed}`;
    case 'max_type':
      return `同型装备超限：${rule.used} / ${rule.allowed}`;
    default:
      return Object.hasOwn(FIXED_TEXTS, rule.type) ? FIXED_TEXTS[rule.type] : '未知装配问题';
  }
}

const isRecord = (v) => v !== null && typeof v === 'object';

// `next`, with every part that holds the same values as in `previous` replaced by that earlier part, and
// `previous` itself when nothing changed: a view keyed on identity then redraws only what changed.
export function sharedWith(previous, next) {
  if (Object.is(previous, next)) return previous;
  if (!isRecord(previous) || !isRecord(next) || Array.isArray(previous) !== Array.isArray(next)) return next;
  if (Object.getPrototypeOf(previous) !== Object.getPrototypeOf(next)) return next;
  const proto = Object.getPrototypeOf(next);
  if (proto !== Object.prototype && proto !== Array.prototype) return next;
  const keys = Object.keys(next);
  let same = keys.length === Object.keys(previous).length;
  const out = Array.isArray(next) ? new Array(next.length) : {};
  for (const key of keys) {
    out[key] = Object.hasOwn(previous, key) ? sharedWith(previous[key], next[key]) : next[key];
    if (!Object.is(out[key], previous[key]) || !Object.hasOwn(previous, key)) same = false;
  }
  return same ? previous : out;
}
