import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AUTO_REFRESH_MS,
  activityMax,
  barWidth,
  createHomeController,
  fmtAttackers,
  fmtCount,
  fmtFetchedAt,
  fmtIsk,
  fmtTime,
  killHeader,
  rattingMax,
  regionMax,
  serverTabs,
  shownRegions,
  statusState,
  statusTooltip,
  updatedText,
  victimSubline,
  withLastData,
} from './homeLogic.js';

describe('formatting', () => {
  it('formats ISK its own way', () => {
    const cases = [
      [0, '—'], [undefined, '—'], [null, '—'], [NaN, '—'], [Infinity, '—'],
      [123_456_789, '1.23 亿'], [1e8, '1.00 亿'], [12_345, '1.2 万'], [1e4, '1.0 万'], [9_999, '9,999'], [12.6, '13'],
    ];
    for (const [v, text] of cases) expect(fmtIsk(v), String(v)).toBe(text);
  });

  it("a kill's pilot count is shown as its source gave it, and a dash where the source gave none", () => {
    const cases = [[2, '2'], [0, '0'], [12, '12'], [null, '—'], [undefined, '—'], ['2', '—'], [NaN, '—']];
    for (const [v, text] of cases) expect(fmtAttackers(v), String(v)).toBe(text);
    // The detail's own count wins; without a detail the row's count, or none, stands.
    expect(killHeader({ attackers: null }, { attackers_count: 2 }).attackers).toBe(2);
    expect(fmtAttackers(killHeader({ attackers: null }, null).attackers)).toBe('—');
    expect(fmtAttackers(killHeader({ attackers: 2 }, null).attackers)).toBe('2');
  });

  it('counts are grouped, times are 24-hour and 0 is a dash', () => {
    expect(fmtCount(1234567)).toBe('1,234,567');
    expect(fmtCount(undefined)).toBe('—');
    expect(fmtCount(NaN)).toBe('—');
    expect(fmtTime(0)).toBe('—');
    expect(fmtTime(undefined)).toBe('—');
    const t = new Date(2024, 4, 1, 21, 5, 9).getTime() / 1000;
    expect(fmtTime(t)).toBe('21:05:09');
    expect(fmtFetchedAt({ fetched_at: new Date(2024, 4, 1, 1, 53, 47).getTime() / 1000 })).toBe('01:53:47');
    expect(fmtFetchedAt({ fetched_at: t })).toBe('21:05:09');
  });

  it('the header tells when data came, never the time of a call no source answered', () => {
    const at = (h, m, sec) => new Date(2024, 4, 1, h, m, sec).getTime() / 1000;
    const answered = [{ key: 'kill_feed', answered: true }, { key: 'system_kills', answered: false }];
    const silent = [{ key: 'kill_feed', answered: false }, { key: 'system_kills', answered: false }];
    const cases = [
      ['no dashboard yet', null, '更新：—'],
      ['one source answered', { fetched_at: at(9, 20, 1), sources: answered }, '更新：09:20:01'],
      ['a dashboard without a source list', { fetched_at: at(9, 20, 1) }, '更新：09:20:01'],
      ['no source answered, never any data', { fetched_at: at(9, 24, 58), sources: silent }, ''],
      ['no source answered, data before', { fetched_at: at(9, 24, 58), sources: silent, last_data_at: at(9, 20, 1) }, '上次有数据：09:20:01'],
    ];
    for (const [what, d, text] of cases) expect(updatedText(d), what).toBe(text);

    // The time of the last data is carried across calls no source answered, and dropped once one answers.
    const good = { fetched_at: at(9, 20, 1), sources: answered };
    const down1 = withLastData({ fetched_at: at(9, 22, 0), sources: silent }, good);
    expect(down1.last_data_at).toBe(at(9, 20, 1));
    const down2 = withLastData({ fetched_at: at(9, 24, 58), sources: silent }, down1);
    expect(updatedText(down2)).toBe('上次有数据：09:20:01');
    expect(withLastData({ fetched_at: at(9, 24, 58), sources: silent }, null).last_data_at).toBeUndefined();
    const back = withLastData({ fetched_at: at(9, 30, 0), sources: answered }, down2);
    expect(back.last_data_at).toBeUndefined();
    expect(updatedText(back)).toBe('更新：09:30:00');
  });

  it('bars have a 2 % floor and scale to the maximum', () => {
    const cases = [[1, 200, '2%'], [0, 10, '2%'], [5, 0, '2%'], [200, 200, '100%'], [50, 200, '25%'], [3, 97, '3%']];
    for (const [v, m, w] of cases) expect(barWidth(v, m), `${v}/${m}`).toBe(w);
  });

  it('maxima are at least 1 and regions scale to all of them', () => {
    const regions = Array.from({ length: 20 }, (_, i) => ({ region_id: i, region_name: `R${i}`, kills: i === 19 ? 500 : 10 }));
    const d = { regions, ratting: [], system_activity: [{ total_kills: 0 }] };
    expect(shownRegions(d)).toHaveLength(12);
    expect(regionMax(d)).toBe(500);
    expect(rattingMax(d)).toBe(1);
    expect(activityMax(d)).toBe(1);
    expect(rattingMax({ ratting: [{ npc_kills: 200 }, { npc_kills: 1 }] })).toBe(200);
  });

  it('victim line, status dot and tooltip', () => {
    expect(victimSubline({ victim_alliance: 'A', victim_corp: 'C' })).toBe('A');
    expect(victimSubline({ victim_alliance: '', victim_corp: 'C' })).toBe('C');
    expect(victimSubline({ victim_alliance: '', victim_corp: '' })).toBe('—');
    expect(statusState({ state: 'online' })).toBe('online');
    expect(statusState({ state: 'maintenance' })).toBe('maintenance');
    expect(statusState({ state: 'offline' })).toBe('unknown');
    expect(statusTooltip(null)).toBe('状态检测中…');
    expect(statusTooltip({ state: 'online', status_note: '' })).toBe('运行正常');
    expect(statusTooltip({ state: 'maintenance' })).toBe('维护中');
    expect(statusTooltip({ state: 'x' })).toBe('状态未知');
    expect(statusTooltip({ state: 'online', status_note: '在线 12000 人' })).toBe('在线 12000 人');
  });

  it('tabs come from the profiles, else the built-in three', () => {
    expect(serverTabs([]).map((t) => t.id)).toEqual(['serenity', 'dawn', 'tranquility']);
    expect(serverTabs([{ id: 'dawn', label: '曙光', extra: 1 }])).toEqual([{ id: 'dawn', label: '曙光' }]);
  });
});

