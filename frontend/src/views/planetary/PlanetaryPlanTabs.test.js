// The characters, planner and layout tabs mounted against stand-in commands: what they send, when, and what
// they show on the guards that stop an action before any command.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { answerAsks } from '../../testing/asks.js';

vi.mock('../../api/commands.js', () => ({
  listCharacters: vi.fn(),
  planPlanetaryAllocation: vi.fn(),
  applyPlanetaryAllocation: vi.fn(),
  listPlanetaryProducts: vi.fn(),
  listPlanetTypes: vi.fn(),
  previewPlanetLayout: vi.fn(),
  listPlanetLayouts: vi.fn(),
  getCharacterPlanetaryDetail: vi.fn(),
  listPlanets: vi.fn(),
  previewPlanetFeeds: vi.fn(),
  upsertPlanet: vi.fn(),
  upsertCharacter: vi.fn(),
  deleteCharacter: vi.fn(),
  deletePlanet: vi.fn(),
  clearPlanetPins: vi.fn(),
}));

const api = await import('../../api/commands.js');
const { default: PlannerTab } = await import('./PlanetaryPlannerTab.vue');
const { default: LayoutTab } = await import('./PlanetaryLayoutTab.vue');
const { default: CharactersTab } = await import('./PlanetaryCharactersTab.vue');

const characters = [
  { id: 1, name: '甲', skill_planetology: 3, skill_command_center_upgrades: 5 },
  { id: 2, name: '乙', skill_planetology: 0, skill_command_center_upgrades: 4 },
];
const plan = {
  mode: 'profit',
  target_tier: 'P4',
  allow_reassign: false,
  total_slots: 5,
  assigned_slots: 2,
  remaining_slots: 3,
  total_profit_per_hour: 1,
  total_output_value_per_hour: 2,
  notes: [],
  products: [],
  characters: [{ character_id: 1, name: '甲', max_colonies: 4, existing_planets: 1, assigned_planets: 2, profit_per_hour: 1, assignments: [{ product_type_id: 2867, product_name: '广播节点', planets: 2 }] }],
};

