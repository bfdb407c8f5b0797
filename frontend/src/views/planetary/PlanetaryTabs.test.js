import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';

const commands = vi.hoisted(() => ({
  getPlanetaryDashboard: vi.fn(),
  getPlanetaryWarehouse: vi.fn(),
  setP1Stock: vi.fn(),
  analyzePlanetaryAll: vi.fn(),
  listPlanetaryProducts: vi.fn(async () => [{ type_id: 2867, name: 'Broadcast Node', tier: 'P4' }, { type_id: 2393, name: 'Bacteria', tier: 'P1' }]),
  getCurrentServer: vi.fn(async () => ({ id: 'serenity', label: '晨曦' })),
  cacheStats: vi.fn(async () => ({ inventory: 3, cache_path: '/x' })),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import BarChart from './BarChart.vue';
import PlanetaryOverview from './PlanetaryOverview.vue';
import PlanetaryWarehouse from './PlanetaryWarehouse.vue';
import PlanetaryView from './PlanetaryView.vue';
import { useInventoryStore } from '../../stores/inventory.js';
import { answerAsks } from '../../testing/asks.js';
import { useServerStore } from '../../stores/server.js';

let app;
let el;
function mount(component, props = {}) {
  el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  useServerStore().current = { id: 'serenity', label: '晨曦' };
  app = createApp({ render: () => h(component, props) }).use(pinia);
  app.mount(el);
}
const text = (sel) => el.querySelector(sel)?.textContent ?? '';

const emptyDashboard = () => ({
  planets: [], character_count: 0, p4_slots: 0, total_p4_output: 0, cv: 0,
  balance: { level: 'no_data', level_label: '无数据', advice: '还没有在产的行星，无法判断各行星产出是否均衡。', mean: 0, std_dev: 0, cv: 0 },
  round_gross_profit: 0, stock_rounds: 0, p1_need_kinds: 0, short_materials: [], p1_price_total: 0, p1_price_priced: 0, p1_price_missing: [],
  capacity_gauge: { ratio: 0, level: 'normal', label: '正常' }, storage_gauge: { ratio: 1.5, level: 'critical', label: '超容' },
  p4_rows: [], character_rows: [], bars: [], bar_mean: 0, alerts: [],
});

const guardRow = (type_id, stock, name_cn, rounds) => ({
  type_id, name: `T${type_id}`, name_cn, need_per_round: 10.2, stock, shortage: Math.max(0, 11 - stock), shortage_volume: 1.5,
  buy_value: 0, rounds_supported: rounds, days_supported: rounds * 2, urgency: rounds < 1 ? 'critical' : 'ok', buy_price: 1, sell_price: 2,
});
const warehouse = (rows) => ({
  rows, planet_count: 2, round_hours: 36, critical_count: 1, low_count: 0, ok_count: rows.length - 1, total_buy_value: 55,
  sufficiency: rows.map((r) => ({ label: r.name_cn, value: r.rounds_supported, above_mean: false })), sufficiency_mean: 1, alerts: [],
});

beforeEach(() => {
  localStorage.clear();
  for (const f of Object.values(commands)) f.mockClear();
});
afterEach(() => {
  app?.unmount();
  el?.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('BarChart', () => {
  it('says 暂无数据 without bars and draws no mean line for a mean of 0', async () => {
    mount(BarChart, { bars: [] });
    expect(text('.bar-chart')).toContain('暂无数据');
    app.unmount();
    el.remove();
    mount(BarChart, { bars: [{ label: 'a', value: 0, above_mean: false }, { label: 'b', value: 0, above_mean: true }], mean: 0 });
    const bars = [...el.querySelectorAll('.bar')];
    expect(bars.map((b) => b.style.height)).toEqual(['2%', '2%']);
    expect(bars.map((b) => b.className)).toEqual(['bar below', 'bar above']);
    expect(el.querySelector('[data-test="mean-line"]')).toBeNull();
    expect(el.querySelector('.col').title).toBe('a: 0.00');
  });
});

describe('BarChart with unknown values', () => {
  it('leaves a bar without a value out of the plot and names it, never drawing it as 0', async () => {
    mount(BarChart, { bars: [{ label: 'W', value: null, above_mean: false }, { label: 'P', value: 2000, above_mean: true }], mean: 2000, isk: true, unit: '颗行星' });
    expect([...el.querySelectorAll('.col')].map((c) => c.title)).toEqual(['P: 2,000']);
    expect(el.querySelector('.bar').style.height).toBe('100%');
    expect(text('[data-test="unknown-bars"]')).toBe('1 颗行星无价格，未画出（W）');
  });

  it('draws no plot and says so when no bar has a value', async () => {
    const bars = ['a', 'b', 'c', 'd'].map((label) => ({ label, value: null, above_mean: false }));
    mount(BarChart, { bars, mean: 0, isk: true });
    expect(el.querySelector('.plot')).toBeNull();
    expect(el.textContent).not.toContain('暂无数据');
    expect(text('[data-test="unknown-bars"]')).toBe('4 项无价格，未画出（a、b、c…）');
  });
});

describe('PlanetaryOverview', () => {
  it('shows every card and the empty texts for a dashboard without planets', async () => {
    commands.getPlanetaryDashboard.mockResolvedValue(emptyDashboard());
    mount(PlanetaryOverview, { region: 10000043 });
    await vi.waitFor(() => expect(el.querySelector('[data-test="overview-cards"]')).not.toBeNull());
    expect(commands.getPlanetaryDashboard).toHaveBeenCalledWith(10000043, true);
    const cards = [...el.querySelectorAll('.card > span')].map((s) => s.textContent);
    expect(cards).toEqual(['角色数', '产物槽位', '产物总产出', '均衡度 CV', '一轮毛利', '库存可撑轮数', 'P1 价格覆盖']);
    expect(el.textContent).toContain('尚无产物产出 —— 请到「各号详情」新增角色与行星');
    expect(el.textContent).toContain('暂无角色');
    expect(el.textContent).toContain(' 尚无行星配置 —— 请到「各号详情」新增角色与行星 ');
    expect(el.querySelectorAll('.gauge .fill')[1].style.width).toBe('100%');
    expect(text('.gauges')).toContain('150.0%');
  });

  it('says there are no planets yet and how to add one, and gives no balance verdict without planets', async () => {
    commands.getPlanetaryDashboard.mockResolvedValue(emptyDashboard());
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="overview-cards"]')).not.toBeNull());
    expect(text('[data-test="no-planets"]')).toBe('还没有行星 —— 到「各号详情」选中角色，点「+ 新增行星」添加第一颗');
    expect(text('[data-test="cv-card"]')).toBe('均衡度 CV—无行星');
    expect(el.querySelector('[data-test="cv-card"] b').className).not.toContain('ok');
    expect(text('[data-test="balance-advice"]')).toBe('还没有行星 —— 到「各号详情」选中角色，点「+ 新增行星」添加第一颗');
    expect(el.textContent).not.toMatch(/均衡(?!度)/);
    expect(el.textContent).not.toContain('CV = 标准差');
  });

  it('shows the verdict once there are planets', async () => {
    const d = emptyDashboard();
    d.planets = [{ id: 1, character_id: 1, character_name: '甲', name: 'P', p1_feeds: [], runs: 1 }];
    d.cv = 0.2;
    d.balance = { level: 'slight_imbalance', level_label: '轻度不均', advice: '存在轻度不均衡', mean: 1, std_dev: 0.2, cv: 0.2 };
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="overview-cards"]')).not.toBeNull());
    expect(el.querySelector('[data-test="no-planets"]')).toBeNull();
    expect(text('[data-test="cv-card"]')).toBe('均衡度 CV0.200轻度不均');
    expect(el.querySelector('[data-test="cv-card"] b').className).toBe('warn');
    expect(text('[data-test="balance-advice"]')).toBe('存在轻度不均衡');
  });

  it('gives no verdict and no alarm colour with a single producing planet and nothing needed', async () => {
    const d = emptyDashboard();
    d.planets = [{ id: 1, planet_id: 1, character_id: 1, character_name: '甲', name: 'P', p1_feeds: [], runs: 1, has_feeds: false, p1_exhaust_runs: 0 }];
    d.balance = { level: 'insufficient_data', level_label: '数据不足', advice: '只有 1 颗在产行星，至少需要 2 颗才能比较产出是否均衡。', mean: 5, std_dev: 0, cv: 0 };
    d.character_rows = [{ character_id: 1, name: '甲', planet_count: 1, max_colonies: 6, p4_output: 5, gross_profit: 0, tightest_material: null, tightest_rounds: 0 }];
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="overview-cards"]')).not.toBeNull());
    expect(text('[data-test="cv-card"]')).toBe('均衡度 CV—数据不足');
    expect(el.querySelector('[data-test="cv-card"] b').className).toBe('muted');
    expect(text('[data-test="balance-advice"]')).toBe('只有 1 颗在产行星，至少需要 2 颗才能比较产出是否均衡。');
    expect(el.textContent).not.toContain('各行星产出均衡');
    expect(el.textContent).not.toContain('CV = 标准差');
    const rounds = el.querySelector('[data-test="stock-rounds"]');
    expect(rounds.textContent).toBe('—');
    expect(rounds.className).toBe('muted');
    expect(el.textContent).not.toContain('0.0 轮');
  });

  it('shows no round profit without planets, as the cards beside it show none', async () => {
    commands.getPlanetaryDashboard.mockResolvedValue({ ...emptyDashboard(), planets: [], round_gross_profit: 0, unpriced_planets: 0 });
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="round-profit"]')).not.toBeNull());
    const b = el.querySelector('[data-test="round-profit"] b');
    expect([b.textContent, b.className]).toEqual(['—', 'muted']);
    expect(el.querySelector('[data-test="round-profit"]').textContent).not.toContain('0.00');
  });

  // One missing input at a time: a round's profit computed from a price that did not come is unknown.
  it.each([
    ['every planet priced', { round_gross_profit: -2160, unpriced_planets: 0 }, '-2,160.00', 'bad', ''],
    // As the back end answers it: unknown as soon as one planet's profit is, never the others' alone.
    ['one planet without a price', { round_gross_profit: null, unpriced_planets: 1 }, '无价格', 'warn', '1 颗行星无价格，一轮毛利未知'],
    ['no planet priced', { round_gross_profit: null, unpriced_planets: 2 }, '无价格', 'warn', '2 颗行星无价格，一轮毛利未知'],
  ])('shows the round profit: %s', async (_, figures, shown, cls, note) => {
    const d = { ...emptyDashboard(), ...figures };
    d.planets = [
      { planet_id: 1, character_id: 1, character_name: '甲', name: 'A', p1_feeds: [], runs: 1, gross_profit: 0, unpriced_types: figures.unpriced_planets ? [3645] : [] },
      { planet_id: 2, character_id: 1, character_name: '甲', name: 'B', p1_feeds: [], runs: 1, gross_profit: 1200, unpriced_types: figures.unpriced_planets > 1 ? [3645] : [] },
    ];
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="round-profit"]')).not.toBeNull());
    const b = el.querySelector('[data-test="round-profit"] b');
    expect([b.textContent, b.className]).toEqual([shown, cls]);
    expect(text('[data-test="round-profit-note"]')).toBe(note);
    const group = [...el.querySelectorAll('.muted')].find((m) => m.textContent.includes(' 产出 '))?.textContent ?? '';
    if (figures.unpriced_planets === 2) expect(group).toContain('毛利 无价格');
    else if (figures.unpriced_planets === 1) expect(group).toContain('毛利 1,200 ISK（1 颗无价格，未计入）');
    else expect(group).toContain('毛利 1,200 ISK');
  });

  it('writes the figures of a product or character without prices as 无价格 and leaves its bar out of the chart', async () => {
    const d = emptyDashboard();
    d.planets = [
      { planet_id: 1, character_id: 1, character_name: '甲', name: 'W', p1_feeds: [], runs: 2, gross_profit: null, unpriced_types: [2268] },
      { planet_id: 2, character_id: 1, character_name: '甲', name: 'Plain', p1_feeds: [], runs: 2, gross_profit: 135224, unpriced_types: [] },
    ];
    d.p4_rows = [{ product_type_id: 3645, tier: 'P1', name: 'Water', slots: 2, output_qty: 80, unit_price: 3646, output_value: 291680, p1_cost: null, customs_tax: 11667.2, gross_profit: null, profit_per_slot: null }];
    d.character_rows = [{ character_id: 1, name: '甲', planet_count: 2, max_colonies: 6, p4_output: 80, gross_profit: null, tightest_material: null, tightest_rounds: 0 }];
    d.bars = [{ label: 'W', value: null, above_mean: false }, { label: 'Plain', value: 135224, above_mean: true }];
    d.bar_mean = 135224;
    d.round_gross_profit = 135224;
    d.unpriced_planets = 1;
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="p4-rows"] tbody tr')).not.toBeNull());
    const cells = [...el.querySelectorAll('[data-test="p4-rows"] tbody td')].map((td) => td.textContent.trim());
    expect(cells.slice(3)).toEqual(['3,646', '29.17 万', '无价格', '1.17 万', '无价格', '无价格']);
    const profitCells = [...el.querySelectorAll('[data-test="p4-rows"] tbody td')].slice(-2);
    expect(profitCells.map((td) => td.className)).toEqual(['muted', 'muted']);
    const character = [...el.querySelectorAll('[data-test="character-rows"] tbody td')][3];
    expect([character.textContent, character.className]).toEqual(['无价格', 'muted']);
    expect([...el.querySelectorAll('.bar-chart .col')].map((c) => c.title)).toEqual(['Plain: 13.5万']);
    expect(text('[data-test="unknown-bars"]')).toBe('1 颗行星无价格，未画出（W）');
  });

  it('colours the stock rounds once something is needed', async () => {
    const d = emptyDashboard();
    d.planets = [{ id: 1, planet_id: 1, character_id: 1, character_name: '甲', name: 'P', p1_feeds: [], runs: 1, has_feeds: true, p1_exhaust_runs: 0.5 }];
    d.p1_need_kinds = 1;
    d.stock_rounds = 0.5;
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="overview-cards"]')).not.toBeNull());
    const rounds = el.querySelector('[data-test="stock-rounds"]');
    expect(rounds.textContent).toBe('0.5');
    expect(rounds.className).toBe('bad');
  });

  it('keeps the last good data on a failed load and reloads when the server revision rises above 0', async () => {
    const d = emptyDashboard();
    d.character_count = 4;
    commands.getPlanetaryDashboard.mockResolvedValueOnce(d).mockRejectedValueOnce('读取失败');
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(text('[data-test="overview-counts"]')).toContain('角色 4 名'));
    useServerStore().revision = 1;
    await vi.waitFor(() => expect(text('[data-test="error"]')).toBe('⚠ 读取失败'));
    expect(text('[data-test="overview-counts"]')).toContain('角色 4 名');
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    useServerStore().revision = 0;
    await nextTick();
    await nextTick();
    expect(commands.getPlanetaryDashboard).toHaveBeenCalledTimes(2);
  });

  it('opens a group on its title, copies its list without toggling it, and shows 未记填料 for a planet never filled', async () => {
    const d = emptyDashboard();
    d.planets = [{
      planet_id: 5, name: '甲 - 行星1', character_id: 1, character_name: '甲', planet_type: 'Lava', product_type_id: 2867,
      product_name: 'Broadcast Node', product_name_cn: '广播节点', runs: 2, feed_volume: 3, output_qty: 1, gross_profit: 5,
      p1_exhaust_runs: 0.5, updated_at: 0, batch_hours: 4, p1_feeds: [{ type_id: 9, name: 'X', name_cn: '某料', quantity_per_run: 1.5 }],
    }];
    commands.getPlanetaryDashboard.mockResolvedValue(d);
    const writes = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => writes.push(t) }, configurable: true });
    mount(PlanetaryOverview, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="group-title"]')).not.toBeNull());
    expect(el.querySelector('[data-test="planet-line"]')).toBeNull();
    [...el.querySelectorAll('[data-test="group-title"] button')].find((b) => b.textContent.includes('复制该号全部填料')).click();
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已复制「甲」全部 1 颗行星清单'));
    expect(writes).toEqual(['【甲 - 行星1】广播节点 ×2 流程\n某料 3']);
    expect(el.querySelector('[data-test="planet-line"]')).toBeNull();
    el.querySelector('[data-test="group-title"] .group-toggle').click();
    await nextTick();
    const line = el.querySelector('[data-test="planet-line"]');
    expect(line.textContent).toContain('熔岩行星');
    expect(line.textContent).toContain('某料 3');
    const left = line.querySelector('[data-test="time-left"]');
    expect(left.textContent).toBe('未记填料');
    expect(left.title).toBe('尚无填料时间');
    expect(text('[data-test="all-planets"]')).toContain('合计投料 6.00 m³');
  });
});

