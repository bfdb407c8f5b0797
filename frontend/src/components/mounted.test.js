import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, reactive } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import TypeIcon from './TypeIcon.vue';
import MarketHubPicker from './MarketHubPicker.vue';
import { useServerStore } from '../stores/server.js';

let mounted = [];
function mount(component, props) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const state = reactive({ ...props });
  const pinia = createPinia();
  setActivePinia(pinia);
  const app = createApp({ render: () => h(component, state) }).use(pinia);
  app.mount(el);
  mounted.push({ app, el });
  return { el, state, pinia };
}

afterEach(() => {
  for (const { app, el } of mounted) {
    app.unmount();
    el.remove();
  }
  mounted = [];
});

async function failImage(el) {
  el.querySelector('img').dispatchEvent(new Event('error'));
  await nextTick();
}

const img = (el) => el.querySelector('img')?.getAttribute('src') ?? null;
const glyph = (el) => el.querySelector('svg path');

describe('TypeIcon', () => {
  it('a 48 px icon asks the image server at 64 first, then draws the category glyph', async () => {
    const { el } = mount(TypeIcon, { typeId: 34, size: 48, category: 6, fallback: '三钛合金' });
    expect(img(el)).toBe('https://images.evetech.net/types/34/icon?size=64');
    await failImage(el);
    expect(img(el)).toBeNull();
    expect(glyph(el).getAttribute('stroke')).toBe('rgba(103, 215, 232, 0.78)');
    expect(el.querySelector('.type-icon').getAttribute('title')).toBe('三钛合金');
  });

  it('a render ends on the glyph after the image server fails, and a new type starts over', async () => {
    const { el, state } = mount(TypeIcon, { typeId: 587, kind: 'render', size: 64 });
    expect(img(el)).toBe('https://images.evetech.net/types/587/render?size=256');
    await failImage(el);
    expect(glyph(el)).not.toBeNull();
    state.typeId = 588;
    await nextTick();
    expect(img(el)).toBe('https://images.evetech.net/types/588/render?size=256');
  });

  it('without a type shows the glyph at once', () => {
    const { el } = mount(TypeIcon, { typeId: 0 });
    expect(img(el)).toBeNull();
    expect(glyph(el).getAttribute('d')).toBe('M12 2.5 L21.5 12 L12 21.5 L2.5 12 Z');
  });
});

describe('MarketHubPicker', () => {
  it('shows the valuation chip on a Chinese server and the hub list after a switch to tranquility', async () => {
    const { el } = mount(MarketHubPicker, { modelValue: 10000002 });
    const server = useServerStore();
    server.current = { id: 'dawn', data_source: 'ceve_market' };
    await nextTick();
    expect(el.querySelector('.valuation-chip').textContent).toBe('\u00a0估值星系：索巴色基');
    expect(el.querySelector('.app-select')).toBeNull();
    server.current = { id: 'tranquility', data_source: 'esi' };
    await nextTick();
    expect(el.querySelector('.valuation-chip')).toBeNull();
    expect(el.querySelector('.app-select .value').textContent).toBe('吉他');
  });
  it('names a hub as the page names its system', async () => {
    const { el } = mount(MarketHubPicker, { modelValue: 10000002, systemNames: { 30000142: 'Jita', 30001363: '索巴色基' } });
    useServerStore().current = { id: 'tranquility', data_source: 'esi' };
    await nextTick();
    expect(el.querySelector('.app-select .value').textContent).toBe('Jita');
  });
});

describe('AppSelect', () => {
  it('opens on a click, chooses with the keys, and closes on a press outside', async () => {
    const AppSelect = (await import('./AppSelect.vue')).default;
    const chosen = [];
    const options = [
      { value: 'a', label: '甲' },
      { value: 'b', label: '乙', hint: '次选' },
      { value: 'c', label: '丙' },
    ];
    const { el, state } = mount(AppSelect, { modelValue: 'zz', options, 'onUpdate:modelValue': (v) => chosen.push(v) });
    const trigger = el.querySelector('.app-select');
    expect(trigger.querySelector('.value').textContent).toBe('请选择');

    trigger.click();
    await nextTick();
    const panel = () => document.body.querySelector('.app-select-panel');
    expect(panel().querySelector('.highlighted').textContent).toContain('甲');
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await nextTick();
    expect(chosen).toEqual(['b']);
    expect(panel()).toBeNull();

    state.modelValue = 'b';
    trigger.click();
    await nextTick();
    expect(panel().querySelector('.selected').textContent).toContain('✓');
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await nextTick();
    expect(panel()).toBeNull();

    state.options = [];
    await nextTick();
    trigger.click();
    await nextTick();
    expect(panel().textContent).toBe('暂无可选项');
  });

  it('is a named list whose highlighted option the button points at, and Tab closes it', async () => {
    const AppSelect = (await import('./AppSelect.vue')).default;
    const options = [
      { value: 1, label: '甲' },
      { value: 2, label: '乙' },
    ];
    const { el, state } = mount(AppSelect, { modelValue: 1, options, label: '市场' });
    const trigger = el.querySelector('.app-select');
    const panel = () => document.body.querySelector('.app-select-panel');
    expect(trigger.getAttribute('role')).toBe('combobox');
    expect(trigger.getAttribute('aria-label')).toBe('市场：甲');
    trigger.focus();
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    await nextTick();
    expect(panel().getAttribute('aria-label')).toBe('市场');
    expect(trigger.getAttribute('aria-controls')).toBe(panel().id);
    const pointed = () => document.getElementById(trigger.getAttribute('aria-activedescendant'))?.textContent;
    expect(pointed()).toContain('甲');
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    await nextTick();
    expect(pointed()).toContain('乙');
    expect(document.activeElement).toBe(trigger);
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    await nextTick();
    expect(panel()).toBeNull();
    expect(trigger.hasAttribute('aria-activedescendant')).toBe(false);

    // Without the prop, the <label> around the button names the list.
    state.label = '';
    await nextTick();
    const wrapper = document.createElement('label');
    wrapper.append('关联人物 ');
    el.parentElement.insertBefore(wrapper, el);
    wrapper.appendChild(el);
    trigger.click();
    await nextTick();
    expect(panel().getAttribute('aria-label')).toBe('关联人物');
    trigger.click();
  });
});
