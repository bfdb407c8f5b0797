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

// A plan as the back end answers it for a T2 cruiser of 32 h, built with Industry V and Advanced Industry V.
const PLAN = {
  product_type_id: 12005, product_name: 'Ishtar', product_name_cn: '伊什塔级', target_runs: 10,
  t1_blueprint_name: 'Vexor Blueprint', t1_blueprint_name_cn: null, t2_blueprint_name: 'Ishtar Blueprint', t2_blueprint_name_cn: null,
  base_success_rate: 0.26, effective_success_rate: 0.299, skill_success_bonus: 0.15, facility_invention_bonus: 0,
  invention_materials: [], cost_per_attempt: 0, bpc_runs: 1, bpcs_needed: 10, expected_attempts: 33.4, total_invention_cost: 0, cost_per_bpc: 0,
  manufacturing_materials: [], material_cost_per_run: 0, total_material_cost: 0,
  time_per_run_seconds: 78336, total_time_seconds: 783360, material_saving: 0, time_saving: 0.32,
  lifecycle: { runs_per_copy: 1, copies_needed: 10, total_runs_available: 10, leftover_runs: 0, note: '需发明 10 张副本（每张 1 流程）' },
  total_cost: 0, cost_per_unit: 0, product_unit_price: 0, total_revenue: 0, gross_profit: 0, warnings: [],
};

describe('invention planner figures', () => {
  it.each([
    ['both skills at V', { time_saving: 0.32, time_per_run_seconds: 78336 }, '32%', '21时45分'],
    ['a facility on top', { time_saving: 0.354, time_per_run_seconds: 2 * 3600 + 90 }, '35.4%', '2时1分'],
    ['no skills, no facility', { time_saving: 0, time_per_run_seconds: 115200 }, '0%', '1天8时'],
    // A run is a job of its own: 1,527.6 s takes 1,528 s, seconds and all.
    ['a run under an hour', { time_saving: 0.32, time_per_run_seconds: 1527.6 }, '32%', '25分28秒'],
  ])('shows the time saving as a share and the time per run: %s', async (_name, figures, saving, perRun) => {
    invoke.mockImplementation((cmd) => (cmd === 'plan_invention' ? Promise.resolve({ ...PLAN, ...figures }) : Promise.resolve([])));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-time-saving"]')).not.toBeNull());
    expect(el.querySelector('[data-test="inv-time-saving"]').textContent).toBe(saving);
    expect(el.querySelector('[data-test="inv-run-time"]').textContent).toBe(perRun);
    // Skills save time only: there is no material saving to show.
    expect(el.textContent).not.toContain('材料节省');
  });
});

describe('invention planner search', () => {
  it('closes the result list on Escape', async () => {
    invoke.mockImplementation((cmd) => {
      if (cmd === 'sde_search_types') return Promise.resolve([{ type_id: 380, name: 'Small Shield Extender II', name_cn: '小型护盾扩展装置 II' }]);
      return cmd === 'plan_invention' ? new Promise(() => {}) : Promise.resolve([]);
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    const box = el.querySelector('[data-test="inv-search"]');
    box.value = '护盾';
    box.dispatchEvent(new Event('input'));
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-hits"]')).not.toBeNull(), { timeout: 3000 });
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).toBeNull();
  });
});

describe('invention planner materials', () => {
  it('says beside a run\'s quantity what the plan takes, copy by copy', async () => {
    // 25 runs from copies of 10 at ME 2: 30 + 30 + 15 Hydrogen Batteries.
    const line = { type_id: 3685, name: 'Hydrogen Batteries', name_cn: '氢电池', quantity: 3, unit_price: 10, cost: 30, adjusted: false, total_quantity: 75, total_cost: 750 };
    invoke.mockImplementation((cmd) => (cmd === 'plan_invention' ? Promise.resolve({ ...PLAN, target_runs: 25, manufacturing_materials: [line] }) : Promise.resolve([])));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-quantity"]')).not.toBeNull());
    const cell = el.querySelector('[data-test="inv-quantity"]');
    expect(cell.textContent).toBe('3');
    expect(cell.title).toBe('本计划共 75（每张副本一个任务，各自取整）');
  });
});

describe('invention planner decryptors', () => {
  const DECRYPTORS = [
    { type_id: 34202, name: 'Attainment Decryptor', name_cn: '获取装置解码器', probability_multiplier: 1.8, me_modifier: -1, te_modifier: 4, run_modifier: 4 },
    { type_id: 34205, name: 'Process Decryptor', name_cn: '处理装置解码器', probability_multiplier: 1.1, me_modifier: 3, te_modifier: 6, run_modifier: 0 },
  ];
  async function mountWithDecryptors() {
    invoke.mockReset();
    invoke.mockImplementation((cmd) => {
      if (cmd === 'list_decryptors') return Promise.resolve(DECRYPTORS);
      return cmd === 'plan_invention' ? Promise.resolve(PLAN) : Promise.resolve([]);
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="inv-decryptor"] option')).toHaveLength(3));
    return el.querySelector('[data-test="inv-decryptor"]');
  }
  const efficiency = () => [...el.querySelectorAll('label')].filter((l) => /蓝图 [MT]E/.test(l.textContent)).map((l) => l.querySelector('input'));
  const pick = async (select, id) => {
    select.value = String(id);
    select.dispatchEvent(new Event('change'));
    await nextTick();
    await nextTick();
  };

  it('offers none and each decryptor with its four figures; the copy\'s ME and TE follow the choice', async () => {
    const select = await mountWithDecryptors();
    expect([...select.options].map((o) => o.textContent)).toEqual([
      '无解密器', '获取装置解码器（×1.8 · ME −1 · TE +4 · 流程 +4）', '处理装置解码器（×1.1 · ME +3 · TE +6 · 流程 ±0）',
    ]);
    await pick(select, 34202);
    expect(efficiency().map((i) => i.value)).toEqual(['1', '8']);
    await pick(select, 34205);
    expect(efficiency().map((i) => i.value)).toEqual(['5', '10']);
    await pick(select, 0);
    expect(efficiency().map((i) => i.value)).toEqual(['2', '4']);
    const reqs = () => invoke.mock.calls.filter(([cmd]) => cmd === 'plan_invention').map(([, a]) => a.req);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-run"]').disabled).toBe(false));
    el.querySelector('[data-test="inv-run"]').click();
    expect(reqs().at(-1).decryptor_type_id).toBeUndefined();
    await pick(select, 34202);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-run"]').disabled).toBe(false));
    el.querySelector('[data-test="inv-run"]').click();
    expect(reqs().at(-1)).toMatchObject({ decryptor_type_id: 34202, me: 1, te: 8 });
  });

  it('keeps an ME the user typed when the decryptor changes', async () => {
    const select = await mountWithDecryptors();
    const [me] = efficiency();
    me.value = '7';
    me.dispatchEvent(new Event('input'));
    await pick(select, 34202);
    expect(efficiency().map((i) => i.value)).toEqual(['7', '8']);
  });
});