describe('PlanetaryWarehouse', () => {
  it('shows no rounds and no alarm colour when nothing is needed', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue({ ...warehouse([]), planet_count: 0, critical_count: 0, ok_count: 0 });
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(text('[data-test="guard-line"]')).toContain('整线可撑'));
    expect(text('[data-test="guard-line"]')).toContain('整线可撑 — 轮');
    expect(el.querySelector('[data-test="guard-line"] > span:nth-child(2)').className).toBe('muted');
    // Nothing short: the zero counts carry no alarm colour either.
    expect(el.querySelector('[data-test="critical-count"]').className).toBe('');
  });

  // One missing input at a time: a price that did not come reads 无价格, the shortfall it prices is unknown,
  // the total leaves it out and says how many.
  it.each([
    ['every price came', { buy_price: 1, sell_price: 2, buy_value: 22 }, 22, 0, ['1.00', '2.00', '22.00'], '22.00', ''],
    ['one price missing', { buy_price: null, sell_price: null, buy_value: null }, 22, 1, ['无价格', '无价格', '无价格'], '22.00', '1 项无价格，未计入'],
    ['every price missing', { buy_price: null, sell_price: null, buy_value: null }, null, 2, ['无价格', '无价格', '无价格'], '无价格', '2 项无价格，未计入'],
  ])('prices the shortfall: %s', async (_, first, total, unpriced, cells, card, note) => {
    const rows = [{ ...guardRow(1, 0, '甲', 0), ...first }, { ...guardRow(2, 0, '乙', 0), buy_value: unpriced === 2 ? null : 22, buy_price: unpriced === 2 ? null : 1, sell_price: unpriced === 2 ? null : 2 }];
    commands.getPlanetaryWarehouse.mockResolvedValue({ ...warehouse(rows), total_buy_value: total, unpriced_count: unpriced, alerts: ['⚠ 游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试'] });
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelector('[data-test="buy-total"]')).not.toBeNull());
    const row = el.querySelector('tr[data-type="1"]');
    expect(['buy-price', 'sell-price', 'buy-value'].map((t) => row.querySelector(`[data-test="${t}"]`).textContent)).toEqual(cells);
    expect(el.querySelector('[data-test="buy-total"] b').textContent).toBe(card);
    expect(text('[data-test="buy-total-note"]')).toBe(note);
    expect(text('[data-test="alert"]')).toContain('游戏 API 市场接口');
  });

  const stockValue = (typeId) => el.querySelector(`tr[data-type="${typeId}"] [data-test="stock-value"]`);
  async function openEditor(typeId) {
    // One click, as a screen reader's activation sends it.
    stockValue(typeId).click();
    await nextTick();
    return el.querySelector('[data-test="stock-input"]');
  }
  const key = (target, k) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  // What the player typed, as the field sees it: inserted text.
  function type(input, value) {
    input.value = value;
    input.dispatchEvent(new InputEvent('input', { inputType: 'insertText', bubbles: true }));
  }

  it('saves an edited cell on Enter as a whole non-negative number, then reloads and raises the inventory revision', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 0, '甲', 0), guardRow(2, 50, '乙', 4)]));
    commands.setP1Stock.mockResolvedValue(null);
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(2));
    expect(text('[data-test="guard-line"]')).toMatch(/行星 2 颗 · 一轮耗时 1\.50 天 · 整线可撑 0\.0 轮（受限于 甲） · 告急 1 \/ 偏紧 0 \/ 充足 1/);
    const input = await openEditor(1);
    expect(text('[data-test="edit-bar"]')).toContain('正在编辑值：0');
    type(input, '7');
    key(input, 'Enter');
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已保存到物品机库（同一数据源，双向同步）'));
    expect(commands.setP1Stock).toHaveBeenCalledWith(1, 7, 'replace');
    expect(el.querySelector('[data-test="edit-bar"]')).toBeNull();
    expect(useInventoryStore().inventoryRevision).toBe(1);
    await vi.waitFor(() => expect(commands.cacheStats).toHaveBeenCalled());
    expect(commands.getPlanetaryWarehouse).toHaveBeenCalledTimes(2);
  });

  it('refuses to apply to no selected row and asks before setting every row', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 0, '甲', 0), guardRow(2, 50, '乙', 4)]));
    commands.setP1Stock.mockResolvedValue(null);
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(2));
    const input = await openEditor(2);
    type(input, '0');
    const buttons = () => [...el.querySelectorAll('[data-test="edit-bar"] button')];
    buttons()[1].click();
    await nextTick();
    expect(text('[data-test="error"]')).toBe('⚠ 请先勾选要应用的行');
    const answers = answerAsks(true);
    buttons()[2].click();
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已套用到全部 2 种 P1'));
    answers.stop();
    expect(answers.asked).toEqual(['将全部 2 种 P1 的库存都设为 0？']);
    expect(commands.setP1Stock.mock.calls).toEqual([[1, 0, 'replace'], [2, 0, 'replace']]);
  });

  // Every way to save crossed with every entry the guard changes: the first press writes nothing and shows
  // what the field now holds; the second writes exactly that.
  const SAVES = [
    ['Enter in the field', (input) => key(input, 'Enter'), 1],
    ['保存本行', () => el.querySelectorAll('[data-test="edit-bar"] button')[0].click(), 1],
    ['套用到全部', () => el.querySelectorAll('[data-test="edit-bar"] button')[2].click(), 2],
  ];
  const ENTRIES = [
    ['-5', '-5 低于下限，按 0 计算（范围 0–1,000,000,000,000 的整数）', 0],
    ['1.5', '1.5 须为整数，按 2 计算（范围 0–1,000,000,000,000 的整数）', 2],
    ['1000000000001', '1,000,000,000,001 超过上限，按 1,000,000,000,000 计算（范围 0–1,000,000,000,000 的整数）', 1e12],
    ['', '未填写，按 50 计算（范围 0–1,000,000,000,000 的整数）', 50],
  ];
  describe.each(SAVES)('saved by %s', (_, press, writes) => {
    it.each(ENTRIES)('a stock of "%s" is shown corrected before it is written', async (entry, note, stored) => {
      commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 50, '甲', 4), guardRow(2, 50, '乙', 4)]));
      commands.setP1Stock.mockResolvedValue(null);
      mount(PlanetaryWarehouse, {});
      await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(2));
      const input = await openEditor(1);
      if (entry === '') {
        input.value = '';
        input.dispatchEvent(new InputEvent('input', { inputType: 'deleteContentBackward', bubbles: true }));
      } else {
        type(input, entry);
      }
      const answers = answerAsks(true);
      press(input);
      await nextTick();
      expect(commands.setP1Stock).not.toHaveBeenCalled();
      expect(text('[data-test="num-note"]')).toBe(note);
      expect(document.activeElement).toBe(input);
      press(input);
      await vi.waitFor(() => expect(commands.setP1Stock).toHaveBeenCalledTimes(writes));
      answers.stop();
      expect(commands.setP1Stock.mock.calls[0]).toEqual([1, stored, 'replace']);
    });
  });

  it('opens a stock cell from the keyboard and gives the focus back to it when the field closes', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 50, '甲', 4), guardRow(2, 50, '乙', 4)]));
    commands.setP1Stock.mockResolvedValue(null);
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(2));
    expect(stockValue(2).tabIndex).toBe(0);
    stockValue(2).focus();
    key(stockValue(2), 'Enter');
    await nextTick();
    let input = el.querySelector('[data-test="stock-input"]');
    expect(document.activeElement).toBe(input);
    key(input, 'Escape');
    await vi.waitFor(() => expect(document.activeElement).toBe(stockValue(2)));
    expect(commands.setP1Stock).not.toHaveBeenCalled();

    key(stockValue(2), ' ');
    await nextTick();
    input = el.querySelector('[data-test="stock-input"]');
    type(input, '8');
    const answers = answerAsks(true);
    el.querySelectorAll('[data-test="edit-bar"] button')[2].click();
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已套用到全部 2 种 P1'));
    answers.stop();
    // The bar that held 套用到全部 is gone: the keyboard goes on from the row that was edited.
    await vi.waitFor(() => expect(document.activeElement).toBe(stockValue(2)));
  });

  it('still shows what a run wrote before it failed, keeping the failure on screen', async () => {
    commands.getPlanetaryWarehouse
      .mockResolvedValueOnce(warehouse([guardRow(1, 0, '甲', 0), guardRow(2, 50, '乙', 4), guardRow(3, 1, '丙', 0.1)]))
      .mockResolvedValue(warehouse([guardRow(1, 9, '甲', 1), guardRow(2, 9, '乙', 1), guardRow(3, 1, '丙', 0.1)]));
    commands.setP1Stock.mockImplementation(async (id) => {
      if (id === 3) throw '类型不是 P1';
    });
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(3));
    const input = await openEditor(1);
    input.value = '9';
    input.dispatchEvent(new Event('input'));
    const answers = answerAsks(true);
    el.querySelectorAll('[data-test="edit-bar"] button')[2].click();
    await vi.waitFor(() => expect(text('tr[data-type="2"] [data-test="stock-cell"]')).toBe('9'));
    answers.stop();
    expect(text('[data-test="error"]')).toBe('⚠ 类型不是 P1');
    expect(el.querySelector('[data-test="info"]')).toBeNull();
    expect(useInventoryStore().inventoryRevision).toBe(1);
    await vi.waitFor(() => expect(commands.cacheStats).toHaveBeenCalled());
    // The editor stays open after a failure, so the value can be tried again.
    expect(el.querySelector('[data-test="edit-bar"]')).not.toBeNull();
  });

  it('writes nothing and reloads nothing when the first write fails', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 0, '甲', 0)]));
    commands.setP1Stock.mockRejectedValue('写入失败');
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(1));
    const input = await openEditor(1);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(text('[data-test="error"]')).toBe('⚠ 写入失败'));
    expect(useInventoryStore().inventoryRevision).toBe(0);
    expect(commands.getPlanetaryWarehouse).toHaveBeenCalledTimes(1);
  });

  // Page A on 晨曦 saves after page B switched to 宁静: the refusal stays through the reload of the switch, and
  // the message of A's earlier save on 晨曦 does not stand under 宁静's rows.
  it('keeps a save refused for a moved server through the reload, and drops the old server\'s message', async () => {
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(1, 0, '甲', 0)]));
    commands.setP1Stock.mockResolvedValueOnce(null);
    mount(PlanetaryWarehouse, {});
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="guard-rows"] tbody tr').length).toBe(1));
    let input = await openEditor(1);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已保存到物品机库（同一数据源，双向同步）'));
    await vi.waitFor(() => expect(commands.cacheStats).toHaveBeenCalled());

    const refusal = '服务器已在其他页面或窗口切换为「宁静」：本页按「晨曦」发出的操作没有执行';
    const server = useServerStore();
    commands.getCurrentServer.mockResolvedValue({ id: 'tranquility', label: '宁静' });
    commands.setP1Stock.mockImplementationOnce(async () => {
      setTimeout(() => server.takeServer({ id: 'tranquility', label: '宁静' }), 0);
      throw refusal;
    });
    commands.getPlanetaryWarehouse.mockResolvedValue(warehouse([guardRow(7, 3, '丁', 2)]));
    input = await openEditor(1);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(el.querySelector('tr[data-type="7"]')).not.toBeNull());
    expect(text('[data-test="error"]')).toBe(`⚠ ${refusal}`);
    expect(el.querySelector('[data-test="info"]')).toBeNull();

    // The switch after that one is no longer this refusal's.
    commands.getCurrentServer.mockResolvedValue({ id: 'serenity', label: '晨曦' });
    server.takeServer({ id: 'serenity', label: '晨曦' });
    await vi.waitFor(() => expect(el.querySelector('[data-test="error"]')).toBeNull());

    // A save's confirmation goes with a switch too.
    commands.setP1Stock.mockResolvedValueOnce(null);
    input = await openEditor(7);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(text('[data-test="info"]')).toBe('✓ 已保存到物品机库（同一数据源，双向同步）'));
    server.takeServer({ id: 'tranquility', label: '宁静' });
    await vi.waitFor(() => expect(el.querySelector('[data-test="info"]')).toBeNull());
  });
});

