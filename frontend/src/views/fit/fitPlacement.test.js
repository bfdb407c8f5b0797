import { describe, expect, it } from 'vitest';
import { newDoc } from './fitDoc.js';
import {
  browserContext, nextState, placeModule, resizeRacks, squadronSize, stepDrone, withDrone, withFighter,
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
