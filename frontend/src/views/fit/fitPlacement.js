// Where a picked type goes, what the item browser is asked for, and how racks follow the hull's slot counts.
// Each function returns new values; the view writes them into its document.
import { RACKS, RACK_LABELS } from './fitDoc.js';

export const RACK_CUT_TOAST = '换船后多余的装备已移除';
export const DEFAULT_SQUADRON = 9;
export const DRONE_MIN = 1;
export const DRONE_MAX = 50;
export const SQUADRON_ATTR = 2215;

// Racks padded or cut to the hull's counts; `cut` tells whether a module was taken off on the way.
export function resizeRacks(racks, slots) {
  let cut = false;
  const out = {};
  for (const rack of RACKS) {
    const current = Array.isArray(racks?.[rack]) ? racks[rack] : [];
    const count = Math.max(0, slots?.[rack] ?? 0);
    if (current.length > count) {
      if (current.slice(count).some((slot) => slot)) cut = true;
      out[rack] = current.slice(0, count);
    } else {
      out[rack] = current.concat(Array(count - current.length).fill(null));
    }
  }
  return { racks: out, cut };
}

// Where a module record goes: { rack, index } and nothing else, or { error } with the text to show.
export function placeModule(racks, record, selection) {
  const selectedRack = selection?.kind === 'slot' ? selection.rack : null;
  const rack = record?.slot || selectedRack || 'high';
  if (!RACKS.includes(rack)) return { error: '该物品不能装配到槽位' };
  const slots = racks?.[rack] ?? [];
  const selectedHere = selectedRack === rack && selection.index >= 0 && selection.index < slots.length;
  if (selectedHere && !slots[selection.index]) return { rack, index: selection.index };
  const empty = slots.findIndex((slot) => !slot);
  if (empty >= 0) return { rack, index: empty };
  if (selectedHere) return { rack, index: selection.index };
  return { error: `${RACK_LABELS[rack]}已满` };
}

// A squadron's size from attribute 2215 as the back end answers it; anything unusable gives nine.
export function squadronSize(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.round(value) : DEFAULT_SQUADRON;
}

export function withFighter(fighters, tube, typeId, quantity) {
  const out = Array.isArray(fighters) ? fighters.slice() : [];
  while (out.length < tube) out.push(null);
  out[tube] = { type_id: typeId, quantity };
  return out;
}

export function withDrone(drones, typeId) {
  const out = (drones ?? []).map((d) => ({ ...d }));
  const entry = out.find((d) => d?.type_id === typeId);
  if (entry) entry.quantity += 1;
  else out.push({ type_id: typeId, quantity: 1 });
  return out;
}

export function stepDrone(quantity, step) {
  return Math.min(DRONE_MAX, Math.max(DRONE_MIN, quantity + step));
}

export const STATE_LABELS = Object.freeze({ active: '启用', overload: '超载', online: '在线', offline: '离线' });
const STATE_CYCLE = ['active', 'overload', 'online', 'offline'];
const STATE_RANK = Object.freeze({ offline: 0, online: 1, active: 2, overload: 3 });

export function nextState(state, choices) {
  const cycle = Array.isArray(choices) && choices.length ? choices : STATE_CYCLE;
  const at = cycle.indexOf(state);
  return cycle[(at + 1) % cycle.length];
}

// The states a module can really be in, in the chip's cycle order, from what the engine knows of its type:
// `maxState`, the highest state its calculation output allows (a rig stops at online, a module that cannot
// overload at active), and `activatable`, whether the type can be activated at all (false for a passive module;
// the output alone cannot tell, as every module's online effect counts as an active one in the static data).
// Online and offline are always open; a subsystem is always online. Before the engine has told: all four.
export function stateChoices(rack, { maxState, activatable } = {}) {
  if (rack === 'subsystem') return ['online'];
  let top = maxState in STATE_RANK ? STATE_RANK[maxState] : STATE_RANK.overload;
  if (activatable === false) top = Math.min(top, STATE_RANK.online);
  top = Math.max(top, STATE_RANK.online);
  return STATE_CYCLE.filter((state) => STATE_RANK[state] <= top);
}

// A module's state chip. `state` is the state it really runs in: the document's, lowered as the engine lowers
// it. `next` is the document state a click sets; a passive module's running state is kept as "active" in the
// document, which the engine lowers to online, so that its default and the cycle back to it stay the same.
// The row is dimmed when the module is switched below running (active, or online for a passive module).
export function stateChip(rack, module, known = {}) {
  const choices = stateChoices(rack, known);
  const wanted = module?.state in STATE_RANK ? module.state : 'active';
  const reachable = choices.filter((state) => STATE_RANK[state] <= STATE_RANK[wanted]);
  const state = reachable.length ? reachable.reduce((a, b) => (STATE_RANK[b] > STATE_RANK[a] ? b : a)) : choices[0];
  const running = choices.includes('active') ? 'active' : 'online';
  const following = nextState(state, choices);
  const label = STATE_LABELS[state];
  const fixed = choices.length < 2;
  return {
    state,
    label,
    choices,
    fixed,
    next: following === running ? 'active' : following,
    dim: STATE_RANK[state] < STATE_RANK[running],
    title: fixed ? `状态：${label}` : `状态：${label}（点击切换 ${choices.map((s) => STATE_LABELS[s]).join('/')}）`,
  };
}

// Mode, rack, title and current type the item browser shows for the selection.
export function browserContext(selection, doc) {
  const none = { mode: 'module', rack: null, title: '装备库', current: null };
  if (!selection) return none;
  switch (selection.kind) {
    case 'charge':
      return { mode: 'charge', rack: null, title: '选择弹药', current: doc.racks?.[selection.rack]?.[selection.index]?.charge_type_id ?? null };
    case 'drone':
      return { mode: 'drone', rack: null, title: '无人机', current: null };
    case 'fighter':
      return { mode: 'fighter', rack: null, title: `舰载机 · 发射管 ${selection.index + 1}`, current: doc.fighters?.[selection.index]?.type_id ?? null };
    case 'implant':
      return { mode: 'implant', rack: null, title: `脑插 ${selection.index + 1}`, current: doc.implants?.[selection.index] ?? null };
    case 'booster':
      return { mode: 'booster', rack: null, title: `增效体 ${selection.index + 1}`, current: doc.boosters?.[selection.index] ?? null };
    case 'slot': {
      const current = doc.racks?.[selection.rack]?.[selection.index]?.type_id ?? null;
      if (selection.rack === 'subsystem') return { mode: 'subsystem', rack: null, title: '子系统', current };
      return { mode: 'module', rack: selection.rack, title: `${RACK_LABELS[selection.rack]}装备`, current };
    }
    default:
      return none;
  }
}
