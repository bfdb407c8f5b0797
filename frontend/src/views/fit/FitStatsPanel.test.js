import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, reactive } from 'vue';
import FitStatsPanel from './FitStatsPanel.vue';
import { buildEngineFit, deriveFitStats, sharedWith } from './fitStats.js';

let mounted = [];
function mount(props) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const state = reactive({ ...props });
  const app = createApp({ render: () => h(FitStatsPanel, state) });
  app.mount(el);
  mounted.push({ app, el });
  return { el, state };
}

afterEach(() => {
  for (const { app, el } of mounted) {
    app.unmount();
    el.remove();
  }
  mounted = [];
});

const attrs = (obj) => new Map(Object.entries(obj).map(([id, value]) => [Number(id), { base: value, value }]));

function statsFor(ship, cpu) {
  const doc = {
    shipId: 587,
    racks: { high: [{ type_id: 486, charge_type_id: 185, state: 'active' }], medium: [], low: [], rig: [], subsystem: [] },
    implants: [], boosters: [], drones: [{ type_id: 2486, quantity: 2 }], fighters: [], cloud: [],
    profile: { em: 25, exp: 25, kin: 25, therm: 25 },
  };
  const fit = buildEngineFit(doc, {});
  const calculate = () => ({
    ship: { attributes: attrs({ ...ship, 49: cpu }) },
    items: fit.items.map((item, k) => ({ attributes: attrs(k === 0 ? { [-12]: 31.25, 51: 3000, 54: 1200, 158: 6000 } : { [-12]: 12 }) })),
    violations: [{ target: { type: 'ship' }, rule: { type: 'resource', resource: 'cpu', used: cpu, available: 130 } }],
  });
  return { doc, ...deriveFitStats(doc, {}, { calculate }) };
}

const SHIP = { 263: 450, 479: 625000, 265: 350, 9: 380, [-12]: 55.25, [-14]: 24, [-11]: 120, 48: 130, 11: 41, 15: 20,
  482: 250, 55: 125000, [-72]: 100, 76: 22500, 37: 365, 1271: 10, 1273: 10 };

describe('FitStatsPanel', () => {
  it('tells that it is calculating, or that a ship is to be chosen', async () => {
    const { el, state } = mount({ stats: null, loading: true });
    expect(el.textContent).toContain('正在计算装配…');
    state.loading = false;
    await nextTick();
    expect(el.textContent).toContain('选择舰船后开始装配');
  });

  it('shows the numbers, the rows, the violations and the bar styles', async () => {
    const { doc, stats, violations } = statsFor(SHIP, 125);
    const cache = new Map([[486, { name_cn: '200mm自动加农炮 I', name_en: '200mm AutoCannon I' }], [185, { name_cn: '电磁脉冲弹 S' }]]);
    const { el, state } = mount({ stats, violations, typeCache: cache, profile: doc.profile, cloudActive: true });
    const text = el.textContent;
    expect(text).toContain('已计入云计算矩阵加成');
    expect(text).toContain('装配检查 · 1 项');
    expect(text).toContain('承伤分布 · EM 25 / 爆炸 25 / 动能 25 / 热能 25');
    expect(text).toContain('450 HP');
    expect(text).toContain('回充 10分25秒');
    expect(text).toContain('55.3');
    expect(text).toContain('200mm自动加农炮 I · 电磁脉冲弹 S');
    expect(text).toContain('射程 1.2 千米');
    expect(text).toContain('+6.0 千米');
    expect(text).toContain('物品 2486');
    expect(text).toContain('×2 · 单架 12.0');
    expect(text).toContain('稳定');
    expect(text).toContain('22.5 千米');
    expect(text).not.toContain('舰载机');
    // One set of units on the page, the header's: no Latin unit after a number in any card.
    const figures = [...el.querySelectorAll('dd, .fit-rows small, .fit-layer__foot, .fit-layer__head')].map((n) => n.textContent).join('|');
    expect(figures.match(/\d\s*(m\/s|km|kg|mm|m³|AU\/s|GJ\/s|m|s)(?![a-zA-Z])/g)).toBeNull();
    for (const unit of ['米/秒', '千克', '毫米', 'AU/秒', '立方米', 'GJ/秒']) expect(text).toContain(unit);
    const cpuBar = () => el.querySelector('.fit-resource .fit-bar i');
    expect(cpuBar().className).toBe('tight');
    expect(el.querySelector('.fit-violation--error').textContent).toBe('处理器不足：占用 125 / 可用 130');

    const over = statsFor(SHIP, 200);
    state.stats = over.stats;
    await nextTick();
    expect(cpuBar().className).toBe('over');
    expect(cpuBar().style.width).toBe('100%');
  });

  it('shows every changed value when the statistics keep their unchanged parts', async () => {
    const first = statsFor(SHIP, 125);
    const { el, state } = mount({ stats: first.stats, violations: first.violations, profile: first.doc.profile });
    const card = (name) => el.querySelector(`[data-card="${name}"]`).textContent;
    const targeting = el.querySelector('[data-card="targeting"]').innerHTML;
    expect(card('navigation')).toContain('365 米/秒');
    // The align time is one of the page's key values above: the card does not write it a second way.
    expect(card('navigation')).not.toContain('起跳');

    const next = statsFor({ ...SHIP, 37: 412, 263: 500 }, 128);
    state.stats = sharedWith(first.stats, next.stats);
    state.violations = sharedWith(first.violations, next.violations);
    await nextTick();
    expect(state.stats.target).toStrictEqual(first.stats.target);
    expect(card('navigation')).toContain('412 米/秒');
    expect(card('defence')).toContain('500 HP');
    expect(card('resources')).toContain('128.0 / 130.0');
    expect(el.querySelector('.fit-violation').textContent).toBe('处理器不足：占用 128 / 可用 130');
    expect(el.querySelector('[data-card="targeting"]').innerHTML).toBe(targeting);

    state.profile.em = 40;
    await nextTick();
    expect(card('defence')).toContain('EM 40 / 爆炸 25');
  });

  // The engine's seconds to empty decide what the card shows: the stable level, or when it runs dry.
  it.each([
    ['a stable capacitor', { [-72]: 91.26, [-7]: -1 }, '稳定 91.3%', '稳定水平', '91.3%', '91.26%'],
    ['one that runs dry', { [-72]: 0, [-7]: 84.4 }, '1分24秒耗尽', '耗尽时间', '1分24秒', '0%'],
    ['one that runs dry later', { [-72]: 0, [-7]: 192.7 }, '3分12秒耗尽', '耗尽时间', '3分12秒', '0%'],
  ])('shows %s', (_name, cap, state, label, value, width) => {
    const { stats } = statsFor({ ...SHIP, ...cap }, 100);
    const { el } = mount({ stats });
    const card = el.querySelector('[data-card="capacitor"]');
    expect(card.querySelector('[data-test="cap-state"]').textContent).toBe(state);
    expect(card.querySelector('dt').textContent).toBe(label);
    expect(card.querySelector('[data-test="cap-value"]').textContent).toBe(value);
    expect(card.querySelector('.fit-bar i').style.width).toBe(width);
  });
});
