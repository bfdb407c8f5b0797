import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/commands.js', () => ({
  syncAuto: vi.fn(),
  syncSignedInUser: vi.fn(async () => 'pilot'),
}));
const { syncAuto } = await import('../api/commands.js');
const s = await import('./cloudSync.js');

beforeEach(() => {
  localStorage.clear();
  s.loadSyncState();
  syncAuto.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('the keys that travel', () => {
  it.each([
    ['orvelle.theme', true],
    ['orvelle.fontZoom', true],
    ['orvelle.fontFamily', true],
    ['orvelle.fit.saved', true],
    ['orvelle.trading.watchlist.dawn', true],
    ['orvelle.lp.corp', true],
    ['orvelle.home.tab', true],
    ['orvelle.themes', false],
    ['orvelle.Theme', false],
    ['orvelle.serenityKbCookie', false],
    ['orvelle.home.kbCookie', false],
    ['orvelle.trading.apiToken', false],
    ['orvelle.fit.TOKEN', false],
    ['orvelle.industry.password', false],
    ['orvelle.query.secretList', false],
    ['orvelle.lp.adminView', false],
    ['orvelle.sync.auto', false],
    ['orvelle.sync.fp.pilot', false],
    ['other.theme', false],
    ['theme', false],
  ])('%s → %s', (key, synced) => {
    expect(s.isSyncedKey(key)).toBe(synced);
  });

  it('collects only those keys, with their texts', () => {
    localStorage.setItem('orvelle.theme', 'dark');
    localStorage.setItem('orvelle.trading.region', '10000002');
    localStorage.setItem('orvelle.serenityKbCookie', 'sid=1');
    localStorage.setItem('orvelle.sync.auto', '1');
    expect(s.collectLocalSettings()).toEqual({ 'orvelle.theme': 'dark', 'orvelle.trading.region': '10000002' });
  });

  it('restores only those keys with text values, and counts them', () => {
    const count = s.restoreLocalSettings({
      'orvelle.theme': 'light',
      'orvelle.fit.list': '[1]',
      'orvelle.serenityKbCookie': 'stolen',
      'orvelle.home.token': 'x',
      'orvelle.fontZoom': 1.2,
      'orvelle.sync.auto': '1',
    });
    expect(count).toBe(2);
    expect(localStorage.getItem('orvelle.theme')).toBe('light');
    expect(localStorage.getItem('orvelle.fit.list')).toBe('[1]');
    expect(localStorage.getItem('orvelle.serenityKbCookie')).toBeNull();
    expect(localStorage.getItem('orvelle.home.token')).toBeNull();
    expect(localStorage.getItem('orvelle.sync.auto')).toBeNull();
  });

  it.each([[null], [[]], ['{}'], [undefined], [7]])('restores nothing from %j', (local) => {
    expect(s.restoreLocalSettings(local)).toBe(0);
  });

  it('reads the local member of a document, or nothing', () => {
    expect(s.localOfPayload('{"local":{"orvelle.theme":"x"},"schema":1}')).toEqual({ 'orvelle.theme': 'x' });
    expect(s.localOfPayload('{"schema":1}')).toBeUndefined();
    expect(s.localOfPayload('not json')).toBeUndefined();
  });
});

describe('automatic upload', () => {
  const changed = { changed: true, updated_at: 1700000060, bytes: 4000, servers: 3, local_keys: 1, fingerprint: 'f1' };

  it('sends nothing without a user, while off, or while busy', async () => {
    s.setAutoUpload(true);
    expect(await s.autoUpload('', false)).toBeNull();
    s.setAutoUpload(false);
    expect(await s.autoUpload('pilot', false)).toBeNull();
    s.setAutoUpload(true);
    s.syncState.busy = true;
    expect(await s.autoUpload('pilot', true)).toBeNull();
    expect(syncAuto).not.toHaveBeenCalled();
  });

  it('sends when forced although off, with the collected settings and the stored fingerprint', async () => {
    localStorage.setItem('orvelle.theme', 'dark');
    localStorage.setItem('orvelle.sync.fp.pilot', 'f0');
    syncAuto.mockResolvedValueOnce(changed);
    expect(await s.autoUpload('pilot', true)).toEqual(changed);
    expect(syncAuto).toHaveBeenCalledWith('{"orvelle.theme":"dark"}', 'f0');
    expect(localStorage.getItem('orvelle.sync.fp.pilot')).toBe('f1');
    expect(localStorage.getItem('orvelle.sync.lastAt')).toBe('1700000060');
    expect(s.syncState.lastAt).toBe(1700000060);
    expect(s.syncState.message).toBe('已自动上传 4 KB · 3 个服务器');
    expect(s.syncState.busy).toBe(false);
  });

  it('says an unchanged copy only when asked', async () => {
    s.setAutoUpload(true);
    const same = { changed: false, updated_at: 0, bytes: 0, servers: 3, local_keys: 0, fingerprint: 'f1' };
    syncAuto.mockResolvedValue(same);
    await s.autoUpload('pilot', false);
    expect(s.syncState.message).toBe('');
    await s.autoUpload('pilot', true);
    expect(s.syncState.message).toBe('云端已是最新，无需重复上传');
    expect(s.syncState.lastAt).toBe(0);
  });

  it('shows at least 1 KB and passes a failure on', async () => {
    s.setAutoUpload(true);
    syncAuto.mockResolvedValueOnce({ ...changed, bytes: 100 });
    await s.autoUpload('pilot');
    expect(s.syncState.message).toBe('已自动上传 1 KB · 3 个服务器');
    syncAuto.mockRejectedValueOnce('请先登录账号');
    await expect(s.autoUpload('pilot')).rejects.toBe('请先登录账号');
    expect(s.syncState.error).toBe('请先登录账号');
    expect(s.syncState.busy).toBe(false);
  });

  it('tells its state in words', () => {
    expect(s.statusText({ busy: true, enabled: true })).toBe('上传中…');
    expect(s.statusText({ busy: false, enabled: true })).toBe('已开启');
    expect(s.statusText({ busy: false, enabled: false })).toBe('已关闭');
  });
});

describe('the runner', () => {
  function target() {
    const listeners = {};
    return {
      visibilityState: 'visible',
      addEventListener: (name, fn) => (listeners[name] = fn),
      removeEventListener: (name, fn) => listeners[name] === fn && delete listeners[name],
      fire: (name) => listeners[name]?.(),
      listeners,
    };
  }
  const flush = async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };

  it('ticks at 12 s, then every 30 s, on focus and when shown again, until stopped', async () => {
    vi.useFakeTimers();
    s.setAutoUpload(true);
    syncAuto.mockResolvedValue({ changed: false, fingerprint: 'f', updated_at: 0 });
    const win = target();
    const doc = target();
    const stop = s.startAutoUploadRunner(() => 'pilot', { win, doc });
    await vi.advanceTimersByTimeAsync(11_999);
    expect(syncAuto).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncAuto).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(syncAuto).toHaveBeenCalledTimes(2);
    win.fire('focus');
    await flush();
    expect(syncAuto).toHaveBeenCalledTimes(3);
    doc.visibilityState = 'hidden';
    doc.fire('visibilitychange');
    await flush();
    expect(syncAuto).toHaveBeenCalledTimes(3);
    doc.visibilityState = 'visible';
    doc.fire('visibilitychange');
    await flush();
    expect(syncAuto).toHaveBeenCalledTimes(4);

    stop();
    expect(win.listeners).toEqual({});
    expect(doc.listeners).toEqual({});
    await vi.advanceTimersByTimeAsync(120_000);
    expect(syncAuto).toHaveBeenCalledTimes(4);
  });

  it('sends nothing while off or without a user, and ignores failures', async () => {
    vi.useFakeTimers();
    const win = target();
    const doc = target();
    let user = 'pilot';
    const stop = s.startAutoUploadRunner(() => user, { win, doc });
    await vi.advanceTimersByTimeAsync(12_000 + 30_000 * 2);
    expect(syncAuto).not.toHaveBeenCalled();
    s.setAutoUpload(true);
    user = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(syncAuto).not.toHaveBeenCalled();
    user = 'pilot';
    syncAuto.mockRejectedValue('连接账号服务器超时，请检查网络');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(syncAuto).toHaveBeenCalledTimes(1);
    expect(s.syncState.error).toBe('连接账号服务器超时，请检查网络');
    stop();
  });
});

