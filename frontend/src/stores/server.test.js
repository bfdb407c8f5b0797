import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('../api/commands.js', () => ({
  listServerProfiles: vi.fn(),
  getCurrentServer: vi.fn(),
  switchServer: vi.fn(),
  cacheStats: vi.fn(),
  getServerStatus: vi.fn(),
  getServerStatuses: vi.fn(),
}));

const api = await import('../api/commands.js');
const { useServerStore } = await import('./server.js');
const { shownServerId } = await import('../bridge.js');
const { mergedStatus } = await import('./statusMerge.js');

const PROFILES = ['serenity', 'dawn', 'tranquility'].map((id) => ({ id, label: id.toUpperCase() }));
const NOW = 1_700_000_000_000;
const nowS = NOW / 1000;

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  vi.resetAllMocks();
  api.listServerProfiles.mockResolvedValue(PROFILES);
  api.switchServer.mockImplementation(async (id) => PROFILES.find((p) => p.id === id));
  api.cacheStats.mockResolvedValue({ cached_prices: 3 });
  api.getServerStatus.mockImplementation(async (id) => ({ id, state: 'online', players: 1, checked_at: nowS }));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('status merge', () => {
  const online = { id: 'dawn', state: 'online', players: 3200, status_note: '曙光 运行正常 · 在线 3200 人', checked_at: nowS - 100 };
  const down = { id: 'dawn', state: 'maintenance', players: null, status_note: '曙光 停服维护（HTTP 503）', checked_at: nowS };
  it.each([
    // The new probe's state and count stand: an old count is history in the note, never the line's figure.
    ['a recent online status is kept only as history in the note', online, down,
      { ...down, status_note: '曙光 停服维护（HTTP 503）；最近一次正常：在线 3,200 人' }],
    ['without a player count the old count reads "?"', { ...online, players: null }, down,
      { ...down, status_note: '曙光 停服维护（HTTP 503）；最近一次正常：在线 ? 人' }],
    ['an online status older than ten minutes is replaced', { ...online, checked_at: nowS - 600 }, down, down],
    ['an online answer always replaces', online, { ...down, state: 'online', players: 10 }, { ...down, state: 'online', players: 10 }],
    ['a stored maintenance status is replaced', { ...online, state: 'maintenance' }, down, down],
    ['nothing stored', undefined, down, down],
  ])('%s', (_name, stored, incoming, expected) => {
    expect(mergedStatus(stored, incoming, NOW)).toEqual(expected);
  });
});

