import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, reactive } from 'vue';

const commands = vi.hoisted(() => ({
  fitMarketTree: vi.fn(),
  searchFitTypes: vi.fn(),
  fitCharges: vi.fn(),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import FitItemBrowser from './FitItemBrowser.vue';

const rec = (type_id, name_cn, extra = {}) => ({
  type_id, name_cn, name_en: `T${type_id}`, group_id: 1, group_name: null, category_id: 7, slot: 'high', icon_id: null,
  cpu: 0, powergrid: 0, tech_level: 1, meta_level: 0, supported: true, market_group_id: null, ...extra,
});
const TREE = [
  { id: 10, parent_id: 0, name: '武器', count: 0 },
  { id: 11, parent_id: 10, name: '炮台', count: 2 },
  { id: 12, parent_id: 10, name: '导弹', count: 0 },
  { id: 20, parent_id: 0, name: '护盾', count: 1 },
];

let mounted;
function mount(props = {}) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const state = reactive({ mode: 'module', rack: 'high', chargeGroups: [], chargeSize: null, filter: {}, title: '', current: null, ...props });
  const picked = [];
  const app = createApp({ render: () => h(FitItemBrowser, { ...state, onPick: (r) => picked.push(r) }) });
  app.mount(el);
  mounted = { app, el };
  return { el, state, picked };
}
const settle = () => vi.advanceTimersByTimeAsync(0);
const texts = (el, sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent.trim());
const button = (el, text) => [...el.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text));
function type(el, value) {
  const input = el.querySelector('[data-test="browser-search"]');
  input.value = value;
  input.dispatchEvent(new Event('input'));
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  for (const f of Object.values(commands)) f.mockReset();
  commands.fitMarketTree.mockResolvedValue(TREE);
  commands.searchFitTypes.mockResolvedValue([]);
  commands.fitCharges.mockResolvedValue([]);
});
afterEach(() => {
  vi.useRealTimers();
  mounted?.app.unmount();
  mounted?.el.remove();
  mounted = null;
});

