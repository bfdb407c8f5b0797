// The home page's numbers and its refresh/switch rules, kept apart from the component so both are tested
// without a page. The ISK format here is the dashboard's own (亿 with 2 decimals, 万 with 1), not the
// frame's compact one.
import { formatCount, formatNumber, formatTime } from '../../lib/format.js';

export const AUTO_REFRESH_MS = 90_000;
export const REGION_ROWS = 12;
export const DEFAULT_SERVER = 'tranquility';
export const BUILT_IN_SERVERS = [
  { id: 'serenity', label: '晨曦' },
  { id: 'dawn', label: '曙光' },
  { id: 'tranquility', label: '宁静' },
];
const DASH = '—';

// ---- formatting ----

export function fmtIsk(v) {
  const n = Number(v);
  if (v === null || v === undefined || !Number.isFinite(n) || n === 0) return DASH;
  if (n >= 1e8) return `${formatNumber(n / 1e8, 2)} 亿`;
  if (n >= 1e4) return `${formatNumber(n / 1e4, 1)} 万`;
  return formatNumber(n, 0);
}

export function fmtCount(v) {
  return typeof v === 'number' ? formatCount(v) : DASH;
}

export function fmtTime(t) {
  const n = Number(t);
  if (!t || !Number.isFinite(n)) return DASH;
  return formatTime(n);
}

export function fmtFetchedAt(dashboard) {
  const t = Number(dashboard?.fetched_at);
  if (!dashboard || !Number.isFinite(t)) return DASH;
  return formatTime(t);
}

// Whether any outside source answered this dashboard; one that lists no sources counts as answered.
export function anySourceAnswered(dashboard) {
  const sources = dashboard?.sources;
  return !Array.isArray(sources) || sources.length === 0 || sources.some((s) => s?.answered);
}

// A dashboard no source answered carries when its server last had data (`last_data_at`), taken from the
// one shown before it on that server.
export function withLastData(data, previous) {
  if (!data || anySourceAnswered(data)) return data;
  const last = previous ? (anySourceAnswered(previous) ? previous.fetched_at : previous.last_data_at) : undefined;
  return Number(last) > 0 ? { ...data, last_data_at: last } : data;
}

// The header's time: when the data came, never the time of a call no source answered; for that one, when the
// server last had data, or nothing.
export function updatedText(dashboard) {
  if (!dashboard) return `更新：${DASH}`;
  if (anySourceAnswered(dashboard)) return `更新：${fmtFetchedAt(dashboard)}`;
  const last = Number(dashboard.last_data_at);
  return last > 0 ? `上次有数据：${formatTime(last)}` : '';
}

export function barWidth(value, max) {
  const v = Number(value);
  const m = Number(max);
  if (!v || !m || !Number.isFinite(v) || !Number.isFinite(m)) return '2%';
  return `${Math.max(2, Math.round((v / m) * 100))}%`;
}

function maxOf(rows, key) {
  let max = 1;
  for (const row of rows ?? []) {
    const v = Number(row?.[key]);
    if (Number.isFinite(v) && v > max) max = v;
  }
  return max;
}

export const activityMax = (dashboard) => maxOf(dashboard?.system_activity, 'total_kills');
export const rattingMax = (dashboard) => maxOf(dashboard?.ratting, 'npc_kills');
export const regionMax = (dashboard) => maxOf(dashboard?.regions, 'kills');
export const shownRegions = (dashboard) => (dashboard?.regions ?? []).slice(0, REGION_ROWS);

// The number of pilots on a kill, as its source gave it: a source that gives none shows a dash, not 0.
// A part of the dashboard whose source did not answer: the back end's sentence for it, else ''. The view
// shows it in the part's place, never a 0 or a "暂无" it could not know.
export function missingText(dashboard, part) {
  const text = dashboard?.unavailable?.[part];
  return typeof text === 'string' ? text : '';
}

// A metric card's figure: '—' when its source did not answer.
export function metricValue(dashboard, part, value) {
  return missingText(dashboard, part) ? '—' : value;
}

// Why the Serenity feed shows system activity: the killboard's own answer, not always its human check.
export function feedFallbackHint(dashboard) {
  const board = (dashboard?.sources ?? []).find((s) => s.key === 'kill_feed');
  if (!board || board.answered) return '晨曦 KB 没有返回逐条战损，已显示系统级统计';
  if (board.reason.startsWith('要求真人验证')) return '晨曦 KB 需真人验证，已自动回退到系统级统计';
  return `晨曦 KB ${board.reason}，已自动回退到系统级统计`;
}

export function fmtAttackers(v) {
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : DASH;
}

export function victimSubline(kill) {
  return kill?.victim_alliance || kill?.victim_corp || DASH;
}

// A place name the back end could not resolve comes as "#" and the id.
const unresolved = (name) => !name || /^#\d+$/.test(String(name));

