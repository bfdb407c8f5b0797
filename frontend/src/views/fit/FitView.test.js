import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const commands = vi.hoisted(() => ({
  listFitSkills: vi.fn(),
  fitTypeInfo: vi.fn(),
  fitChargeGroups: vi.fn(),
  fitChargeSize: vi.fn(),
  fitAttrValue: vi.fn(),
  fitMarketTree: vi.fn(),
  searchFitTypes: vi.fn(),
  fitCharges: vi.fn(),
  listFitShips: vi.fn(),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));
const engine = vi.hoisted(() => ({ calculate: vi.fn(), canActivate: vi.fn(), importEft: vi.fn(), ensure: vi.fn(), loaded: false }));
vi.mock('./fitEngine.js', () => ({
  ensureEngine: () => engine.ensure(),
  engineLoaded: () => engine.loaded,
  engineProgress: () => ({ received: 0, total: null }),
  onEngineProgress: () => () => {},
  calculateFit: (fit) => engine.calculate(fit),
  canActivate: (typeId) => engine.canActivate(typeId),
  exportEftText: () => '',
  importEftFit: (text) => engine.importEft(text),
}));

import { nextTick } from 'vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { answerAsks } from '../../testing/asks.js';
import { useServerStore } from '../../stores/server.js';
import FitView from './FitView.vue';
import { loadSkills } from './fitSession.js';

const attrs = (obj) => new Map(Object.entries(obj).map(([id, value]) => [Number(id), { base: value, value }]));
// A hull with five high slots, two medium, one low; every item of the fit gets an empty output.
function calculation(fit) {
  return {
    ship: { attributes: attrs({ 14: 5, 13: 2, 12: 1, 1137: 0, 263: 400, 265: 300, 9: 350, 48: 130, 11: 40 }) },
    items: fit.items.map(() => ({ attributes: new Map() })),
    violations: [],
  };
}
const settle = async (ms = 0) => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, ms));
};
const stored = (key) => JSON.parse(localStorage.getItem(`orvelle.${key}`));

let mounted;
beforeEach(() => {
  localStorage.clear();
  for (const fn of Object.values(commands)) fn.mockReset();
  commands.listFitSkills.mockResolvedValue([{ id: 3300, name_cn: '射击学', name_en: 'Gunnery' }]);
  commands.fitTypeInfo.mockResolvedValue([]);
  commands.fitChargeGroups.mockResolvedValue([]);
  commands.fitChargeSize.mockResolvedValue(null);
  commands.fitMarketTree.mockResolvedValue([]);
  commands.searchFitTypes.mockResolvedValue([]);
  commands.fitCharges.mockResolvedValue([]);
  commands.listFitShips.mockResolvedValue([]);
  engine.calculate.mockReset();
  engine.calculate.mockImplementation(calculation);
  engine.canActivate.mockReset();
  engine.canActivate.mockReturnValue(null);
  engine.importEft.mockReset();
  engine.importEft.mockRejectedValue(new Error('not here'));
  engine.ensure.mockReset();
  engine.ensure.mockResolvedValue({});
  engine.loaded = false;
});
afterEach(() => {
  mounted?.app.unmount();
  mounted?.el.remove();
  mounted = null;
});