describe('FitItemBrowser', () => {
  it('asks with the filter, shows the tree with totals, and sends a crumb with its subgroups', async () => {
    const filter = { maxCpu: 640, maxPowergrid: 1600, hideTurret: true, shipGroupId: 25, shipTypeId: 587 };
    const { el } = mount({ filter, title: '高槽装备' });
    await settle();
    expect(commands.fitMarketTree).toHaveBeenCalledWith({
      kind: 'module', slot: 'high', maxPowergrid: 1600, maxCpu: 640, rigSize: null, hideTurret: true, shipGroup: 25, shipType: 587,
    });
    expect(el.querySelector('.fit-browser__title').textContent).toBe('高槽装备');
    expect(texts(el, '.cat')).toEqual(['护盾1', '武器2']);

    commands.searchFitTypes.mockClear();
    button(el, '武器').click();
    await settle();
    // 武器 has one shown child, so it is a level of categories: no search yet.
    expect(texts(el, '.cat')).toEqual(['炮台2']);
    expect(commands.searchFitTypes).not.toHaveBeenCalled();

    commands.searchFitTypes.mockResolvedValue([rec(1, '小型炮', { cpu: 5, powergrid: 2, tech_level: 2 })]);
    button(el, '全部').click();
    await settle();
    button(el, '武器').click();
    await settle();
    expect(texts(el, '.crumb')).toEqual(['全部', '武器']);
    button(el, '炮台').click();
    await settle();
    expect(commands.searchFitTypes).toHaveBeenLastCalledWith(expect.objectContaining({ query: '', limit: 400, marketGroups: ',11,', slot: 'high', groupId: null }));
    expect(texts(el, '.row__name')).toEqual(['小型炮']);
    expect(texts(el, '.row__tags .tag')).toEqual(['T2', '高', 'CPU 5', 'PG 2']);
    expect(el.querySelector('[data-test="browser-count"]').textContent).toBe('1');
  });

  it('sends one search for three quick keystrokes, 180 ms after the last', async () => {
    const { el } = mount();
    await settle();
    commands.searchFitTypes.mockClear();
    type(el, 'a');
    await vi.advanceTimersByTimeAsync(100);
    type(el, 'ab');
    await vi.advanceTimersByTimeAsync(100);
    type(el, 'abc');
    await vi.advanceTimersByTimeAsync(179);
    expect(commands.searchFitTypes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(commands.searchFitTypes).toHaveBeenCalledTimes(1);
    expect(commands.searchFitTypes).toHaveBeenCalledWith(expect.objectContaining({ query: 'abc', marketGroups: null, limit: 400 }));
  });

  it('drops the answer of a superseded search', async () => {
    const { el } = mount();
    await settle();
    let first;
    commands.searchFitTypes
      .mockImplementationOnce(() => new Promise((r) => { first = r; }))
      .mockImplementationOnce(async () => [rec(2, '新答案')]);
    type(el, 'old');
    await vi.advanceTimersByTimeAsync(180);
    type(el, 'new');
    await vi.advanceTimersByTimeAsync(180);
    expect(texts(el, '.row__name')).toEqual(['新答案']);
    first([rec(1, '旧答案')]);
    await settle();
    expect(texts(el, '.row__name')).toEqual(['新答案']);
  });

  it('shows a failure as its text with an empty list, and falls back to no tree', async () => {
    commands.fitMarketTree.mockRejectedValue('数据库的结构与程序预期的不符\n详情：no such table: market_groups');
    commands.searchFitTypes.mockRejectedValue('数据库的结构与程序预期的不符\n详情：no such table: types');
    const { el } = mount({ mode: 'drone', rack: null });
    await settle();
    expect(el.querySelector('[data-test="browser-error"]').textContent).toBe('数据库的结构与程序预期的不符\n详情：no such table: types');
    expect(el.querySelectorAll('.row')).toHaveLength(0);
    expect(el.querySelectorAll('.cat')).toHaveLength(0);
  });

  it('keeps favourites per mode, shows only what the ship carries, and says so when none fits', async () => {
    localStorage.setItem('eve.fit.favorites.module', JSON.stringify([7, 5]));
    commands.searchFitTypes.mockResolvedValue([rec(5, '五'), rec(6, '六'), rec(7, '七')]);
    const { el } = mount();
    await settle();
    expect(texts(el, '[data-test="browser-favorites"]')).toEqual(['★ 常用2']);
    button(el, '★ 常用').click();
    await settle();
    expect(commands.searchFitTypes).toHaveBeenLastCalledWith(expect.objectContaining({ query: '', limit: 5000, marketGroups: null }));
    expect(texts(el, '.row__name')).toEqual(['七', '五']);
    expect(texts(el, '.crumb')).toEqual(['全部', '常用']);

    // Unstarring refreshes the favourites list and saves under the bare key.
    el.querySelector('.row__star').click();
    await settle();
    expect(JSON.parse(localStorage.getItem('eve.fit.favorites.module'))).toEqual([5]);
    expect(texts(el, '.row__name')).toEqual(['五']);

    // The last one gone: the list says how to start one.
    el.querySelector('.row__star').click();
    await settle();
    expect(el.querySelector('[data-test="browser-empty"]').textContent).toBe('还没有收藏。点装备右侧的 ☆ 就能加入常用，下次直接从这里拿');
    expect(localStorage.getItem('eve.fit.favorites.module')).toBe('[]');
    expect(localStorage.getItem('eve.fit.favorites.drone')).toBeNull();
  });

  it('tells a favourite list the ship cannot carry apart from an empty one', async () => {
    localStorage.setItem('eve.fit.favorites.module', '[99]');
    commands.searchFitTypes.mockResolvedValue([rec(5, '五')]);
    const { el } = mount();
    await settle();
    button(el, '★ 常用').click();
    await settle();
    expect(el.querySelector('[data-test="browser-empty"]').textContent).toBe('当前舰船装不上收藏里的装备');
  });

  it('lists charges for the weapon, narrows them by text, and has no stars or tree', async () => {
    commands.fitCharges.mockResolvedValue([rec(1, '铁质子弹 S', { category_id: 8, slot: null }), rec(2, '钨质子弹 S', { category_id: 8, slot: null })]);
    const { el, state } = mount({ mode: 'charge', rack: null, chargeGroups: [83], chargeSize: 1 });
    await settle();
    expect(commands.fitMarketTree).not.toHaveBeenCalled();
    expect(commands.fitCharges).toHaveBeenCalledWith({ groups: [83], limit: 300, chargeSize: 1 });
    expect(texts(el, '.row__name')).toEqual(['铁质子弹 S', '钨质子弹 S']);
    expect(el.querySelector('.row__star')).toBeNull();
    type(el, '钨');
    await vi.advanceTimersByTimeAsync(180);
    expect(texts(el, '.row__name')).toEqual(['钨质子弹 S']);

    commands.fitCharges.mockResolvedValue([]);
    state.chargeGroups = [];
    state.chargeSize = null;
    await settle();
    expect(commands.fitCharges).toHaveBeenLastCalledWith({ groups: [], limit: 300, chargeSize: null });
    expect(el.querySelector('[data-test="browser-empty"]').textContent).toBe('该装备没有可用弹药');
  });

  it('picks a supported row by click or Enter, never an unsupported one', async () => {
    commands.fitMarketTree.mockResolvedValue([]);
    commands.searchFitTypes.mockResolvedValue([rec(1, '能用'), rec(2, '不能用', { supported: false })]);
    const { el, picked } = mount({ current: 1 });
    await settle();
    const rows = el.querySelectorAll('.row');
    expect(rows[0].classList.contains('row--current')).toBe(true);
    expect(rows[1].getAttribute('title')).toBe('国服新物品：计算引擎暂无该类型数据，暂不可装配');
    expect(rows[1].textContent).toContain('国服新物品·暂不可算');
    rows[1].click();
    rows[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    rows[0].click();
    expect(picked.map((r) => r.type_id)).toEqual([1, 1]);
  });

  it('starts over when the ship changes but not when the allowance only moves within rounding', async () => {
    const { el, state } = mount({ filter: { maxCpu: 640.2, shipTypeId: 587 } });
    await settle();
    button(el, '武器').click();
    await settle();
    const calls = commands.fitMarketTree.mock.calls.length;
    state.filter = { maxCpu: 639.8, shipTypeId: 587 };
    await settle();
    expect(commands.fitMarketTree.mock.calls.length).toBe(calls);
    expect(texts(el, '.crumb')).toEqual(['全部', '武器']);
    state.filter = { maxCpu: 640, shipTypeId: 24688 };
    await settle();
    expect(commands.fitMarketTree.mock.calls.length).toBe(calls + 1);
    expect(texts(el, '.crumb')).toEqual(['全部']);
  });

  // Drawing 400 rows in happy-dom takes seconds on a busy machine: the default 5 s is too tight for it.
  it('warns when the list reaches 400 rows', async () => {
    commands.fitMarketTree.mockResolvedValue([]);
    commands.searchFitTypes.mockResolvedValue(Array.from({ length: 400 }, (_, i) => rec(i + 1, `件${i}`)));
    const { el } = mount({ mode: 'implant', rack: null });
    await settle();
    await nextTick();
    expect(el.textContent).toContain('结果较多，只显示前 400 条，请用分类或搜索缩小范围');
    expect(commands.searchFitTypes).toHaveBeenCalledWith(expect.objectContaining({ kind: 'implant', slot: null }));
  }, 20_000);
});
