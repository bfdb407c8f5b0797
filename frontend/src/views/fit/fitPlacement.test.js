import { describe, expect, it } from 'vitest';
import { newDoc } from './fitDoc.js';
import {
  browserContext, nextState, placeModule, resizeRacks, squadronSize, stateChip, stateChoices, stepDrone, withDrone, withFighter,
} from './fitPlacement.js';

const mod = (type_id) => ({ type_id, charge_type_id: null, state: 'active' });
const racksOf = (high) => ({ high, medium: [null], low: [], rig: [], subsystem: [] });

describe('resizeRacks', () => {
  it('pads short racks and cuts long ones, telling whether a module went', () => {
    const slots = { high: 5, medium: 1, low: 2, rig: 0, subsystem: 0 };
    const seven = racksOf([mod(1), mod(2), mod(3), mod(4), mod(5), mod(6), mod(7)]);
    const { racks, cut } = resizeRacks(seven, slots);
    expect(cut).toBe(true);
    expect(racks.high.map((m) => m.type_id)).toEqual([1, 2, 3, 4, 5]);
    expect(racks.low).toEqual([null, null]);
    // Cut again, nothing more goes: the toast is shown once.
    expect(resizeRacks(racks, slots).cut).toBe(false);
    // Only empty slots past the count: no toast either.
    expect(resizeRacks(racksOf([mod(1), null, null, null, null, null, null]), slots).cut).toBe(false);
  });
});

describe('placeModule', () => {
  const full = racksOf([mod(1), mod(2), mod(3), mod(4), mod(5)]);
  const high = { slot: 'high' };
  const cases = [
    ['replaces selected high slot 3 of a full rack', full, high, { kind: 'slot', rack: 'high', index: 3 }, { rack: 'high', index: 3 }],
    ['full rack without selection', full, high, null, { error: '高槽已满' }],
    ['full rack, a medium slot selected', full, high, { kind: 'slot', rack: 'medium', index: 0 }, { error: '高槽已满' }],
    ['selected empty slot first', racksOf([null, mod(2), null]), high, { kind: 'slot', rack: 'high', index: 2 }, { rack: 'high', index: 2 }],
    ['first empty when the selected one is taken', racksOf([mod(1), null, null]), high, { kind: 'slot', rack: 'high', index: 0 }, { rack: 'high', index: 1 }],
    ['no slot on the record: the selected rack', racksOf([]), { slot: null }, { kind: 'slot', rack: 'medium', index: 0 }, { rack: 'medium', index: 0 }],
    ['no slot and no selection: high', racksOf([null]), { slot: null }, null, { rack: 'high', index: 0 }],
    ['a rack the page does not know', racksOf([null]), { slot: 'service' }, null, { error: '该物品不能装配到槽位' }],
    ['a hull without the rack', racksOf([]), { slot: 'low' }, null, { error: '低槽已满' }],
  ];
  it.each(cases)('%s', (_label, racks, record, selection, expected) => {
    expect(placeModule(racks, record, selection)).toEqual(expected);
  });
});

describe('fighters and drones', () => {
  it('sizes squadrons from attribute 2215, else nine', () => {
    for (const [value, size] of [[12.4, 12], [12.5, 13], [null, 9], [0, 9], [-3, 9], [Number.NaN, 9], ['12', 9]]) {
      expect(squadronSize(value), String(value)).toBe(size);
    }
  });

  it('puts a squadron into its tube, padding earlier tubes', () => {
    expect(withFighter([], 2, 40362, 9)).toEqual([null, null, { type_id: 40362, quantity: 9 }]);
    expect(withFighter([{ type_id: 1, quantity: 3 }], 0, 2, 12)).toEqual([{ type_id: 2, quantity: 12 }]);
  });

  it('adds one drone to an existing stack and keeps stacks within 1 … 50', () => {
    const once = withDrone([], 2486);
    expect(withDrone(once, 2486)).toEqual([{ type_id: 2486, quantity: 2 }]);
    expect(once).toEqual([{ type_id: 2486, quantity: 1 }]);
    expect([stepDrone(1, -1), stepDrone(50, 1), stepDrone(7, 1)]).toEqual([1, 50, 8]);
  });

  it('cycles module states', () => {
    expect(['active', 'overload', 'online', 'offline'].map(nextState)).toEqual(['overload', 'online', 'offline', 'active']);
  });
});

