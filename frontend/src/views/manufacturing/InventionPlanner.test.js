import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, nextTick } from 'vue';

// The plan itself never answers here: only the request the view sends is under test.
const invoke = vi.fn((cmd) => (cmd === 'plan_invention' ? new Promise(() => {}) : Promise.resolve([])));
vi.mock('../../bridge.js', () => ({ invoke: (...a) => invoke(...a), listen: () => () => {} }));

import InventionPlanner from './InventionPlanner.vue';

let app;
let el;
afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('invention planner defaults', () => {
  it('plans an invented copy at ME 2 / TE 4 without a decryptor when it opens', async () => {
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    for (let i = 0; i < 3; i += 1) await nextTick();
    const call = invoke.mock.calls.find(([cmd]) => cmd === 'plan_invention');
    expect(call[1].req).toMatchObject({ product_type_id: 12005, target_runs: 10, me: 2, te: 4, decryptor_multiplier: 1 });
    expect(call[1].jobId).toBeTruthy();
    const inputs = [...el.querySelectorAll('label')].filter((l) => /蓝图 [MT]E/.test(l.textContent)).map((l) => l.querySelector('input').value);
    expect(inputs).toEqual(['2', '4']);
  });
});
