// Test rows: the rigs of the static data as the back end answers them at each band. Each figure is the rig's
// own bonus attribute times its own factor for the band: engineering rigs 1.0 / 1.9 / 2.1, reactor rigs (no
// high-security factor: the attribute's default 1.0) 1.0 / 1.0 / 1.1.
import { setRigTable } from './rigs.js';

const RIGS = [
  // type id, activity, material %, time %, factors high / low / null
  [43920, 'manufacturing', 2, 0, [1, 1.9, 2.1]],
  [43921, 'manufacturing', 2.4, 0, [1, 1.9, 2.1]],
  [37160, 'manufacturing', 0, 20, [1, 1.9, 2.1]],
  [37161, 'manufacturing', 0, 24, [1, 1.9, 2.1]],
  [46486, 'reaction', 2, 0, [1, 1, 1.1]],
  [46487, 'reaction', 2.4, 0, [1, 1, 1.1]],
  [46484, 'reaction', 0, 20, [1, 1, 1.1]],
  [46485, 'reaction', 0, 24, [1, 1, 1.1]],
];
const BAND_INDEX = { high: 0, '': 0, low: 1, null: 2 };

export function rigRowsAt(band) {
  return RIGS.map(([type_id, activity, me, te, factors]) => {
    const factor = factors[BAND_INDEX[band]];
    return { type_id, activity, factor, material_pct: me * factor, time_pct: te * factor, cost_pct: 0 };
  });
}

export function loadAllRigTables() {
  for (const band of Object.keys(BAND_INDEX)) setRigTable(band, rigRowsAt(band));
}