describe('stateChoices', () => {
  const cases = [
    ['an overloadable weapon', 'high', { maxState: 'overload', activatable: true }, ['active', 'overload', 'online', 'offline']],
    ['a module that cannot overload', 'medium', { maxState: 'active', activatable: true }, ['active', 'online', 'offline']],
    // The engine's highest state says active for every module with an online effect; the type's effects decide.
    ['a passive module', 'low', { maxState: 'active', activatable: false }, ['online', 'offline']],
    ['a rig, lowered to online by the engine', 'rig', { maxState: 'online' }, ['online', 'offline']],
    ['a subsystem', 'subsystem', { maxState: 'online', activatable: false }, ['online']],
    ['a module the engine has not seen yet', 'high', {}, ['active', 'overload', 'online', 'offline']],
    ['a module whose output allows nothing', 'low', { maxState: 'offline', activatable: false }, ['online', 'offline']],
  ];
  for (const [name, rack, known, choices] of cases) {
    it(`offers ${name} ${choices.join('/')}`, () => expect(stateChoices(rack, known)).toEqual(choices));
  }
});

describe('stateChip', () => {
  const passive = { maxState: 'active', activatable: false };
  const module = (state) => ({ type_id: 2048, charge_type_id: null, state });

  it('shows a passive module at its default as online, undimmed, with no active choice', () => {
    const chip = stateChip('low', module('active'), passive);
    expect(chip).toMatchObject({ state: 'online', label: '在线', fixed: false, dim: false, next: 'offline' });
    expect(chip.title).toBe('状态：在线（点击切换 在线/离线）');
    expect(chip.title).not.toContain('启用');
  });

  it('cycles a passive module between offline and its running state', () => {
    const off = stateChip('low', module('offline'), passive);
    expect(off).toMatchObject({ state: 'offline', label: '离线', dim: true });
    // Back to running: kept as "active" in the document, which the engine lowers to online.
    expect(off.next).toBe('active');
    expect(stateChip('low', module('online'), passive)).toMatchObject({ state: 'online', dim: false, next: 'offline' });
  });

  it('shows a rig online whatever the document says', () => {
    for (const state of ['active', 'overload', 'online']) {
      expect(stateChip('rig', module(state), { maxState: 'online' }).label).toBe('在线');
    }
  });

  it('fixes a subsystem online, with no toggle', () => {
    expect(stateChip('subsystem', module('offline'), { maxState: 'online' })).toMatchObject({ state: 'online', fixed: true, title: '状态：在线' });
  });

  it('keeps the full cycle and the spelled-out tooltip for an overloadable module', () => {
    const chip = stateChip('high', module('active'), { maxState: 'overload', activatable: true });
    expect(chip).toMatchObject({ label: '启用', next: 'overload', dim: false, title: '状态：启用（点击切换 启用/超载/在线/离线）' });
    expect(stateChip('high', module('online'), { maxState: 'overload', activatable: true })).toMatchObject({ label: '在线', dim: true });
  });

  it('lowers an overload the module cannot run to active', () => {
    expect(stateChip('medium', module('overload'), { maxState: 'active', activatable: true })).toMatchObject({ state: 'active', next: 'online' });
  });
});

describe('browserContext', () => {
  const doc = newDoc();
  doc.racks.high = [{ type_id: 486, charge_type_id: 185, state: 'active' }];
  doc.racks.subsystem = [{ type_id: 45586, charge_type_id: null, state: 'active' }];
  doc.fighters = [null, { type_id: 40362, quantity: 9 }];
  doc.implants[2] = 1001;
  it.each([
    [null, { mode: 'module', rack: null, title: '装备库', current: null }],
    [{ kind: 'slot', rack: 'high', index: 0 }, { mode: 'module', rack: 'high', title: '高槽装备', current: 486 }],
    [{ kind: 'slot', rack: 'rig', index: 1 }, { mode: 'module', rack: 'rig', title: '改装件装备', current: null }],
    [{ kind: 'slot', rack: 'subsystem', index: 0 }, { mode: 'subsystem', rack: null, title: '子系统', current: 45586 }],
    [{ kind: 'charge', rack: 'high', index: 0 }, { mode: 'charge', rack: null, title: '选择弹药', current: 185 }],
    [{ kind: 'drone' }, { mode: 'drone', rack: null, title: '无人机', current: null }],
    [{ kind: 'fighter', index: 1 }, { mode: 'fighter', rack: null, title: '舰载机 · 发射管 2', current: 40362 }],
    [{ kind: 'implant', index: 2 }, { mode: 'implant', rack: null, title: '脑插 3', current: 1001 }],
    [{ kind: 'booster', index: 0 }, { mode: 'booster', rack: null, title: '增效体 1', current: null }],
  ])('%j', (selection, expected) => {
    expect(browserContext(selection, doc)).toEqual(expected);
  });
});