// ---- refresh and switch with the commands mocked ----

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function scene({ current = 'tranquility' } = {}) {
  const state = { dashboard: null, loading: false, error: '', selectedKill: null, detail: null, detailLoading: false, detailError: '' };
  const cache = {};
  const preload = {
    homeFor: (id) => cache[id] ?? null,
    setHome: vi.fn((id, data) => (cache[id] = { data, at: Date.now() })),
    schedule: vi.fn(),
  };
  const server = {
    currentId: current,
    switching: false,
    lastError: '',
    switchTo: vi.fn(async (id) => {
      server.currentId = id;
      return true;
    }),
  };
  const calls = [];
  const commands = {
    getHomeDashboard: vi.fn((id, cookie) => {
      const d = deferred();
      calls.push({ id, cookie, ...d });
      return d.promise;
    }),
    getKillmailDetail: vi.fn(async () => ({ killmail_id: 1 })),
  };
  const c = createHomeController({ state, server, preload, commands, readCookie: () => '' });
  return { state, cache, preload, server, commands, calls, c };
}
const dash = (server_id, n = 1) => ({ server_id, fetched_at: n, kills: [], totals: { kills: n } });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('refresh', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the stored dashboard at once, then the answer, and stores it', async () => {
    const s = scene();
    s.cache.tranquility = { data: dash('tranquility', 1), at: 0 };
    const done = s.c.refresh();
    expect(s.state.dashboard.fetched_at).toBe(1);
    expect(s.state.loading).toBe(true);
    s.calls[0].resolve(dash('tranquility', 2));
    await done;
    expect(s.state.dashboard.fetched_at).toBe(2);
    expect(s.preload.setHome).toHaveBeenCalledWith('tranquility', dash('tranquility', 2));
    expect(s.state.loading).toBe(false);
  });

  it('a refresh no source answered keeps when the server last had data', async () => {
    const s = scene();
    s.cache.tranquility = { data: { ...dash('tranquility', 100), sources: [{ key: 'kill_feed', answered: true }] }, at: 0 };
    const done = s.c.refresh();
    s.calls[0].resolve({ ...dash('tranquility', 200), sources: [{ key: 'kill_feed', answered: false }] });
    await done;
    expect(s.state.dashboard.fetched_at).toBe(200);
    expect(s.state.dashboard.last_data_at).toBe(100);
    expect(s.cache.tranquility.data.last_data_at).toBe(100);
  });

  it('a second refresh of the same server is dropped; a failure keeps what was shown', async () => {
    const s = scene();
    s.state.dashboard = dash('tranquility', 1);
    const a = s.c.refresh();
    s.c.refresh();
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(1);
    s.calls[0].reject('请求失败');
    await a;
    expect(s.state.error).toBe('请求失败');
    expect(s.state.dashboard.fetched_at).toBe(1);
  });

  it('a slow refresh overtaken by a tab click: stored for its server, not shown; the new tab then refreshes', async () => {
    const s = scene();
    s.c.refresh();
    const switched = s.c.switchTab('dawn');
    await flush();
    expect(s.server.switchTo).toHaveBeenCalledWith('dawn');
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(1); // dawn waits for the running one
    s.calls[0].resolve(dash('tranquility', 5));
    await flush();
    expect(s.cache.tranquility.data.fetched_at).toBe(5);
    expect(s.state.dashboard).toBeNull(); // the old server's answer is not shown under 晨曦/曙光
    expect(s.calls).toHaveLength(2);
    expect(s.calls[1].id).toBe('dawn');
    s.calls[1].resolve(dash('dawn', 6));
    await switched;
    expect(s.state.dashboard.server_id).toBe('dawn');
    expect(s.preload.schedule).toHaveBeenCalledWith('dawn', { skipHome: true });
  });

  it('an error for a server no longer current is not shown', async () => {
    const s = scene();
    s.c.refresh();
    const switched = s.c.switchTab('serenity');
    await flush();
    s.calls[0].reject('宁静出错');
    await flush();
    expect(s.state.error).toBe('');
    s.calls[1].resolve(dash('serenity'));
    await switched;
    expect(s.state.error).toBe('');
  });

  it('switch: same tab or a running switch does nothing; a failed one shows the current server again', async () => {
    const s = scene();
    s.cache.tranquility = { data: dash('tranquility', 1), at: 0 };
    s.cache.dawn = { data: dash('dawn', 2), at: 0 };
    expect(await s.c.switchTab('tranquility')).toBe(false);
    s.server.switching = true;
    expect(await s.c.switchTab('dawn')).toBe(false);
    expect(s.server.switchTo).not.toHaveBeenCalled();
    s.server.switching = false;

    s.server.switchTo.mockImplementationOnce(async () => false);
    expect(await s.c.switchTab('dawn')).toBe(false);
    expect(s.state.error).toBe('切换服务器失败');
    expect(s.state.dashboard.server_id).toBe('tranquility');

    s.server.switchTo.mockImplementationOnce(async () => {
      s.server.lastError = '服务器不可用';
      return false;
    });
    await s.c.switchTab('dawn');
    expect(s.state.error).toBe('服务器不可用');
  });

  it('auto refresh every 90 s only while on; ticks during a refresh are dropped', async () => {
    vi.useFakeTimers();
    const s = scene();
    s.c.setAutoRefresh(true);
    vi.advanceTimersByTime(AUTO_REFRESH_MS - 1);
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(0);
    vi.advanceTimersByTime(1);
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(AUTO_REFRESH_MS);
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(1);
    s.c.stop();
    s.calls[0].resolve(dash('tranquility'));
    await vi.advanceTimersByTimeAsync(AUTO_REFRESH_MS * 3);
    expect(s.commands.getHomeDashboard).toHaveBeenCalledTimes(1);
  });
});