describe('FitView', () => {
  // A figure the guard clamped as 完成 was pressed shows its note first: the fit keeps nothing unseen.
  it('shows a clamped damage share before 完成 closes the profile', async () => {
    mounted = mountWithPinia(FitView, { id: 'serenity', label: '晨曦' });
    await settle();
    [...mounted.el.querySelectorAll('button')].find((b) => b.textContent.trim() === '承伤分布').click();
    await settle();
    const em = [...mounted.el.querySelectorAll('.fit-profile label')].find((l) => l.textContent.startsWith('电磁')).querySelector('input');
    em.focus();
    em.value = '5000';
    em.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
    em.dispatchEvent(new Event('change', { bubbles: true }));
    const done = [...mounted.el.querySelectorAll('.fit-dialog button')].find((b) => b.textContent.trim() === '完成');
    done.click();
    await settle();
    expect(mounted.el.querySelector('.fit-profile')).not.toBeNull();
    expect(mounted.el.querySelector('.fit-profile [data-test="num-note"]').textContent).toContain('5,000 超过上限，按 1,000 计算');
    done.click();
    await settle();
    expect(mounted.el.querySelector('.fit-profile')).toBeNull();
    expect(stored('fit.docs').serenity.profile.em).toBe(1000);
  });

  it('gives a first start a new Rifter document on the server and shows its numbers', async () => {
    mounted = mountWithPinia(FitView, { id: 'serenity', label: '晨曦' });
    await settle();
    const doc = stored('fit.docs').serenity;
    expect(doc).toMatchObject({ name: '未命名配置', shipId: 587, allSkillsV: true, profile: { em: 25, exp: 25, kin: 25, therm: 25 } });
    expect(doc.racks.high).toEqual([null, null, null, null, null]);
    expect(engine.calculate).toHaveBeenCalled();
    expect(engine.calculate.mock.calls.at(-1)[0].character.skills).toEqual({ 3300: 5 });
    expect(mounted.el.querySelector('[data-key="ehp"] .fit-key__value').textContent).not.toBe('—');
    // The cloud button belongs to dawn alone.
    expect(mounted.el.textContent).not.toContain('云计算矩阵');
    // A toggle says its state, not its colour alone.
    expect([...mounted.el.querySelectorAll('button')].find((b) => b.textContent.trim() === '全技能 V').getAttribute('aria-pressed')).toBe('true');
  });

  it('while the engine and the names load, says so and shows no empty racks, no ship prompt and no bare numbers', async () => {
    let loaded;
    engine.ensure.mockReturnValue(new Promise((resolve) => {
      loaded = resolve;
    }));
    let named;
    commands.fitTypeInfo.mockReturnValue(new Promise((resolve) => {
      named = resolve;
    }));
    mounted = mountWithPinia(FitView, { id: 'tranquility', label: '宁静' });
    await settle();
    const text = () => mounted.el.textContent;
    expect(mounted.el.querySelector('[data-test="engine-loading"]').textContent).toBe('正在加载装配引擎和舰船数据…');
    expect(mounted.el.querySelector('[data-test="stats-loading"]').textContent).toBe('正在加载装配引擎…');
    expect(mounted.el.querySelector('[data-test="ship-name"]').textContent).toBe('读取中…');
    for (const wrong of ['仅首次', '该舰船没有此槽位', '选择舰船后开始装配', '物品 587', ' 高 0 ']) expect(text()).not.toContain(wrong);
    expect(text()).toContain(' 高 — · 中 — · 低 — · 改装 — ');

    loaded({});
    await settle();
    expect(mounted.el.querySelector('[data-key="ehp"] .fit-key__value').textContent).not.toBe('—');
    expect(mounted.el.querySelector('[data-rack="high"] h4').textContent).toContain('0/5');
    expect(text()).toContain('该舰船没有此槽位'); // the test hull has no rigs, now known
    named([{ type_id: 587, name_cn: '裂谷级', name_en: 'Rifter' }]);
    await settle();
    expect(mounted.el.querySelector('[data-test="ship-name"]').textContent).toBe('裂谷级');
  });

  it('with the engine and skills already loaded, shows the numbers in its first render and loads nothing', async () => {
    await loadSkills();
    engine.loaded = true;
    commands.listFitSkills.mockClear();
    mounted = mountWithPinia(FitView, { id: 'serenity', label: '晨曦' });
    // No wait at all: mounted is drawn with the figures.
    expect(mounted.el.querySelector('[data-key="ehp"] .fit-key__value').textContent).not.toBe('—');
    expect(mounted.el.querySelector('[data-test="engine-loading"]')).toBeNull();
    expect(mounted.el.querySelector('[data-test="stats-loading"]')).toBeNull();
    await settle();
    expect(engine.ensure).not.toHaveBeenCalled();
    expect(commands.listFitSkills).not.toHaveBeenCalled();
  });

  it('cuts a rack longer than the hull once, with one toast', async () => {
    const module = { type_id: 486, charge_type_id: null, state: 'active' };
    localStorage.setItem('orvelle.fit.docs', JSON.stringify({
      dawn: { id: 'fit-1', name: '七门炮', shipId: 587, racks: { high: Array(7).fill(module) } },
    }));
    mounted = mountWithPinia(FitView, null);
    await settle(20);
    const doc = stored('fit.docs').dawn;
    expect(doc.racks.high).toHaveLength(5);
    // The damaged document was repaired rather than breaking the page.
    expect(doc.boosters).toEqual([null, null, null]);
    expect(mounted.el.querySelector('[data-test="toast"]').textContent).toBe('换船后多余的装备已移除');
    expect(mounted.el.textContent).toContain('云计算矩阵');
  });

  // 清空, 载入 and 删除 each take something the player made: asked first, and 取消 keeps it.
  it.each([
    ['清空', null, '确定清空当前装配「两门炮」吗？已装的 2 件会被移除，此操作不可撤销。'],
    ['载入', '存档一', '载入「存档一」将替换当前装配「两门炮」'],
    ['删除', '存档一', '确定删除已保存的配置「存档一」吗？此操作不可撤销。'],
  ])('asks before %s, and 取消 keeps the fit and the saved fits', async (action, savedName, question) => {
    const module = { type_id: 486, charge_type_id: null, state: 'active' };
    const fitted = { id: 'fit-1', name: '两门炮', shipId: 587, racks: { high: [module, module] } };
    localStorage.setItem('orvelle.fit.docs', JSON.stringify({ dawn: fitted }));
    localStorage.setItem('orvelle.fit.saved', JSON.stringify([{ ...fitted, id: 'fit-2', name: '存档一', racks: { high: [module] } }]));
    mounted = mountWithPinia(FitView, null);
    await settle(20);
    const press = () => {
      if (!savedName) return [...mounted.el.querySelectorAll('.fit-actions .btn')].find((b) => b.textContent === '清空').click();
      const row = [...mounted.el.querySelectorAll('[data-test="saved-fit"]')].find((r) => r.textContent.includes(savedName));
      return [...row.querySelectorAll('button')].find((b) => b.textContent === action).click();
    };
    const open = async () => {
      if (!savedName) return;
      [...mounted.el.querySelectorAll('.fit-actions .btn')].find((b) => b.textContent === '载入').click();
      await settle();
    };
    const before = { docs: localStorage.getItem('orvelle.fit.docs'), saved: localStorage.getItem('orvelle.fit.saved') };

    const no = answerAsks(false);
    await open();
    press();
    await settle();
    no.stop();
    expect(no.asked).toHaveLength(1);
    expect(no.asked[0]).toContain(question);
    expect(localStorage.getItem('orvelle.fit.docs')).toBe(before.docs);
    expect(localStorage.getItem('orvelle.fit.saved')).toBe(before.saved);

    const yes = answerAsks(true);
    press();
    await settle();
    yes.stop();
    const after = { doc: stored('fit.docs').dawn, saved: stored('fit.saved') };
    if (action === '清空') expect(after.doc.racks.high.filter(Boolean)).toHaveLength(0);
    if (action === '载入') expect(after.doc.name).toBe('存档一');
    if (action === '删除') expect(after.saved).toEqual([]);
  });

  it('shows the unsupported note when the engine cannot calculate the hull', async () => {
    engine.calculate.mockImplementation(() => {
      throw new Error('unknown type');
    });
    mounted = mountWithPinia(FitView, { id: 'tranquility', label: '宁静' });
    await settle();
    expect(mounted.el.querySelector('[data-test="unsupported"]').textContent).toContain('该舰船暂无装配数据');
  });
  it('keeps one document per server and counts cloud bonuses on dawn alone', async () => {
    const cloud = [{ id: 'c-1', attrId: 263, percent: 100, flat: 0, note: '' }];
    localStorage.setItem('orvelle.fit.docs', JSON.stringify({
      dawn: { id: 'fit-d', name: '曙光的', shipId: 587, cloud },
      serenity: { id: 'fit-s', name: '晨曦的', shipId: 587, cloud },
    }));
    mounted = mountWithPinia(FitView, { id: 'dawn', label: '曙光' });
    await settle();
    const ehp = () => mounted.el.querySelector('[data-key="ehp"] .fit-key__value').textContent;
    const name = () => mounted.el.querySelector('.fit-name').value;
    expect(name()).toBe('曙光的');
    const onDawn = ehp();
    const server = useServerStore();
    server.current = { id: 'serenity', label: '晨曦' };
    await nextTick();
    await settle();
    expect(name()).toBe('晨曦的');
    expect(ehp()).not.toBe(onDawn);
    expect(mounted.el.textContent).not.toContain('云计算矩阵');
    server.current = { id: 'dawn', label: '曙光' };
    await nextTick();
    await settle();
    expect([name(), ehp()]).toEqual(['曙光的', onDawn]);
  });

  it('shows a passive module and a rig in their real state, with no active choice', async () => {
    const module = (type_id) => ({ type_id, charge_type_id: null, state: 'active' });
    localStorage.setItem('orvelle.fit.docs', JSON.stringify({
      dawn: { id: 'fit-1', name: '被动', shipId: 587, racks: { high: [module(486)], low: [module(2048)], rig: [module(31788)] } },
    }));
    // The engine lowers the rig to online and lets the damage control run at active, as for every module.
    const states = { 486: ['active', 'overload'], 2048: ['active', 'active'], 31788: ['online', 'online'] };
    engine.calculate.mockImplementation((fit) => ({
      ...calculation(fit),
      ship: { attributes: attrs({ 14: 1, 13: 0, 12: 1, 1137: 1 }) },
      items: fit.items.map((item) => ({ attributes: new Map(), state: states[item.type_id][0], max_state: states[item.type_id][1] })),
    }));
    engine.canActivate.mockImplementation((typeId) => typeId === 486);
    mounted = mountWithPinia(FitView, null);
    await settle(20);
    const chip = (rack) => mounted.el.querySelector(`[data-rack="${rack}"] .fit-state`);
    expect(chip('high').textContent).toBe('启用');
    expect(chip('low').textContent).toBe('在线');
    expect(chip('low').title).toBe('状态：在线（点击切换 在线/离线）');
    expect(chip('rig').textContent).toBe('在线');
    // Running as far as it goes: not drawn as switched down.
    expect(chip('low').closest('.fit-slot').classList.contains('dim')).toBe(false);
    chip('low').click();
    await settle(20);
    expect(chip('low').textContent).toBe('离线');
    expect(stored('fit.docs').dawn.racks.low[0].state).toBe('offline');
    chip('low').click();
    await settle(20);
    expect(chip('low').textContent).toBe('在线');
  });

  it('refuses a paste above 1 MB before the box takes it, and holds a long one out of the box', async () => {
    mounted = mountWithPinia(FitView, null);
    await settle();
    [...mounted.el.querySelectorAll('.fit-actions .btn')].find((b) => b.textContent === '导入装配').click();
    await nextTick();
    const box = mounted.el.querySelector('[data-test="eft-text"]');
    const paste = (text) => {
      const event = new Event('paste', { bubbles: true, cancelable: true });
      event.clipboardData = { getData: (type) => (type === 'text/plain' ? text : '') };
      box.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(paste('x'.repeat(1024 * 1024 + 1))).toBe(true);
    await nextTick();
    expect(mounted.el.querySelector('[data-test="eft-message"]').textContent).toBe('粘贴内容超过 1 MB，已拒绝（装配文本通常只有几 KB）');
    expect(box.value).toBe('');
    expect(engine.importEft).not.toHaveBeenCalled();

    const long = Array.from({ length: 10_000 }, () => 'Damage Control I').join('\n');
    expect(paste(long)).toBe(true);
    await nextTick();
    expect(box.value.split('\n').length).toBeLessThan(50);
    expect(box.readOnly).toBe(true);
    expect(mounted.el.querySelector('[data-test="eft-held"]').textContent).toContain('已粘贴 166 KB 文本');
    [...mounted.el.querySelectorAll('.fit-dialog .btn')].find((b) => b.textContent === '解析并载入').click();
    await settle();
    // The whole text goes to the engine, not the start the box shows.
    expect(engine.importEft).toHaveBeenCalledWith(long);
  });

  it('lists the lines an import did not fit, with the line numbers of the box, and stays open', async () => {
    const dc = (index) => ({ type_id: 2048, slot: { type: 'low', index }, state: 'active' });
    engine.importEft.mockResolvedValue({
      fit: { name: '六损控', ship: { type_id: 587 }, items: [dc(0), { type_id: 185, slot: { type: 'cargo' }, quantity: 100, state: 'offline' }] },
      itemLines: [2, 10],
      skipped: [
        { line: 3, text: 'Damage Control II', reason: 'max_group', allowed: 1 },
        { line: 7, text: 'Damage Control II', reason: 'max_group', allowed: 1 },
      ],
    });
    mounted = mountWithPinia(FitView, null);
    await settle();
    [...mounted.el.querySelectorAll('.fit-actions .btn')].find((b) => b.textContent === '导入装配').click();
    await nextTick();
    const box = mounted.el.querySelector('[data-test="eft-text"]');
    const text = '[Rifter, 六损控]\nDamage Control II\nDamage Control II\n\n\n\nDamage Control II\n\n\nEMP S x100';
    box.value = `\n\n${text}\n`;
    box.dispatchEvent(new Event('input'));
    [...mounted.el.querySelectorAll('.fit-dialog .btn')].find((b) => b.textContent === '解析并载入').click();
    await settle();
    expect(engine.importEft).toHaveBeenCalledWith(text);
    const rows = [...mounted.el.querySelectorAll('[data-test="eft-report"] li')].map((li) => [...li.children].map((c) => c.textContent).join(' | '));
    // Two blank lines stood before the header in the box: every number is two further on.
    expect(rows).toEqual([
      '第 5 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
      '第 9 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
      '第 12 行 | EMP S x100 | 货舱物品不会导入配置',
    ]);
    expect(mounted.el.querySelector('[data-test="eft-report"]').textContent).toContain('装配已导入，3 行未能按原文装上：');
    expect(mounted.el.querySelector('[data-test="toast"]').textContent).toBe('装配已导入，3 行未能装上');
    expect(stored('fit.docs').dawn.racks.low[0].type_id).toBe(2048);
    expect(stored('fit.docs').dawn.name).toBe('六损控');
  });

  it('tells an import failure in Chinese, with no English line beneath a reason it could tell', async () => {
    engine.importEft.mockRejectedValue(new Error('unknown type Foo Bar Module II'));
    mounted = mountWithPinia(FitView, null);
    await settle();
    [...mounted.el.querySelectorAll('.fit-actions .btn')].find((b) => b.textContent === '导入装配').click();
    await nextTick();
    const box = mounted.el.querySelector('[data-test="eft-text"]');
    box.value = '[Rifter, x]\nFoo Bar Module II';
    box.dispatchEvent(new Event('input'));
    [...mounted.el.querySelectorAll('.fit-dialog .btn')].find((b) => b.textContent === '解析并载入').click();
    await settle();
    expect(mounted.el.querySelector('[data-test="eft-message"]').textContent).toBe('导入失败：不认识的物品「Foo Bar Module II」');
    expect(mounted.el.querySelector('[data-test="eft-detail"]')).toBeNull();
  });
});