describe('recipe tab', () => {
  it('loads only on its button, keeps its list across tabs and counts it on the badge', async () => {
    localStorage.setItem('orvelle.planetary.tab', JSON.stringify('recipes'));
    commands.analyzePlanetaryAll.mockResolvedValue([
      { schematic_id: 131, name: 'Broadcast Node', name_cn: '', cycle_time: 3600, input_cost: 10, output_value: 5, profit: -5, margin: -0.5, profit_per_hour: -5,
        inputs: [{ type_id: 1, name: 'In', name_cn: '原料', base_quantity: 6, total_price: 10 }],
        outputs: [{ type_id: 2867, name: 'Broadcast Node', name_cn: '广播节点', base_quantity: 1, total_price: 5 }] },
      { schematic_id: 65, name: 'Super', name_cn: '超级', cycle_time: 1800, input_cost: 1, output_value: 3, profit: 2, margin: 2, profit_per_hour: 4, inputs: [], outputs: [] },
      { schematic_id: 121, name: 'Bacteria', name_cn: '细菌', cycle_time: 1800, input_cost: 1, output_value: 3, profit: 2, margin: 2, profit_per_hour: 4, inputs: [],
        outputs: [{ type_id: 2393, name: 'Bacteria', name_cn: '细菌', base_quantity: 20, total_price: 3 }] },
    ]);
    mount(PlanetaryView, {});
    await nextTick();
    expect(commands.analyzePlanetaryAll).not.toHaveBeenCalled();
    expect(el.textContent).toContain(' 点击「分析全部配方」加载行星工业利润数据 ');
    // where the figures come from, as a player reads it: no field name of the data
    expect(el.textContent).toContain('数据源：游戏静态数据的行星配方 + 当前服务器市场价');
    expect(el.textContent).not.toMatch(/planetSchematics/);
    el.querySelector('[data-test="analyse"]').click();
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="recipe-rows"] > tbody > tr').length).toBe(3));
    expect(commands.analyzePlanetaryAll).toHaveBeenCalledWith(10000002, undefined, expect.stringMatching(/^recipes-/));
    const first = el.querySelector('[data-test="recipe-rows"] tbody tr').textContent;
    expect(first).toMatch(/广播节点 #131\s*P4\s*1时\s*10\.00\s*5\.00\s*-5\.00\s*-50\.00%\s*-5\.00/);
    // Tiers come from the product list; a recipe whose product it lacks falls back on its cycle time.
    expect(el.querySelectorAll('[data-test="recipe-rows"] tbody tr')[1].textContent).toMatch(/超级 #65\s*P3/);
    expect(el.querySelectorAll('[data-test="recipe-rows"] tbody tr')[2].textContent).toMatch(/细菌 #121\s*P1\s*30分/);
    const toggles = () => el.querySelectorAll('[data-test="recipe-rows"] tbody button');
    toggles()[0].click();
    await nextTick();
    expect(text('[data-test="recipe-detail"]')).toMatch(/输入\s*原料 ×6\s*10\.00\s*产出\s*广播节点 ×1/);
    toggles()[1].click(); // the second recipe's button: the open detail row holds none
    await nextTick();
    expect(el.querySelectorAll('[data-test="recipe-detail"]').length).toBe(1);
    expect(text('[data-test="recipe-badge"]')).toBe('3');
    commands.getPlanetaryDashboard.mockResolvedValue(emptyDashboard());
    el.querySelector('[data-tab="overview"]').click();
    await nextTick();
    el.querySelector('[data-tab="recipes"]').click();
    await nextTick();
    expect(el.querySelectorAll('[data-test="recipe-rows"] > tbody > tr').length).toBe(3);
    expect(commands.analyzePlanetaryAll).toHaveBeenCalledTimes(1);
  });

  it('shows no cost, profit or margin for a recipe without its input price, and names the price', async () => {
    localStorage.setItem('orvelle.planetary.tab', JSON.stringify('recipes'));
    commands.analyzePlanetaryAll.mockResolvedValue([
      { schematic_id: 121, name: 'Bacteria', name_cn: '细菌', cycle_time: 1800, input_cost: null, output_value: 9595, profit: null, margin: null, profit_per_hour: null,
        missing_prices: ['微生物'],
        inputs: [{ type_id: 2073, name: 'Microorganisms', name_cn: '微生物', base_quantity: 3000, unit_price: null, total_price: null, missing_price: true }],
        outputs: [{ type_id: 2393, name: 'Bacteria', name_cn: '细菌', base_quantity: 20, unit_price: 505, total_price: 9595, missing_price: false }] },
    ]);
    mount(PlanetaryView, {});
    await nextTick();
    el.querySelector('[data-test="analyse"]').click();
    await vi.waitFor(() => expect(el.querySelectorAll('[data-test="recipe-rows"] > tbody > tr').length).toBe(1));
    const cells = [...el.querySelectorAll('[data-test="recipe-rows"] tbody tr td')].map((td) => td.textContent.trim());
    expect(cells[0]).toMatch(/细菌 #121\s*无价格：微生物/);
    expect(cells.slice(3, 8)).toEqual(['—', '9,595.00', '—', '—', '—']);
    el.querySelector('[data-test="recipe-rows"] tbody button').click();
    await nextTick();
    expect(text('[data-test="recipe-detail"]')).toMatch(/输入\s*微生物 ×3000\s*无价格\s*产出\s*细菌 ×20\s*9,595\.00/);
  });

  it('says the market could not be reached, not only that each recipe lacks prices', async () => {
    localStorage.setItem('orvelle.planetary.tab', JSON.stringify('recipes'));
    const unpriced = { schematic_id: 121, name: 'Bacteria', name_cn: '细菌', cycle_time: 1800, input_cost: null, output_value: null, profit: null, margin: null,
      profit_per_hour: null, missing_prices: ['微生物', '细菌'],
      inputs: [{ type_id: 2073, name: 'Microorganisms', name_cn: '微生物', base_quantity: 3000, unit_price: null, total_price: null, missing_price: true }],
      outputs: [{ type_id: 2393, name: 'Bacteria', name_cn: '细菌', base_quantity: 20, unit_price: 0, total_price: 0, missing_price: true }] };
    const cases = [
      { name: 'the market failed', note: '无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：已停止取价，124 种物品未取到新价格，请稍后再试\n详情：Connection refused',
        shown: '⚠ 无法连接游戏 API 市场接口（http://127.0.0.1:9/latest）：已停止取价，124 种物品未取到新价格，请稍后再试（缺价的配方未计利润）' },
      { name: 'the market answered', note: null, shown: null },
    ];
    mount(PlanetaryView, {});
    await nextTick();
    for (const c of cases) {
      commands.analyzePlanetaryAll.mockResolvedValueOnce({ recipes: [unpriced], market_note: c.note });
      el.querySelector('[data-test="analyse"]').click();
      await vi.waitFor(() => expect(commands.analyzePlanetaryAll).toHaveBeenCalledTimes(cases.indexOf(c) + 1));
      await vi.waitFor(() => expect(el.querySelectorAll('[data-test="recipe-rows"] > tbody > tr').length, c.name).toBe(1));
      await vi.waitFor(() => expect(el.querySelector('[data-test="market-note"]')?.textContent ?? null, c.name).toBe(c.shown));
    }
  });
});