describe('a sign-in command waiting on the keyring', () => {
  it('says it waits, then that the keyring is silent, and clears when the answer comes', async () => {
    vi.useFakeTimers();
    const state = { keyringText: '' };
    let answer;
    const call = s.keyringCall(state, () => new Promise((resolve) => (answer = resolve)), 1000);
    expect(state.keyringText).toBe('正在访问系统钥匙环…');
    await vi.advanceTimersByTimeAsync(999);
    expect(state.keyringText).toBe('正在访问系统钥匙环…');
    await vi.advanceTimersByTimeAsync(1);
    expect(state.keyringText).toBe('系统钥匙环没有响应，仍在等待…');
    answer({ user: 'pilot', saved: true });
    await expect(call).resolves.toEqual({ user: 'pilot', saved: true });
    expect(state.keyringText).toBe('');
  });

  it('clears on a failure too and passes it on', async () => {
    const state = { keyringText: '' };
    await expect(s.keyringCall(state, async () => Promise.reject('系统钥匙环已锁定'))).rejects.toBe('系统钥匙环已锁定');
    expect(state.keyringText).toBe('');
  });
});

describe('an incomplete sign-in form', () => {
  it.each([
    [{ user: '', token: 'abc' }, '请填写账号名称'],
    [{ user: ' \u3000 ', token: 'abc' }, '请填写账号名称'],
    [{ user: 'pilot', token: '' }, '请填写访问令牌'],
    [{ user: '', token: '' }, '请填写账号名称'],
    [{}, '请填写账号名称'],
    [{ user: ' pilot ', token: 'abc' }, ''],
  ])('%o is answered in the page with %j', (form, text) => {
    expect(s.signInFormError(form)).toBe(text);
  });
});
