import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge.js', () => ({ invoke: vi.fn(async () => 'answer') }));
const { invoke } = await import('../bridge.js');
const c = await import('./commands.js');

beforeEach(() => invoke.mockClear());

// Arguments go out under the dispatcher's keys, with the defaults the views rely on.
const cases = [
  [() => c.fetchEsiPrices(10000002, [34, 35]), 'fetch_esi_prices', { regionId: 10000002, typeIds: [34, 35], force: false }],
  [() => c.fetchEsiPrices(10000002, [34], true), 'fetch_esi_prices', { regionId: 10000002, typeIds: [34], force: true }],
  [() => c.fetchEsiPricesOutcome(10000002, [34]), 'fetch_esi_prices', { regionId: 10000002, typeIds: [34], force: false, withOutcome: true }],
  [() => c.analyzePlanetaryAll(10000002, undefined, 'recipes-1'), 'analyze_planetary_all', { regionId: 10000002, salesTaxRate: undefined, withOutcome: true, jobId: 'recipes-1' }],
  [() => c.fetchMarketOrders(34), 'fetch_market_orders', { typeId: 34, fromSystemId: null }],
  [() => c.fetchMarketOrders(34, 30000142), 'fetch_market_orders', { typeId: 34, fromSystemId: 30000142 }],
  [() => c.searchSystems('吉他'), 'search_systems', { query: '吉他', limit: 12 }],
  [() => c.getPriceHistory(1, 34), 'get_price_history', { regionId: 1, typeId: 34, limit: 240 }],
  [() => c.sdeSearchTypes('三钛'), 'sde_search_types', { query: '三钛', limit: 50 }],
  [() => c.sdeSearchTypes('护盾', 30, 'build'), 'sde_search_types', { query: '护盾', limit: 30, purpose: 'build' }],
  [() => c.importInventory('x'), 'import_inventory', { text: 'x', mode: 'sync' }],
  [() => c.importInventory('x', 'add', '00ff'), 'import_inventory', { text: 'x', mode: 'add', expectStock: '00ff' }],
  [() => c.getItemInventory(10000002), 'get_item_inventory', { regionId: 10000002, withPrice: true }],
  [() => c.getBlueprintInventory(10000002, false), 'get_blueprint_inventory', { regionId: 10000002, withPrice: false }],
  [() => c.getCharacterPlanetaryDetail(7, 1), 'get_character_planetary_detail', { characterId: 7, regionId: 1, withPrice: true }],
  [() => c.setP1Stock(2393, 10), 'set_p1_stock', { typeId: 2393, quantity: 10, mode: 'replace' }],
  [() => c.applyPlanetaryAllocation([{ a: 1 }]), 'apply_planetary_allocation', { req: { assignments: [{ a: 1 }], reuse_existing: true } }],
  [() => c.searchIndustrySystems('dawn', 'x'), 'search_industry_systems', { serverId: 'dawn', query: 'x', limit: 40 }],
  [() => c.industryRigFactors(-0.58, 30004711), 'industry_rig_factors', { security: -0.58, systemId: 30004711 }],
  [() => c.getHomeDashboard('serenity', ''), 'get_home_dashboard', { serverId: 'serenity', kbCookie: null }],
  [() => c.getHomeDashboard('serenity', 'sid=1'), 'get_home_dashboard', { serverId: 'serenity', kbCookie: 'sid=1' }],
  [() => c.analyzeT2({ typeId: 1, me: 2 }), 'analyze_t2', { typeId: 1, me: 2 }],
  [() => c.planInvention(1, { x: 1 }), 'plan_invention', { regionId: 1, req: { x: 1 } }],
  [() => c.switchServer('dawn'), 'switch_server', { serverId: 'dawn' }],
  [() => c.setCloseAction('', true), 'set_close_action', { action: '', remember: true }],
  [() => c.preloadServerPrices('dawn', 1, [34]), 'preload_server_prices', { serverId: 'dawn', regionId: 1, typeIds: [34] }],
  [() => c.cacheStats(), 'cache_stats', {}],
  [() => c.cancelJob('plan-1'), 'cancel_job', { jobId: 'plan-1' }],
  [() => c.appraise([], 1, 0.5, 'a-1'), 'appraise', { items: [], regionId: 1, refineryYield: 0.5, jobId: 'a-1' }],
  [() => c.planPlanetaryAllocation({ x: 1 }, 'p-1'), 'plan_planetary_allocation', { req: { x: 1 }, jobId: 'p-1' }],
];

describe('command functions', () => {
  it.each(cases)('%#: %s', async (call, name, args) => {
    await expect(call()).resolves.toBe('answer');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(name);
    expect(invoke.mock.calls[0][1]).toEqual(args);
  });

  it('pass a rejection through as the back end worded it', async () => {
    invoke.mockRejectedValueOnce('未知服务器：x');
    await expect(c.switchServer('x')).rejects.toBe('未知服务器：x');
  });
});