describe('killmail dialog', () => {
  it('heads the dialog with the system and region the list row named', () => {
    const row = { system_name: 'M-OEE8', region_name: '特布特', ship_name: '裂谷级', victim_name: '甲', value: 5 };
    const cases = [
      ['the detail could not name the system', { system_name: '#30000848', region_name: '特布特' }, 'M-OEE8', '特布特'],
      ['the detail names it otherwise', { system_name: '特布特星系', region_name: '别处' }, 'M-OEE8', '特布特'],
      ['no detail yet', null, 'M-OEE8', '特布特'],
    ];
    for (const [label, detail, system, region] of cases) {
      const head = killHeader(row, detail);
      expect([label, head.system, head.region]).toEqual([label, system, region]);
    }
    // A row without a usable name takes the detail's; with neither, the placeholder stays.
    expect(killHeader({ system_name: '#30000848' }, { system_name: 'M-OEE8' }).system).toBe('M-OEE8');
    expect(killHeader({ system_name: '' }, { system_name: 'M-OEE8' }).system).toBe('M-OEE8');
    expect(killHeader({ system_name: '#30000848' }, { system_name: '#30000848' }).system).toBe('#30000848');
    // The rest comes from the detail where it has it.
    const head = killHeader(row, { system_name: '#1', ship_name: '乌鸦级', victim_name: '乙', value: 9, attackers_count: 3 });
    expect([head.shipName, head.victim, head.value, head.attackers, head.corp]).toEqual(['乌鸦级', '乙', 9, 3, '—']);
  });

  it('values the kill by the detail when it has a value, else as the list row did', () => {
    const cases = [
      ['the detail values it', { value: 7.5e9 }, 5948000, 7.5e9],
      ['a detail without ISK (the Serenity web API) keeps the row\'s value', { value: 0 }, 5948000, 5948000],
      ['a detail with no value field', {}, 5948000, 5948000],
      ['no detail yet', null, 5948000, 5948000],
      ['neither has a value', { value: 0 }, 0, 0],
    ];
    for (const [label, detail, rowValue, shown] of cases) {
      expect([label, killHeader({ value: rowValue }, detail).value]).toEqual([label, shown]);
    }
  });

  it('asks the server of the dashboard the kill came from, with the hash only when present', async () => {
    const s = scene({ current: 'dawn' });
    await s.c.openKill({ killmail_id: 7, killmail_hash: 'abc' }, 'serenity');
    expect(s.commands.getKillmailDetail).toHaveBeenLastCalledWith('serenity', 7, 'abc');
    await s.c.openKill({ killmail_id: 8 }, 'tranquility');
    expect(s.commands.getKillmailDetail).toHaveBeenLastCalledWith('tranquility', 8, undefined);
    expect(s.state.detail).toEqual({ killmail_id: 1 });
  });

  it('a failure keeps its text; retry asks again; closing forgets a late answer', async () => {
    const s = scene();
    s.commands.getKillmailDetail.mockImplementationOnce(async () => {
      throw 'KM 不存在或已被删除';
    });
    await s.c.openKill({ killmail_id: 9 }, 'tranquility');
    expect(s.state.detailError).toBe('KM 不存在或已被删除');
    expect(s.state.detailLoading).toBe(false);
    await s.c.retryKill();
    expect(s.commands.getKillmailDetail).toHaveBeenCalledTimes(2);
    expect(s.state.detailError).toBe('');
    const late = deferred();
    s.commands.getKillmailDetail.mockImplementationOnce(() => late.promise);
    const opened = s.c.openKill({ killmail_id: 10 }, 'tranquility');
    s.c.closeKill();
    late.resolve({ killmail_id: 10 });
    await opened;
    expect(s.state.detail).toBeNull();
    expect(s.state.selectedKill).toBeNull();
  });
});