describe('server store', () => {
  it('switches: current, stats, revision, remembered id, ready', async () => {
    const store = useServerStore();
    store.statuses = { serenity: { id: 'serenity', state: 'online' } };
    expect(await store.switchTo('dawn')).toBe(true);
    expect(store.currentId).toBe('dawn');
    expect(store.stats).toEqual({ cached_prices: 3 });
    expect(store.revision).toBe(1);
    expect(localStorage.getItem('orvelle.server')).toBe('dawn');
    expect(store.ready).toBe(true);
    expect(store.needsSelection).toBe(false);
    expect(store.statuses.serenity).toBeUndefined();
    await vi.waitFor(() => expect(store.currentStatus?.state).toBe('online'));
    expect(api.getServerStatus).toHaveBeenCalledWith('dawn');
  });

  it('stats follow a refresh, not one that answers after a switch', async () => {
    const store = useServerStore();
    await store.switchTo('dawn');
    api.cacheStats.mockResolvedValueOnce({ cached_prices: 11 });
    await store.refreshStats();
    expect(store.stats).toEqual({ cached_prices: 11 });

    const late = deferred();
    api.cacheStats.mockReturnValueOnce(late.promise);
    const refresh = store.refreshStats();
    api.cacheStats.mockResolvedValueOnce({ cached_prices: 0 });
    await store.switchTo('serenity');
    late.resolve({ cached_prices: 99 });
    await refresh;
    expect(store.stats).toEqual({ cached_prices: 0 });

    api.cacheStats.mockRejectedValueOnce('读取失败');
    await store.refreshStats();
    expect(store.stats).toEqual({ cached_prices: 0 });
  });

  it('a failed switch keeps the error text and the revision', async () => {
    api.switchServer.mockRejectedValue('该功能尚未提供：switch_server');
    const store = useServerStore();
    expect(await store.switchTo('dawn')).toBe(false);
    expect(store.lastError).toBe('该功能尚未提供：switch_server');
    expect(store.revision).toBe(0);
    expect(store.ready).toBe(false);
    expect(localStorage.getItem('orvelle.server')).toBeNull();
  });

  it('keeps the choice once the back end has switched, even when what follows fails', async () => {
    api.cacheStats.mockRejectedValue('读取缓存统计失败');
    const store = useServerStore();
    expect(await store.switchTo('dawn')).toBe(false);
    expect(store.lastError).toBe('读取缓存统计失败');
    expect(localStorage.getItem('orvelle.server')).toBe('dawn');
  });

  it('refuses a second switch while one runs', async () => {
    const gate = deferred();
    api.switchServer.mockReturnValueOnce(gate.promise);
    const store = useServerStore();
    const first = store.switchTo('dawn');
    expect(await store.switchTo('serenity')).toBe(false);
    gate.resolve(PROFILES[1]);
    expect(await first).toBe(true);
    expect(api.switchServer).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a saved id that names a profile is switched to', ' dawn ', PROFILES, 'dawn', false],
    ['a saved id that names no profile shows the picker', 'nowhere', PROFILES, null, true],
    ['no saved id shows the picker', null, PROFILES, null, true],
    ['profiles that fail to load show the picker', 'dawn', '该功能尚未提供：list_server_profiles', null, true],
  ])('bootstrap: %s', async (_name, saved, profiles, switched, picker) => {
    if (saved !== null) localStorage.setItem('orvelle.server', saved);
    if (typeof profiles === 'string') api.listServerProfiles.mockRejectedValue(profiles);
    const store = useServerStore();
    expect(store.bootstrapping).toBe(true);
    await store.bootstrap();
    expect(store.bootstrapping).toBe(false);
    expect(store.needsSelection).toBe(picker);
    expect(store.ready).toBe(!picker);
    if (switched) expect(api.switchServer).toHaveBeenCalledWith(switched);
    else expect(api.switchServer).not.toHaveBeenCalled();
    if (typeof profiles === 'string') expect(store.lastError).toBe(profiles);
  });

  it('bootstrap: a failed switch of the saved id shows the picker, and runs once per page', async () => {
    localStorage.setItem('orvelle.server', 'dawn');
    api.switchServer.mockRejectedValue('无法打开缓存库');
    const store = useServerStore();
    await store.bootstrap();
    await store.bootstrap();
    expect(store.needsSelection).toBe(true);
    expect(store.lastError).toBe('无法打开缓存库');
    expect(api.listServerProfiles).toHaveBeenCalledTimes(1);
  });

  it('collapses status refreshes asked during a running one into one more request', async () => {
    const store = useServerStore();
    await store.switchTo('tranquility');
    await vi.waitFor(() => expect(store.statusChecking).toBe(false));
    api.getServerStatus.mockReset();
    const gates = [deferred(), deferred()];
    api.getServerStatus.mockReturnValueOnce(gates[0].promise).mockReturnValueOnce(gates[1].promise);

    const running = store.refreshCurrentStatus();
    store.refreshCurrentStatus();
    store.refreshCurrentStatus();
    expect(api.getServerStatus).toHaveBeenCalledTimes(1);
    gates[0].resolve({ id: 'tranquility', state: 'online', players: 5, checked_at: nowS });
    await vi.waitFor(() => expect(api.getServerStatus).toHaveBeenCalledTimes(2));
    gates[1].resolve({ id: 'tranquility', state: 'online', players: 6, checked_at: nowS });
    await running;
    expect(api.getServerStatus).toHaveBeenCalledTimes(2);
    expect(store.currentStatus.players).toBe(6);
    expect(store.lastStatusAt).toBeGreaterThan(0);
  });

  it('drops a status answer that arrives after the server changed', async () => {
    const store = useServerStore();
    await store.switchTo('dawn');
    await vi.waitFor(() => expect(store.statusChecking).toBe(false));
    const gate = deferred();
    api.getServerStatus.mockReturnValueOnce(gate.promise);
    const running = store.refreshCurrentStatus();
    store.current = PROFILES[2];
    gate.resolve({ id: 'dawn', state: 'maintenance', players: 0, checked_at: nowS });
    await running;
    expect(store.statuses.dawn?.state).toBe('online');
  });

  it('all statuses: merged, skipped while a request runs, failures shown as unknown', async () => {
    const store = useServerStore();
    api.getServerStatuses.mockResolvedValue(PROFILES.map((p) => ({ id: p.id, state: 'online', players: 9, checked_at: nowS })));
    await store.refreshAllStatuses();
    expect(Object.keys(store.statuses)).toEqual(['serenity', 'dawn', 'tranquility']);

    store.statusChecking = true;
    await store.refreshAllStatuses();
    expect(api.getServerStatuses).toHaveBeenCalledTimes(1);
    store.statusChecking = false;

    setActivePinia(createPinia());
    const fresh = useServerStore();
    api.getServerStatuses.mockRejectedValue('该功能尚未提供：get_server_statuses');
    await fresh.refreshAllStatuses();
    expect(fresh.statuses.dawn).toMatchObject({ state: 'unknown', status_note: '该功能尚未提供：get_server_statuses' });
  });

  it('forgetSelection returns to the picker', async () => {
    const store = useServerStore();
    await store.switchTo('dawn');
    store.forgetSelection();
    expect(localStorage.getItem('orvelle.server')).toBeNull();
    expect([store.ready, store.needsSelection, store.current, store.stats]).toEqual([false, true, null, null]);
    expect(store.statuses).toEqual({});
  });

  describe('a switch made in another page or window', () => {
    it('is taken when asked: label, revision for the views, remembered id, the server named to the back end, a notice', async () => {
      const store = useServerStore();
      await store.switchTo('serenity');
      expect(shownServerId()).toBe('serenity');
      api.getCurrentServer.mockResolvedValue(PROFILES[2]);

      expect(await store.followBackend()).toBe(true);
      expect(store.currentId).toBe('tranquility');
      expect(store.revision).toBe(2);
      expect(shownServerId()).toBe('tranquility');
      expect(localStorage.getItem('orvelle.server')).toBe('tranquility');
      expect(store.notice).toBe('服务器已在其他页面或窗口切换为「TRANQUILITY」，本页已从「SERENITY」随之切换');
      expect(api.switchServer).toHaveBeenCalledTimes(1); // taken, not switched again

      // Nothing new: nothing happens.
      expect(await store.followBackend()).toBe(false);
      expect(store.revision).toBe(2);
      store.dismissNotice();
      expect(store.notice).toBe('');
      await store.switchTo('dawn');
      expect(store.notice).toBe('');
    });

    it('gives way to a switch of this page that ends while it asks', async () => {
      const store = useServerStore();
      await store.switchTo('serenity');
      const answer = deferred();
      api.getCurrentServer.mockReturnValueOnce(answer.promise);
      const following = store.followBackend();
      await store.switchTo('dawn');
      answer.resolve(PROFILES[0]);
      expect(await following).toBe(false);
      expect(store.currentId).toBe('dawn');
      expect(store.notice).toBe('');
    });

    it('is taken by a refresh of the current server as well, and not before a server is chosen', async () => {
      const store = useServerStore();
      api.getCurrentServer.mockResolvedValue(PROFILES[1]);
      expect(await store.followBackend()).toBe(false);
      expect(api.getCurrentServer).not.toHaveBeenCalled();

      await store.switchTo('serenity');
      await store.refreshCurrent();
      expect(store.currentId).toBe('dawn');
      expect(store.revision).toBe(2);
      expect(store.notice).toContain('「DAWN」');
    });
  });
});