// The killmail dialog's header: the detail's values where it has them, but the system and region as the list
// row named them; the detail's only where the row had no name.
export function killHeader(kill, detail) {
  const k = kill ?? {};
  const x = detail;
  const place = (key) => [k[key], x?.[key]].find((name) => !unresolved(name)) || k[key] || x?.[key];
  return {
    shipTypeId: x?.ship_type_id || k.ship_type_id,
    shipName: x?.ship_name || k.ship_name,
    system: place('system_name'),
    region: place('region_name'),
    victim: x?.victim_name || k.victim_name,
    corp: x?.victim_corp || k.victim_corp || DASH,
    alliance: x?.victim_alliance || k.victim_alliance || DASH,
    // The Serenity detail comes from the game's web API, which values nothing: its 0 is "no value", and the
    // list row's own valuation stands.
    value: x?.value || k.value,
    attackers: x ? x.attackers_count : k.attackers,
  };
}

export function statusState(status) {
  const state = status?.state;
  return state === 'online' || state === 'maintenance' ? state : 'unknown';
}

export function statusTooltip(status) {
  if (!status) return '状态检测中…';
  if (status.status_note) return status.status_note;
  return { online: '运行正常', maintenance: '维护中', unknown: '状态未知' }[statusState(status)];
}

export function serverTabs(profiles) {
  if (!Array.isArray(profiles) || profiles.length === 0) return BUILT_IN_SERVERS;
  return profiles.map((p) => ({ id: p.id, label: p.label }));
}

export function errorText(err) {
  return typeof err === 'string' ? err : String(err?.message ?? err);
}

// ---- refresh, tab switch and the killmail dialog ----
//
// `state` is the view's reactive state: dashboard, loading, error, selectedKill, detail, detailLoading,
// detailError. `server` and `preload` are the frame's stores; `commands` the two dashboard commands.
//
// One refresh at a time. An answer or error for a server that is no longer current is stored for that
// server but never shown under another tab; a refresh for a newly current server waits for the running
// one instead of being dropped, while ticks and clicks for the same server are dropped.
export function createHomeController({ state, server, preload, commands, readCookie }) {
  let running = null; // { serverId, promise }
  let waiting = null; // the server a refresh waits to run for
  let detailToken = 0;
  let timer = null;

  const currentId = () => server.currentId || DEFAULT_SERVER;
  const storedFor = (id) => preload.homeFor(id)?.data ?? null;

  function refresh() {
    const id = currentId();
    if (running) {
      if (running.serverId === id) return running.promise;
      waiting = id;
      const first = running.promise;
      return first.then(() => running?.promise);
    }
    const stored = storedFor(id);
    if (stored) state.dashboard = stored;
    state.loading = true;
    state.error = '';
    const promise = (async () => {
      try {
        const data = withLastData(await commands.getHomeDashboard(id, readCookie()), storedFor(id));
        preload.setHome(id, data);
        if (currentId() === id) state.dashboard = data;
      } catch (err) {
        if (currentId() === id) state.error = errorText(err);
      } finally {
        running = null;
        state.loading = false;
        const next = waiting;
        waiting = null;
        if (next && next === currentId()) refresh();
      }
    })();
    running = { serverId: id, promise };
    return promise;
  }

  async function switchTab(target) {
    if (target === currentId() || server.switching) return false;
    const shownBefore = state.dashboard;
    state.dashboard = storedFor(target);
    state.error = '';
    const ok = await server.switchTo(target);
    if (ok) {
      const done = refresh();
      preload.schedule(target, { skipHome: true });
      await done;
      return true;
    }
    state.error = server.lastError || '切换服务器失败';
    const current = currentId();
    state.dashboard = storedFor(current) ?? (shownBefore?.server_id === current ? shownBefore : null);
    return false;
  }

  // The kill's own server: the dashboard it was listed on, whatever tab is current by now.
  async function openKill(kill, serverId) {
    const token = ++detailToken;
    state.selectedKill = kill;
    state.detailServer = serverId || currentId();
    state.detail = null;
    state.detailError = '';
    state.detailLoading = true;
    try {
      const detail = await commands.getKillmailDetail(state.detailServer, kill.killmail_id, kill.killmail_hash ?? undefined);
      if (token === detailToken) state.detail = detail;
    } catch (err) {
      if (token === detailToken) state.detailError = errorText(err);
    } finally {
      if (token === detailToken) state.detailLoading = false;
    }
  }

  function retryKill() {
    if (state.selectedKill) return openKill(state.selectedKill, state.detailServer);
    return Promise.resolve();
  }

  function closeKill() {
    detailToken += 1;
    state.selectedKill = null;
    state.detail = null;
    state.detailError = '';
    state.detailLoading = false;
  }

  function setAutoRefresh(on) {
    if (timer) clearInterval(timer);
    timer = null;
    if (on) timer = setInterval(() => refresh(), AUTO_REFRESH_MS);
  }

  function stop() {
    setAutoRefresh(false);
  }

  return { refresh, switchTab, openKill, retryKill, closeKill, setAutoRefresh, stop, currentId };
}
