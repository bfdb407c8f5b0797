import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clickMask } from '../../testing/mask.js';
import { createApp, h, reactive } from 'vue';

const commands = vi.hoisted(() => ({ listFitShips: vi.fn() }));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import FitShipPicker from './FitShipPicker.vue';

const ship = (type_id, group_id, name_cn, name_en, supported = true) => ({
  type_id, name_cn, name_en, group_id, group_name: null, category_id: 6, slot: null, icon_id: null,
  cpu: 0, powergrid: 0, tech_level: 1, meta_level: 0, supported, market_group_id: null,
});
const SHIPS = [
  ship(587, 25, '裂谷级', 'Rifter'),
  ship(603, 25, '小鹰级', 'Merlin'),
  ship(24688, 27, '乌鸦级', 'Raven'),
  ship(77777, 27, '国服新战列', 'Dawn Hull', false),
];

let mounted;
function mount(props = {}) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const state = reactive({ open: true, current: null, ...props });
  const events = [];
  const app = createApp({
    render: () => h(FitShipPicker, { ...state, onPick: (s) => events.push(['pick', s.type_id]), onClose: () => events.push(['close']) }),
  });
  app.mount(el);
  mounted = { app, el };
  return { el, state, events };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const texts = (el, sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent.trim());

beforeEach(() => {
  commands.listFitShips.mockReset();
});
afterEach(() => {
  mounted?.app.unmount();
  mounted?.el.remove();
  mounted = null;
});

describe('FitShipPicker', () => {
  it('is a modal dialog named by its title', async () => {
    commands.listFitShips.mockResolvedValue(SHIPS);
    const { el } = mount();
    await settle();
    const dialog = el.querySelector('[role="dialog"]');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    const title = document.getElementById(dialog.getAttribute('aria-labelledby'));
    expect(title?.textContent).toBe('选择舰船');
    expect(dialog.contains(title)).toBe(true);
  });

  it('shows the groups in class order with sizes, flags unsupported ships and highlights the current one', async () => {
    commands.listFitShips.mockResolvedValue(SHIPS);
    const { el, events } = mount({ current: 587 });
    expect(el.textContent).toContain('正在读取舰船数据…');
    await settle();
    expect(texts(el, '.ship-group__head')).toEqual(['护卫舰2', '战列舰2']);
    expect(el.querySelector('.modal-title').textContent).toBe('选择舰船');
    expect(el.querySelector('[data-type-id="587"]').classList.contains('cell--current')).toBe(true);
    const off = el.querySelector('[data-type-id="77777"]');
    expect(off.textContent).toContain('无数据');
    expect(off.getAttribute('title')).toBe('国服独有型号，装配引擎暂无数据');
    // A name the card may not hold on one line is there whole in its tooltip.
    expect(el.querySelector('[data-type-id="24688"]').getAttribute('title')).toBe('乌鸦级');
    off.click();
    el.querySelector('[data-type-id="24688"]').click();
    expect(events).toEqual([['pick', 24688]]);
  });

  it('filters by tab and text, says when nothing matches, and resets both on the next opening', async () => {
    commands.listFitShips.mockResolvedValue(SHIPS);
    const { el, state } = mount();
    await settle();
    el.querySelector('[data-tab="battleship"]').click();
    await settle();
    expect(texts(el, '.cell__name')).toEqual(['乌鸦级', '国服新战列']);
    const input = el.querySelector('[data-test="ship-search"]');
    input.value = 'rifter';
    input.dispatchEvent(new Event('input'));
    await settle();
    expect(el.textContent).toContain('没有匹配的舰船');

    state.open = false;
    await settle();
    expect(el.querySelector('[data-test="ship-picker"]')).toBeNull();
    state.open = true;
    await settle();
    expect(el.querySelector('[data-test="ship-search"]').value).toBe('');
    expect(el.querySelector('[data-tab="all"]').classList.contains('tab--on')).toBe(true);
    expect(el.querySelectorAll('.cell')).toHaveLength(4);
    expect(commands.listFitShips).toHaveBeenCalledTimes(1);
  });

  it('shows a failed load and tries again on the next opening', async () => {
    commands.listFitShips.mockRejectedValueOnce('state not managed: db').mockResolvedValueOnce(SHIPS);
    const { el, state } = mount();
    await settle();
    expect(el.querySelector('[data-test="ship-error"]').textContent).toBe('state not managed: db');
    state.open = false;
    await settle();
    state.open = true;
    await settle();
    expect(el.querySelector('[data-test="ship-error"]')).toBeNull();
    expect(el.querySelectorAll('.cell')).toHaveLength(4);
    expect(commands.listFitShips).toHaveBeenCalledTimes(2);
  });

  it('closes from the button and from a click on the mask, not from a press or a release inside', async () => {
    commands.listFitShips.mockResolvedValue(SHIPS);
    const { el, events } = mount();
    await settle();
    const mask = el.querySelector('[data-test="ship-picker"]');
    const box = el.querySelector('.modal');
    // A press alone closes nothing; nor does a press on the mask let go inside the picker, or the reverse.
    mask.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(events).toEqual([]);
    box.dispatchEvent(new Event('pointerup', { bubbles: true }));
    mask.click();
    box.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    mask.dispatchEvent(new Event('pointerup', { bubbles: true }));
    mask.click();
    expect(events).toEqual([]);
    clickMask(mask);
    el.querySelector('[data-test="ship-picker-close"]').click();
    expect(events).toEqual([['close'], ['close']]);
    expect(el.querySelector('[data-test="ship-picker-close"]').textContent).toBe('关闭');
  });
});
