import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';

const commands = vi.hoisted(() => ({
  sdeSearchTypes: vi.fn(),
  listCharacters: vi.fn(async () => []),
  getMultiManufacturingPlan: vi.fn(() => new Promise(() => {})),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import MultiPlanView from './MultiPlanView.vue';
import { loadSettings } from './facilities.js';
import { useServerStore } from '../../stores/server.js';

let app;
let el;
afterEach(() => {
  app?.unmount();
  el?.remove();
  localStorage.clear();
});

function mount() {
  el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  useServerStore().current = { id: 'tranquility', label: '宁静' };
  app = createApp({ render: () => h(MultiPlanView, { regionId: 10000002, facility: loadSettings('tranquility') }) }).use(pinia);
  app.mount(el);
}

async function search(text) {
  const box = el.querySelector('[data-test="plan-search"]');
  box.value = text;
  box.dispatchEvent(new Event('input'));
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
  await vi.waitFor(() => expect(el.querySelector('[data-test="plan-hit"]')).not.toBeNull());
}

describe('MultiPlanView search', () => {
  it('closes the result list once a product is added, whether it was new or already planned', async () => {
    commands.sdeSearchTypes.mockResolvedValue([
      { type_id: 587, name: 'Rifter', name_cn: '裂谷级' },
      { type_id: 2048, name: 'Damage Control II', name_cn: '损伤控制 II' },
    ]);
    mount();
    await search('Rifter');
    el.querySelector('[data-test="plan-hit"]').click();
    await nextTick();
    expect(el.querySelector('[data-test="plan-hits"]')).toBeNull();
    expect(el.querySelector('[data-test="plan-message"]').textContent).toBe('✓ 已加入「裂谷级」，设置数量后点击「生成制造规划」');
    expect(el.querySelectorAll('[data-test="project-row"]').length).toBe(1);
    // The search text stays, so Enter brings the list back for the next pick.
    expect(el.querySelector('[data-test="plan-search"]').value).toBe('Rifter');

    await search('Rifter');
    el.querySelector('[data-test="plan-hit"]').click();
    await nextTick();
    expect(el.querySelector('[data-test="plan-hits"]')).toBeNull();
    expect(el.querySelector('[data-test="plan-message"]').textContent).toBe('✓ 「裂谷级」已经在规划里了');
    expect(el.querySelectorAll('[data-test="project-row"]').length).toBe(1);
  });
});