let mounted;
beforeEach(() => {
  localStorage.clear();
  vi.clearAllMocks();
  vi.useFakeTimers();
});
afterEach(() => {
  mounted?.app.unmount();
  mounted?.el.remove();
  mounted = null;
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const button = (el, text) => [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

describe('planner tab', () => {
  it('selects everyone when the stored choice is gone, and refuses to plan with nobody selected', async () => {
    localStorage.setItem('orvelle.planetary.alloc.chars', JSON.stringify([9]));
    api.listCharacters.mockResolvedValue(characters);
    api.planPlanetaryAllocation.mockResolvedValue(plan);
    mounted = mountWithPinia(PlannerTab);
    await settle();
    expect(api.planPlanetaryAllocation).toHaveBeenCalledTimes(1);
    expect(api.planPlanetaryAllocation.mock.calls[0][0]).toMatchObject({ region_id: 10000002, target_tier: 'P4', allow_reassign: true, character_ids: [1, 2] });
    expect(JSON.parse(localStorage.getItem('orvelle.planetary.alloc.chars'))).toEqual([1, 2]);

    button(mounted.el, '全不选').click();
    await vi.advanceTimersByTimeAsync(300);
    expect(mounted.el.querySelector('[data-test="error"]')).toBeNull();
    await vi.advanceTimersByTimeAsync(60);
    expect(mounted.el.querySelector('[data-test="error"]').textContent).toBe('⚠ 请至少勾选一个参与规划的工厂角色');
    expect(api.planPlanetaryAllocation).toHaveBeenCalledTimes(1);
  });

  it('applies with the plan reassign flag after consent, confirms and plans again', async () => {
    api.listCharacters.mockResolvedValue(characters);
    api.planPlanetaryAllocation.mockResolvedValue(plan);
    api.applyPlanetaryAllocation.mockResolvedValue({ total_planets: 2, created: 2, updated: 0, kept_extra: 1 });
    const answers = answerAsks(true);
    mounted = mountWithPinia(PlannerTab);
    await settle();
    mounted.el.querySelector('[data-test="apply"]').click();
    await settle();
    answers.stop();
    expect(answers.asked[0]).not.toContain('已存在的行星会按');
    expect(api.applyPlanetaryAllocation).toHaveBeenCalledWith([{ character_id: 1, product_type_id: 2867, planets: 2 }], true, false);
    expect(mounted.el.querySelector('[data-test="info"]').textContent).toBe('✓ 已布置 2 颗行星 · 新建 2 · 改写 0 · 1 颗旧行星未参与方案（保留）');
    expect(api.planPlanetaryAllocation).toHaveBeenCalledTimes(2);
  });

  it('does not plan again when applying fails', async () => {
    api.listCharacters.mockResolvedValue(characters);
    api.planPlanetaryAllocation.mockResolvedValue(plan);
    api.applyPlanetaryAllocation.mockRejectedValue('写入失败');
    const answers = answerAsks(true);
    mounted = mountWithPinia(PlannerTab);
    await settle();
    mounted.el.querySelector('[data-test="apply"]').click();
    await vi.advanceTimersByTimeAsync(1000);
    answers.stop();
    expect(mounted.el.querySelector('[data-test="error"]').textContent).toBe('⚠ 写入失败');
    expect(api.planPlanetaryAllocation).toHaveBeenCalledTimes(1);
  });
});

describe('planner tab without lines', () => {
  it('shows the reason the answer gives for an empty plan', async () => {
    const reasons = [
      ['no_slots', '没有空余的工厂槽位：所选角色的 6 颗行星已占满全部槽位；勾选「按全部槽位重排」可按全部槽位规划'],
      ['no_profit', '没有正利润的 P4 产物：最好的是「广播节点」，每颗行星每小时 -12.50 ISK'],
      ['missing_prices', '有 3 种P4产物或其输入材料没有市场价格，无法估算利润'],
    ];
    for (const [reason, text] of reasons) {
      api.listCharacters.mockResolvedValue(characters);
      api.planPlanetaryAllocation.mockResolvedValue({ ...plan, characters: [], empty_reason: reason, empty_reason_text: text });
      mounted = mountWithPinia(PlannerTab);
      await settle();
      expect(mounted.el.querySelector('[data-test="plan-empty-reason"]').textContent.trim(), reason).toBe(text);
      mounted.app.unmount();
      mounted.el.remove();
      mounted = null;
    }
  });
});

describe('planner tab with prices missing', () => {
  it('shows no profit for a character of a plan placed nothing, and offers nothing to apply', async () => {
    api.listCharacters.mockResolvedValue(characters);
    api.planPlanetaryAllocation.mockResolvedValue({
      ...plan,
      products: [],
      assigned_slots: 0,
      total_profit_per_hour: null,
      characters: [{ character_id: 1, name: '甲', max_colonies: 6, existing_planets: 0, available_slots: 6, assigned_planets: 0, profit_per_hour: null, assignments: [] }],
      empty_reason: 'missing_prices',
      empty_reason_text: '有 3 种P4产物或其输入材料没有市场价格，无法估算利润',
    });
    mounted = mountWithPinia(PlannerTab);
    await settle();
    expect(mounted.el.querySelector('[data-test="plan-character-profit"]').textContent).toBe('无价格');
    expect(mounted.el.querySelector('[data-test="apply"]').disabled).toBe(true);
  });
});

describe('layout tab', () => {
  const products = [
    { type_id: 2393, name: 'Bacteria', name_cn: '细菌', tier: 'P1' },
    { type_id: 9832, name: 'Coolant', name_cn: '冷却剂', tier: 'P2' },
  ];
  const layout = { tier: 'P1', structures: [], feeds: [], warnings: [], max_factories: 3 };

  it('opens on a listed product, sends heads only for P1 and waits 180 ms after a change', async () => {
    api.listPlanetaryProducts.mockResolvedValue(products);
    api.listPlanetTypes.mockResolvedValue([{ value: 'Barren', label: '贫瘠行星' }]);
    api.previewPlanetLayout.mockResolvedValue(layout);
    api.listPlanetLayouts.mockResolvedValue([]);
    localStorage.setItem('orvelle.planetary.layout.product', '2393');
    mounted = mountWithPinia(LayoutTab);
    await settle();
    expect(api.previewPlanetLayout).toHaveBeenCalledTimes(1);
    expect(api.previewPlanetLayout.mock.calls[0][0]).toMatchObject({ product_type_id: 2393, extractor_heads: 10, factory_count: 0 });

    const select = mounted.el.querySelector('[data-test="layout-product"]');
    select.value = '9832';
    select.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(170);
    expect(api.previewPlanetLayout).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(api.previewPlanetLayout).toHaveBeenCalledTimes(2);
    expect(api.previewPlanetLayout.mock.calls[1][0]).toMatchObject({ product_type_id: 9832, extractor_heads: 0 });

    mounted.el.querySelector('[data-test="layout-auto"]').click();
    await nextTick();
    mounted.app.unmount();
    mounted.el.remove();
    mounted = null;
    await vi.advanceTimersByTimeAsync(500);
    expect(api.previewPlanetLayout).toHaveBeenCalledTimes(2);
  });

  it('falls back to the first P4 product, else the first, when the stored one is not listed', async () => {
    api.listPlanetaryProducts.mockResolvedValue(products);
    api.listPlanetTypes.mockResolvedValue([]);
    api.previewPlanetLayout.mockResolvedValue(layout);
    api.listPlanetLayouts.mockResolvedValue([]);
    mounted = mountWithPinia(LayoutTab);
    await settle();
    expect(JSON.parse(localStorage.getItem('orvelle.planetary.layout.product'))).toBe(2393);
    expect(api.previewPlanetLayout).toHaveBeenCalledTimes(1);
  });
});

describe('characters tab', () => {
  it('without characters offers none, disables the buttons and loads nothing', async () => {
    api.listPlanetaryProducts.mockResolvedValue([]);
    api.listPlanetTypes.mockResolvedValue([]);
    api.listCharacters.mockResolvedValue([]);
    mounted = mountWithPinia(CharactersTab);
    await settle();
    const select = mounted.el.querySelector('[data-test="character-select"]');
    expect([...select.options].map((o) => o.textContent)).toEqual(['（无角色，请先新增）']);
    expect(button(mounted.el, '删除角色').disabled).toBe(true);
    expect(button(mounted.el, '+ 新增行星').disabled).toBe(true);
    expect(mounted.el.querySelector('[data-test="fill-planet"]').disabled).toBe(true);
    expect(api.getCharacterPlanetaryDetail).not.toHaveBeenCalled();
  });

  it('replaces a stored character that is gone, and refuses to fill a planet without room', async () => {
    localStorage.setItem('orvelle.planetary.character', '77');
    api.listPlanetaryProducts.mockResolvedValue([{ type_id: 2867, name: 'Broadcast Node', name_cn: '广播节点', tier: 'P4' }]);
    api.listPlanetTypes.mockResolvedValue([{ value: 'Barren', label: '贫瘠行星' }]);
    api.listCharacters.mockResolvedValue(characters);
    api.getCharacterPlanetaryDetail.mockResolvedValue({
      max_colonies: 4,
      planet_count: 1,
      character_name: '甲',
      planets: [{ planet_id: 5, name: '甲 - 行星1', planet_type: 'BARREN', runs: 3, batch_hours: 6, updated_at: 0, p1_feeds: [] }],
      p1_requirements: [],
      p4_bars: [],
    });
    api.listPlanets.mockResolvedValue([{ id: 5, character_id: 1, name: '甲 - 行星1', product_p4: 2867, runs: 3, launchpad_capacity: 0, storage_capacity: 0 }]);
    api.previewPlanetFeeds.mockResolvedValue({ feeds: [], feed_volume: 10, effective_capacity: 0, max_runs: 0 });
    mounted = mountWithPinia(CharactersTab);
    await settle();
    expect(JSON.parse(localStorage.getItem('orvelle.planetary.character'))).toBe(1);
    expect(api.getCharacterPlanetaryDetail).toHaveBeenCalledWith(1, 10000002, true);
    const row = mounted.el.querySelector('[data-test="planet-row"]');
    expect(row.classList.contains('selected')).toBe(true);
    expect(row.children[1].textContent).toBe('贫瘠行星');

    mounted.el.querySelector('[data-test="fill-planet"]').click();
    await settle();
    expect(mounted.el.querySelector('[data-test="error"]').textContent).toBe('⚠ 容量不足，无法填料；请检查发射台 / 本地仓储容量');
    expect(api.upsertPlanet).not.toHaveBeenCalled();
  });

  // The market down: every money figure made from a missing price reads 无价格, the profit is never green, and
  // the market's own line says which service failed.
  const feed = (type_id, unit_price, cost) => ({
    type_id, name: `T${type_id}`, name_cn: null, quantity_per_run: 3000, total_quantity: 6000, unit_volume: 0.005, total_volume: 30,
    stock: 500, shortage: 5500, rounds_supported: 0.08, unit_price, cost,
  });
  const note = '游戏 API 市场接口（esi.example）无法连接：503，未取到新价格';
  it.each([
    ['with the market down', { totals: [null, null, null, null], unpriced: 1, price: null, cost: null, alerts: [`⚠ ${note}`] },
      ['无价格', '无价格', '无价格', '无价格'], '1 颗行星无价格，合计未知'],
    ['with every price', { totals: [145840, 13614000, 5833.6, -13473993.6], unpriced: 0, price: 2269, cost: 13614000, alerts: [] },
      ['145,840.00', '13,614,000.00', '5,833.60', '-13,473,993.60'], ''],
  ])('shows the character and its planets %s', async (_, c, shown, totalsNote) => {
    localStorage.setItem('orvelle.planetary.character', '1');
    api.listPlanetaryProducts.mockResolvedValue([]);
    api.listPlanetTypes.mockResolvedValue([]);
    api.listCharacters.mockResolvedValue(characters);
    const [value, cost, tax, profit] = c.totals;
    api.getCharacterPlanetaryDetail.mockResolvedValue({
      max_colonies: 4, planet_count: 1, character_name: '甲', total_output: 40,
      total_value: value, total_cost: cost, total_tax: tax, total_profit: profit, unpriced_planets: c.unpriced,
      planets: [{ planet_id: 5, name: 'W', planet_type: 'Barren', runs: 2, batch_hours: 1, updated_at: 0, output_qty: 40,
        output_value: value, p1_cost: cost, customs_tax: tax, gross_profit: profit, p1_feeds: [feed(2268, c.price, c.cost)] }],
      p1_requirements: [feed(2268, c.price, c.cost)], p4_bars: [], alerts: c.alerts, market_note: c.unpriced ? note : null,
    });
    api.listPlanets.mockResolvedValue([{ id: 5, character_id: 1, name: 'W', product_p4: 3645, runs: 2 }]);
    mounted = mountWithPinia(CharactersTab);
    await settle();
    const card = (t) => mounted.el.querySelector(`[data-test="${t}"]`);
    expect(['total-value', 'total-cost', 'total-tax', 'total-profit'].map((t) => card(t).textContent)).toEqual(shown);
    expect(card('total-profit').className).toBe(profit === null ? 'warn' : 'bad');
    expect(mounted.el.querySelector('[data-test="totals-note"]')?.textContent ?? '').toBe(totalsNote);
    const cells = [...mounted.el.querySelectorAll('[data-test="planet-row"] td')].map((td) => td.textContent);
    expect(cells.slice(14, 18)).toEqual(shown);
    expect(mounted.el.querySelector('[data-test="planet-profit"]').className).toBe(profit === null ? 'warn' : 'bad');
    const requirement = [...mounted.el.querySelectorAll('[data-test="requirements"] tbody td')].map((td) => td.textContent);
    expect(requirement.slice(8)).toEqual(c.price === null ? ['无价格', '无价格'] : ['2,269.00', '13,614,000.00']);
    const warnings = [...mounted.el.querySelectorAll('.warn-text')].map((p) => p.textContent);
    if (c.unpriced) expect(warnings).toContain(`⚠ ${note}`);
  });

  it.each([
    ['1e20', '1000000', '超过上限'],
    ['99999999', '1000000', '超过上限'],
    ['-3', '0', '低于下限'],
    ['2.5', '3', '须为整数'],
  ])('the editor reads 流程数 %s as %s with the note "%s", and saves what it shows on the next press', async (typed, shown, note) => {
    await mountCharacterWithPlanet();
    const input = await openPlanetEditor();
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
    await nextTick();
    expect(input.value).toBe(shown);
    expect(input.parentElement.querySelector('[data-test="num-note"]').textContent).toContain(note);
    api.upsertPlanet.mockResolvedValue(5);
    // The first press after the guard changed the figure saves nothing: the note stands, the field has the focus.
    mounted.el.querySelector('[data-test="save-planet"]').click();
    await settle();
    expect(api.upsertPlanet).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(input);
    expect(mounted.el.querySelector('[data-test="planet-editor"]')).not.toBeNull();
    mounted.el.querySelector('[data-test="save-planet"]').click();
    await settle();
    expect(api.upsertPlanet.mock.calls[0][0].runs).toBe(Number(shown));
    expect(mounted.el.querySelector('[data-test="info"]').textContent).toBe('✓ 已保存行星配置');
  });

  it('says a refused save once, beside the button, under no earlier save\'s confirmation', async () => {
    await mountCharacterWithPlanet();
    api.upsertPlanet.mockResolvedValue(5);
    await openPlanetEditor();
    mounted.el.querySelector('[data-test="save-planet"]').click();
    await settle();
    expect(mounted.el.querySelector('[data-test="info"]').textContent).toBe('✓ 已保存行星配置');

    await openPlanetEditor();
    api.upsertPlanet.mockRejectedValue('参数 planet.runs 无效');
    mounted.el.querySelector('[data-test="save-planet"]').click();
    await settle();
    expect(mounted.el.querySelector('[data-test="editor-error"]').textContent).toBe('⚠ 参数 planet.runs 无效');
    expect(mounted.el.textContent.split('参数 planet.runs 无效').length - 1).toBe(1);
    expect(mounted.el.querySelector('[data-test="info"]')).toBeNull();
    expect(mounted.el.querySelector('[data-test="error"]')).toBeNull();
  });
});

async function mountCharacterWithPlanet() {
  api.listPlanetaryProducts.mockResolvedValue([{ type_id: 2867, name: 'Broadcast Node', name_cn: '广播节点', tier: 'P4' }]);
  api.listPlanetTypes.mockResolvedValue([{ value: 'Barren', label: '贫瘠行星' }]);
  api.listCharacters.mockResolvedValue(characters);
  api.getCharacterPlanetaryDetail.mockResolvedValue({
    max_colonies: 4,
    planet_count: 1,
    character_name: '甲',
    planets: [{ planet_id: 5, name: '甲 - 行星1', planet_type: 'Barren', runs: 3, batch_hours: 6, updated_at: 0, p1_feeds: [] }],
    p1_requirements: [],
    p4_bars: [],
  });
  api.listPlanets.mockResolvedValue([{ id: 5, character_id: 1, name: '甲 - 行星1', planet_type: 'Barren', product_p4: 2867, runs: 3, launchpad_capacity: 0, storage_capacity: 0, customs_tax_rate: 0.04, tax_mode: 'custom' }]);
  api.previewPlanetFeeds.mockResolvedValue({ feeds: [], feed_volume: 15, effective_capacity: 40000, max_runs: 2666 });
  mounted = mountWithPinia(CharactersTab);
  await settle();
}

async function openPlanetEditor() {
  mounted.el.querySelector('[data-test="edit-planet"]').click();
  await settle();
  return mounted.el.querySelector('[data-test="editor-runs"]');
}
