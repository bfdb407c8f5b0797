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
  // The planner mounted with one search hit; the plan never answers, so only the search moves.
  const mountSearching = () => {
    invoke.mockImplementation((cmd) => {
      if (cmd === 'sde_search_types') return Promise.resolve([{ type_id: 380, name: 'Small Shield Extender II', name_cn: '小型护盾扩展装置 II' }]);
      return cmd === 'plan_invention' ? new Promise(() => {}) : Promise.resolve([]);
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    return el.querySelector('[data-test="inv-search"]');
  };
  const openHits = async (box, text) => {
    box.value = text;
    box.dispatchEvent(new Event('input'));
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-hits"]')).not.toBeNull(), { timeout: 3000 });
  };

  it('closes the result list on Escape', async () => {
    const box = mountSearching();
    await openHits(box, '护盾');
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).toBeNull();
  });

  it('gives the focus back to the search box on Escape from a result, and closes on a press elsewhere', async () => {
    const box = mountSearching();
    const open = (text) => openHits(box, text);
    await open('护盾');
    const hit = el.querySelector('[data-test="inv-hits"] button');
    hit.focus();
    hit.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).toBeNull();
    expect(document.activeElement).toBe(box);
    // A press inside the list keeps it open; one on the page closes it.
    await open('护盾扩');
    const press = (target) => {
      target.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      target.dispatchEvent(new Event('pointerup', { bubbles: true }));
    };
    press(el.querySelector('[data-test="inv-hits"]'));
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).not.toBeNull();
    press(document.body);
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).toBeNull();
  });

  it('is entered from the search box by ArrowDown, walked by the arrows, and a pick leaves the focus in the box', async () => {
    const box = mountSearching();
    invoke.mockImplementation((cmd) => {
      if (cmd === 'sde_search_types') {
        return Promise.resolve([
          { type_id: 380, name: 'Small Shield Extender II', name_cn: '小型护盾扩展装置 II' },
          { type_id: 381, name: 'Medium Shield Extender II', name_cn: '中型护盾扩展装置 II' },
        ]);
      }
      return cmd === 'plan_invention' ? new Promise(() => {}) : Promise.resolve([]);
    });
    await openHits(box, '护盾');
    const key = (target, name) => {
      const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event;
    };
    box.focus();
    expect(key(box, 'ArrowDown').defaultPrevented).toBe(true);
    const [first, second] = el.querySelectorAll('[data-test="inv-hits"] button');
    expect(document.activeElement).toBe(first);
    key(first, 'ArrowDown');
    expect(document.activeElement).toBe(second);
    key(second, 'ArrowDown');
    expect(document.activeElement).toBe(second);
    key(second, 'ArrowUp');
    key(first, 'ArrowUp');
    expect(document.activeElement).toBe(box);
    key(box, 'ArrowDown');
    key(first, 'ArrowDown');
    second.click();
    await nextTick();
    expect(el.querySelector('[data-test="inv-hits"]')).toBeNull();
    expect(document.activeElement).toBe(box);
    expect(el.querySelector('[data-test="inv-current"]').textContent).toContain('（381）');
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

describe('invention planner with prices the market did not give', () => {
  const core = (price) => ({ type_id: 20415, name: 'Datacore', name_cn: '数据核心', quantity: 2, unit_price: price, cost: price == null ? null : 2 * price, adjusted: false, total_quantity: 0, total_cost: null });
  const priced = {
    invention_materials: [core(100)], cost_per_attempt: 200, total_invention_cost: 6680, cost_per_bpc: 668,
    total_material_cost: 50000, total_cost: 56680, cost_per_unit: 5668, product_unit_price: 9000, total_revenue: 90000, gross_profit: 33320,
    unpriced_invention_materials: 0, unpriced_manufacturing_materials: 0, market_note: null,
  };
  const note = '游戏 API 市场接口（http://127.0.0.1:9/latest）返回 HTTP 503：已停止取价，1 种物品未取到新价格，请稍后再试';
  it.each([
    ['everything priced', {}, { invention: '6,680', material: '5.00 万', unit: '5,668', profit: '+3.33 万', why: null, unpriced: 0, note: null }],
    ['the product unpriced', { product_unit_price: null, total_revenue: null, gross_profit: null },
      { invention: '6,680', material: '5.00 万', unit: '5,668', profit: '—', why: '成品无价格，毛利未知', unpriced: 0, note: null }],
    ['every datacore unpriced', { invention_materials: [core(null)], cost_per_attempt: null, total_invention_cost: null, cost_per_bpc: null, total_cost: 50000, cost_per_unit: 5000, gross_profit: null, unpriced_invention_materials: 1 },
      { invention: '无价格', material: '5.00 万', unit: '5,000', profit: '—', why: '1 项材料无价格，毛利未知', unpriced: 1, note: null }],
    ['a manufacturing material unpriced', { gross_profit: null, unpriced_manufacturing_materials: 1 },
      { invention: '6,680', material: '5.00 万', unit: '5,668', profit: '—', why: '1 项材料无价格，毛利未知', unpriced: 0, note: null }],
    ['nothing priced, market down', { invention_materials: [core(null)], cost_per_attempt: null, total_invention_cost: null, cost_per_bpc: null, total_material_cost: null, total_cost: null, cost_per_unit: null, product_unit_price: null, total_revenue: null, gross_profit: null, unpriced_invention_materials: 1, unpriced_manufacturing_materials: 3, market_note: note },
      { invention: '无价格', material: '无价格', unit: '—', profit: '—', why: '成品无价格，毛利未知', unpriced: 1, note }],
  ])('reads unknown in, unknown out: %s', async (_name, over, want) => {
    invoke.mockImplementation((cmd) => (cmd === 'plan_invention' ? Promise.resolve({ ...PLAN, ...priced, ...over }) : Promise.resolve([])));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-profit"]')).not.toBeNull());
    const read = (t) => el.querySelector(`[data-test="${t}"]`)?.textContent ?? null;
    expect(read('inv-invention-cost')).toBe(want.invention);
    expect(read('inv-material-cost')).toBe(want.material);
    expect(read('inv-unit-cost')).toBe(want.unit);
    expect(read('inv-profit')).toBe(want.profit);
    expect(read('inv-profit-why')).toBe(want.why);
    expect(el.querySelectorAll('[data-test="inv-unpriced"]').length).toBe(want.unpriced);
    expect(read('inv-market-note')).toBe(want.note && `⚠ 规划已生成，但市场价格未取全 · ${want.note}`);
    if (want.invention === '无价格') expect(read('inv-attempt-cost')).toBe('无价格');
    // An unknown never reads as a zero cost or a loss.
    expect(el.querySelector('[data-test="inv-cards"]').textContent).not.toMatch(/(^|[^\d,.])0(\.00)?( |$)|-\d/);
  });
});

describe('invention planner fields', () => {
  // Typed into a field and left: what the field shows, what the note says, and what the plan is asked for.
  it.each([
    ['目标流程', '1e20', '1000000', '超过上限', { target_runs: 1_000_000 }],
    ['目标流程', '-1', '1', '低于下限', { target_runs: 1 }],
    ['目标流程', '0', '1', '低于下限', { target_runs: 1 }],
    ['蓝图 ME', '-1', '0', '低于下限', { me: 0 }],
    ['蓝图 ME', '1e20', '10', '超过上限', { me: 10 }],
    ['蓝图 TE', '', '4', '未填写', { te: 4 }],
  ])('%s ← %j: the field shows %s and the plan takes it', async (label, typed, shown, note, sent) => {
    invoke.mockClear();
    invoke.mockImplementation((cmd) => (cmd === 'plan_invention' ? Promise.resolve(PLAN) : Promise.resolve([])));
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-run"]').getAttribute('aria-busy')).toBe(null));
    const field = [...el.querySelectorAll('label')].find((l) => l.textContent.startsWith(label));
    const input = field.querySelector('input');
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
    await nextTick();
    expect(input.value).toBe(shown);
    expect(field.querySelector('[data-test="num-note"]').textContent).toContain(note);
    el.querySelector('[data-test="inv-run"]').click();
    await nextTick();
    expect(input.value).toBe(shown);
    const calls = invoke.mock.calls.filter(([cmd]) => cmd === 'plan_invention');
    expect(calls.at(-1)[1].req).toMatchObject(sent);
  });
});

describe('invention planner results out of date', () => {
  it('marks the cards out of date once a field above changes, until the plan is asked again', async () => {
    // Each plan answers the runs and ME it was asked for, as the back end does.
    invoke.mockClear();
    invoke.mockImplementation((cmd, args) => {
      if (cmd !== 'plan_invention') return Promise.resolve([]);
      const { target_runs: runs, me } = args.req;
      return Promise.resolve({ ...PLAN, target_runs: runs, bpcs_needed: runs, bpc_me: me, bpc_te: 4 });
    });
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp(InventionPlanner);
    app.mount(el);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-bpcs"]')?.textContent).toBe('10'));
    const results = () => el.querySelector('[data-test="inv-results"]');
    const note = () => el.querySelector('[data-test="inv-stale"]')?.textContent ?? null;
    expect(note()).toBeNull();
    expect(results().classList.contains('stale')).toBe(false);

    const fill = async (label, typed) => {
      const input = [...el.querySelectorAll('label')].find((l) => l.textContent.startsWith(label)).querySelector('input');
      input.value = typed;
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new Event('change'));
      await nextTick();
    };
    await fill('目标流程', '1000000');
    await fill('蓝图 ME', '0');
    // The cards still show the last plan, and say it no longer matches the fields.
    expect(el.querySelector('[data-test="inv-bpcs"]').textContent).toBe('10');
    expect(note()).toBe('⚠ 目标流程、蓝图 ME已修改，下方结果仍按上次的参数计算，点「计算规划」更新');
    expect(results().classList.contains('stale')).toBe(true);
    expect(results().getAttribute('aria-describedby')).toBe('inv-stale');

    // A value typed back to the one planned is no change.
    await fill('目标流程', '10');
    await fill('蓝图 ME', '2');
    expect(note()).toBeNull();

    await fill('目标流程', '1000000');
    el.querySelector('[data-test="inv-run"]').click();
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-bpcs"]').textContent).toBe('1,000,000'));
    expect(note()).toBeNull();
    expect(results().classList.contains('stale')).toBe(false);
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
    await vi.waitFor(() => expect(invoke.mock.calls.some(([cmd]) => cmd === 'list_decryptors')).toBe(true));
    await flushPromises();
    return el.querySelector('[data-test="inv-decryptor"]');
  }
  const flushPromises = () => new Promise((resolve) => setTimeout(resolve, 0));
  const efficiency = () => [...el.querySelectorAll('label')].filter((l) => /蓝图 [MT]E/.test(l.textContent)).map((l) => l.querySelector('input'));
  // The list's options, read by opening it; a pick is a click on one.
  const optionsOf = async (select) => {
    select.click();
    await nextTick();
    const labels = [...document.querySelectorAll('.app-select-panel [role="option"] .label')].map((o) => o.textContent);
    select.click();
    await nextTick();
    return labels;
  };
  const pick = async (select, id) => {
    select.click();
    await nextTick();
    const index = [null, 34202, 34205].indexOf(id === 0 ? null : id);
    document.querySelectorAll('.app-select-panel [role="option"]')[index].click();
    await nextTick();
    await nextTick();
  };

  it('offers none and each decryptor with its four figures; the copy\'s ME and TE follow the choice', async () => {
    const select = await mountWithDecryptors();
    expect(await optionsOf(select)).toEqual([
      '无解密器', '获取装置解码器（×1.8 · ME −1 · TE +4 · 流程 +4）', '处理装置解码器（×1.1 · ME +3 · TE +6 · 流程 ±0）',
    ]);
    await pick(select, 34202);
    expect(efficiency().map((i) => i.value)).toEqual(['1', '8']);
    await pick(select, 34205);
    expect(efficiency().map((i) => i.value)).toEqual(['5', '10']);
    await pick(select, 0);
    expect(efficiency().map((i) => i.value)).toEqual(['2', '4']);
    const reqs = () => invoke.mock.calls.filter(([cmd]) => cmd === 'plan_invention').map(([, a]) => a.req);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-run"]').getAttribute('aria-busy')).toBe(null));
    el.querySelector('[data-test="inv-run"]').click();
    expect(reqs().at(-1).decryptor_type_id).toBeUndefined();
    await pick(select, 34202);
    await vi.waitFor(() => expect(el.querySelector('[data-test="inv-run"]').getAttribute('aria-busy')).toBe(null));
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
