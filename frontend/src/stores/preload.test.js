import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('../api/commands.js', () => ({
  getHomeDashboard: vi.fn(),
  preloadServerPrices: vi.fn(),
}));

const api = await import('../api/commands.js');
const { tradingRegion, tradingTypeIds, usePreloadStore } = await import('./preload.js');

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  vi.resetAllMocks();
  api.getHomeDashboard.mockResolvedValue({ kills: [] });
  api.preloadServerPrices.mockResolvedValue({ server_id: 'dawn', warmed: 2, skipped: false, note: '预热完成 2 项' });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('trading lists', () => {
  it.each([
    [[{ type_id: 35 }, { type_id: 34 }], [{ type_id: 34 }, { type_id: 36 }], [35, 34, 36]],
    [[{ type_id: 0 }, { type_id: -5 }, { type_id: 2.5 }, {}, null], [{ type_id: '37' }], [37]],
    ['not a list', undefined, []],
  ])('%o + %o gives %o', (watch, buy, ids) => {
    expect(tradingTypeIds(watch, buy)).toEqual(ids);
  });

  it.each([
    [10000043, 10000043],
    ['10000030', 10000030],
    [0, 10000002],
    [null, 10000002],
    ['abc', 10000002],
  ])('region %o gives %o', (stored, region) => {
    expect(tradingRegion(stored)).toBe(region);
  });
});

describe('preload store', () => {
  it('asks for the dashboard with the cookie and warms the trading list prices', async () => {
    localStorage.setItem('orvelle.serenityKbCookie', ' sid=1 ');
    localStorage.setItem('orvelle.trading.watchlist.serenity', JSON.stringify([{ type_id: 35 }, { type_id: 34 }]));
    localStorage.setItem('orvelle.trading.buy.serenity', JSON.stringify([{ type_id: 34 }, { type_id: 40 }]));
    localStorage.setItem('orvelle.trading.region', '10000043');
    const store = usePreloadStore();
    await store.run('serenity');
    expect(api.getHomeDashboard).toHaveBeenCalledWith('serenity', 'sid=1');
    expect(api.preloadServerPrices).toHaveBeenCalledWith('serenity', 10000043, [35, 34, 40]);
    expect(store.last.warmed).toBe(2);
    await vi.waitFor(() => expect(store.homeFor('serenity').data).toEqual({ kills: [] }));
    expect(store.homeIsFresh('serenity')).toBe(true);
    expect(store.running).toBe(false);
  });

  it('sends no price preload for empty trading lists, and skips the dashboard when asked or fresh', async () => {
    const store = usePreloadStore();
    await store.run('dawn', { skipHome: true });
    expect(api.getHomeDashboard).not.toHaveBeenCalled();
    expect(api.preloadServerPrices).not.toHaveBeenCalled();

    store.setHome('dawn', { cached: true });
    await store.run('dawn');
    expect(api.getHomeDashboard).not.toHaveBeenCalled();
  });

  it('the dashboard cache goes stale after five minutes', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const store = usePreloadStore();
    store.setHome('dawn', {});
    vi.setSystemTime(1_000_000 + 299_999);
    expect(store.homeIsFresh('dawn')).toBe(true);
    vi.setSystemTime(1_000_000 + 300_000);
    expect(store.homeIsFresh('dawn')).toBe(false);
  });

  it('ignores failures and runs nothing while a run is going or without a server', async () => {
    api.getHomeDashboard.mockRejectedValue('该功能尚未提供：get_home_dashboard');
    api.preloadServerPrices.mockRejectedValue('该功能尚未提供：preload_server_prices');
    localStorage.setItem('orvelle.trading.watchlist.dawn', '[{"type_id":34}]');
    const store = usePreloadStore();
    await expect(store.run('dawn')).resolves.toBeUndefined();
    expect(store.running).toBe(false);
    expect(store.last).toBeNull();

    store.running = true;
    await store.run('dawn');
    store.running = false;
    await store.run('');
    expect(api.preloadServerPrices).toHaveBeenCalledTimes(1);
  });

  it('schedule debounces: one run 1.2 s after the last request', async () => {
    vi.useFakeTimers();
    const store = usePreloadStore();
    const run = vi.spyOn(store, 'run').mockResolvedValue();
    store.schedule('dawn');
    vi.advanceTimersByTime(1000);
    store.schedule('serenity', { skipHome: true });
    vi.advanceTimersByTime(1199);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenCalledWith('serenity', { skipHome: true });
  });
});
