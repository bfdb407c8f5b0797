// A server switch with the fitting page alive, kept out of sight as the frame keeps it: the switch goes
// through, is remembered, and the page has the new server's own fit.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const commands = vi.hoisted(() => ({
  listFitSkills: vi.fn(),
  fitTypeInfo: vi.fn(),
  fitChargeGroups: vi.fn(),
  fitChargeSize: vi.fn(),
  switchServer: vi.fn(),
  cacheStats: vi.fn(),
  getServerStatus: vi.fn(),
  fitMarketTree: vi.fn(),
  searchFitTypes: vi.fn(),
  fitCharges: vi.fn(),
  listFitShips: vi.fn(),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));
vi.mock('./fitEngine.js', () => ({
  ensureEngine: async () => ({}),
  engineLoaded: () => true,
  engineProgress: () => ({ received: 0, total: null }),
  onEngineProgress: () => () => {},
  calculateFit: () => ({ ship: { attributes: new Map() }, items: [], violations: [] }),
  canActivate: () => null,
  exportEftText: () => '',
  importEftFit: async () => {
    throw new Error('not here');
  },
}));

import { KeepAlive, createApp, h, nextTick, shallowRef } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { useServerStore } from '../../stores/server.js';
import FitView from './FitView.vue';

const PROFILES = { serenity: '晨曦', dawn: '曙光', tranquility: '宁静' };
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

let app;
let el;
beforeEach(() => {
  localStorage.clear();
  for (const fn of Object.values(commands)) fn.mockReset();
  commands.listFitSkills.mockResolvedValue([{ id: 3300, name_cn: '射击学', name_en: 'Gunnery' }]);
  commands.fitTypeInfo.mockResolvedValue([]);
  commands.fitChargeGroups.mockResolvedValue([]);
  commands.fitChargeSize.mockResolvedValue(null);
  commands.switchServer.mockImplementation(async (id) => ({ id, label: PROFILES[id] }));
  commands.cacheStats.mockResolvedValue({ cached_prices: 0 });
  commands.fitMarketTree.mockResolvedValue([]);
  commands.searchFitTypes.mockResolvedValue([]);
  commands.fitCharges.mockResolvedValue([]);
  commands.listFitShips.mockResolvedValue([]);
  commands.getServerStatus.mockImplementation(async (id) => ({ id, state: 'online', players: 1 }));
});
afterEach(() => {
  app?.unmount();
  el?.remove();
});

// The page inside a KeepAlive, shown or put away as the frame does it.
function mountKept(startOn) {
  el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  useServerStore().current = { id: startOn, label: PROFILES[startOn] };
  const page = shallowRef(FitView);
  app = createApp({ render: () => h(KeepAlive, null, [page.value ? h(page.value) : null]) }).use(pinia);
  app.mount(el);
  return page;
}

describe('a server switch with the fitting page alive', () => {
  it.each([
    ['shown', true],
    ['kept out of sight', false],
  ])('goes through to every server and is remembered, the page %s', async (_name, shown) => {
    const page = mountKept('serenity');
    await settle();
    if (!shown) {
      page.value = null;
      await nextTick();
    }
    const server = useServerStore();
    for (const id of ['dawn', 'tranquility', 'serenity', 'dawn']) {
      expect(await server.switchTo(id)).toBe(true);
      expect(server.lastError).toBe('');
      expect(localStorage.getItem('orvelle.server')).toBe(id);
      expect(JSON.parse(localStorage.getItem('orvelle.fit.docs'))[id]).toMatchObject({ shipId: 587, allSkillsV: true });
    }
    expect(server.revision).toBe(4);
    if (!shown) {
      page.value = FitView;
      await settle();
      expect(el.querySelector('.fit-view')).not.toBeNull();
    }
  });
});
