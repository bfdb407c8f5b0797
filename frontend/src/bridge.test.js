import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The bridge keeps its event stream and listeners at module level; every test gets a fresh copy.
async function freshBridge() {
  vi.resetModules();
  return import('./bridge.js');
}

function jsonResponse(status, value) {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

beforeEach(() => {
  sessionStorage.clear();
  delete window.__ORVELLE__;
  history.replaceState(null, '', '/#/');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke key', () => {
  const keys = [
    'rq:Ru', // plain
    'a.b-c:d+e=f^g!h/i*j?k&l<m>n(o)p[q]r{s}t@u%v$w#x', // every punctuation Z85 allows, percent-encoded in the address
    '%nSc0', // a '%' that begins no escape, left unencoded by a careless printer
  ];

  it.each(keys)('moves %s from the hash into session storage and leaves the route clean', async (key) => {
    const encoded = key === '%nSc0' ? key : encodeURIComponent(key);
    history.replaceState(null, '', `/index.html?x=1#key=${encoded}`);
    const bridge = await freshBridge();

    expect(bridge.captureInvokeKey()).toBe(key);
    expect(location.hash).toBe('#/');
    expect(location.pathname + location.search).toBe('/index.html?x=1');
    expect(sessionStorage.getItem('__orvelle_invoke_key')).toBe(key);
    expect(bridge.invokeKey()).toBe(key);
  });

  it('keeps the stored key across a reload whose hash is already a route', async () => {
    history.replaceState(null, '', '/#key=first');
    (await freshBridge()).captureInvokeKey();

    const reloaded = await freshBridge();
    expect(reloaded.captureInvokeKey()).toBeNull();
    expect(location.hash).toBe('#/');
    expect(reloaded.invokeKey()).toBe('first');
  });

  it('prefers the key the desktop shell injects', async () => {
    sessionStorage.setItem('__orvelle_invoke_key', 'stale');
    window.__ORVELLE__ = { base: 'orvelle://localhost', key: 'shell-key' };
    expect((await freshBridge()).invokeKey()).toBe('shell-key');
  });
});

describe('invoke', () => {
  it('posts the arguments as JSON with the key to the base address', async () => {
    window.__ORVELLE__ = { base: 'http://127.0.0.1:4100', key: 'k&y' };
    const fetchMock = vi.fn(async () => jsonResponse(200, 'ok'));
    vi.stubGlobal('fetch', fetchMock);
    const { invoke } = await freshBridge();

    await invoke('fetch esi/prices', { regionId: 10000002, typeIds: [34, 35] });

    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:4100/ipc/fetch%20esi%2Fprices');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Orvelle-Key']).toBe('k&y');
    expect(init.headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(init.body)).toEqual({ regionId: 10000002, typeIds: [34, 35] });
  });

  it('sends the key percent-encoded behind the serve adapter, whose server decodes header values', async () => {
    history.replaceState(null, '', `/#key=${encodeURIComponent('ab%Dbc+d')}`);
    const fetchMock = vi.fn(async () => jsonResponse(200, 'ok'));
    vi.stubGlobal('fetch', fetchMock);
    const bridge = await freshBridge();
    bridge.captureInvokeKey();

    await bridge.invoke('ping');

    expect(fetchMock.mock.calls[0][1].headers['X-Orvelle-Key']).toBe('ab%25Dbc%2Bd');
  });

  const outcomes = [
    { name: '200 resolves with the value', reply: () => jsonResponse(200, { rows: [1, 2], ok: true }), resolves: { rows: [1, 2], ok: true } },
    { name: '200 with a bare string', reply: () => jsonResponse(200, 'Hello'), resolves: 'Hello' },
    { name: '400 rejects with the back end text itself', reply: () => jsonResponse(400, '缺少参数 regionId'), rejects: '缺少参数 regionId' },
    { name: 'a refused key', reply: () => new Response('', { status: 403 }), rejects: '调用失败：HTTP 403' },
    { name: 'a missing command', reply: () => new Response('nope', { status: 404 }), rejects: '调用失败：HTTP 404' },
    // The leaving program, and a busy one, say why in their answer's text: the page shows that text.
    { name: 'a 503 with its reason', reply: () => jsonResponse(503, '程序正在退出，操作未执行'), rejects: '程序正在退出，操作未执行' },
    { name: 'a 503 without one', reply: () => new Response('', { status: 503 }), rejects: '调用失败：HTTP 503' },
    { name: 'no back end at all', reply: () => Promise.reject(new TypeError('Failed to fetch')), rejects: '无法连接后端：Failed to fetch' },
  ];

  it.each(outcomes)('$name', async ({ reply, resolves, rejects }) => {
    vi.stubGlobal('fetch', vi.fn(reply));
    const { invoke } = await freshBridge();
    const call = invoke('anything');
    if (rejects !== undefined) {
      // A string, not an Error: views print the rejection as it is.
      await expect(call).rejects.toBe(rejects);
    } else {
      await expect(call).resolves.toEqual(resolves);
    }
  });

  // A run the page cancelled comes back with 200 (no failed request in the console) and still reaches the
  // view as the rejection it shows as a notice; the same object from a run the page did not name is a value.
  it.each([
    [{ jobId: 'recipes-1' }, { cancelled: true, message: '已取消取价（已取得的价格已保存）' }, { rejects: '已取消取价（已取得的价格已保存）' }],
    [{}, { cancelled: true, message: 'x' }, { resolves: { cancelled: true, message: 'x' } }],
    [{ jobId: 'j' }, { cancelled: true, message: 'x', rows: [] }, { resolves: { cancelled: true, message: 'x', rows: [] } }],
    [{ jobId: 'j' }, { cancelled: false, message: 'x' }, { resolves: { cancelled: false, message: 'x' } }],
    [{ jobId: 'j' }, [1, 2], { resolves: [1, 2] }],
  ])('a cancelled answer to %o', async (args, value, { resolves, rejects }) => {
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(200, value)));
    const call = (await freshBridge()).invoke('analyze_planetary_all', args);
    if (rejects !== undefined) await expect(call).rejects.toBe(rejects);
    else await expect(call).resolves.toEqual(resolves);
  });

  it('sends an empty object when the command takes no arguments', async () => {
    const fetchMock = vi.fn(async () => jsonResponse(200, null));
    vi.stubGlobal('fetch', fetchMock);
    await (await freshBridge()).invoke('ping');
    expect(fetchMock.mock.calls[0][1].body).toBe('{}');
  });
});

describe('the server the page shows', () => {
  const MOVED = '服务器已在其他页面或窗口切换为「宁静」：本页按「晨曦」发出的操作没有执行';

  it.each([
    ['desktop', { base: 'orvelle://localhost', key: 'k' }],
    ['serve', undefined],
  ])('names it with every command once known (%s)', async (_where, injectedShell) => {
    if (injectedShell) window.__ORVELLE__ = injectedShell;
    const fetchMock = vi.fn(async () => jsonResponse(200, null));
    vi.stubGlobal('fetch', fetchMock);
    const bridge = await freshBridge();

    await bridge.invoke('list_server_profiles');
    expect(fetchMock.mock.calls[0][1].headers).not.toHaveProperty('X-Orvelle-Server');
    bridge.setShownServer('serenity');
    await bridge.invoke('cache_stats');
    expect(fetchMock.mock.calls[1][1].headers['X-Orvelle-Server']).toBe('serenity');
    bridge.setShownServer(null);
    await bridge.invoke('cache_stats');
    expect(fetchMock.mock.calls[2][1].headers).not.toHaveProperty('X-Orvelle-Server');
  });

  it('tells the handler of a refusal for a server switched elsewhere, then rejects with its text', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(400, MOVED)));
    const bridge = await freshBridge();
    const handler = vi.fn();
    const stop = bridge.onServerMoved(handler);

    await expect(bridge.invoke('import_inventory', { text: 'x' })).rejects.toBe(MOVED);
    expect(handler).toHaveBeenCalledWith(MOVED);
    expect(bridge.isServerMoved(MOVED)).toBe(true);

    // Other refusals are the view's alone.
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(400, '未知服务器：mars')));
    await expect(bridge.invoke('switch_server', { serverId: 'mars' })).rejects.toBe('未知服务器：mars');
    expect(handler).toHaveBeenCalledTimes(1);

    stop();
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(400, MOVED)));
    await expect(bridge.invoke('cache_stats')).rejects.toBe(MOVED);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('events', () => {
  it('reaches every listener through the shell hook until each unlistens', async () => {
    window.__ORVELLE__ = { base: '', key: 'k' };
    const { listen } = await freshBridge();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stopFirst = listen('close-requested', first);
    const stopSecond = listen('close-requested', second);
    listen('something-else', other);

    window.__orvelleEmit('close-requested', { reason: 'tray' });
    expect(first).toHaveBeenCalledWith({ reason: 'tray' });
    expect(second).toHaveBeenCalledWith({ reason: 'tray' });
    expect(other).not.toHaveBeenCalled();

    stopFirst();
    window.__orvelleEmit('close-requested', 2);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith(2);

    stopSecond();
    window.__orvelleEmit('close-requested', 3);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('keeps delivering to the others when one listener throws', async () => {
    window.__ORVELLE__ = { base: '', key: 'k' };
    const { listen } = await freshBridge();
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    listen('close-requested', () => {
      throw new Error('boom');
    });
    listen('close-requested', after);
    window.__orvelleEmit('close-requested', null);
    expect(after).toHaveBeenCalledTimes(1);
    quiet.mockRestore();
  });

  it('in serve mode shares one event stream among listeners and decodes its JSON', async () => {
    const opened = [];
    class FakeEventSource {
      constructor(url) {
        this.url = url;
        this.handlers = {};
        opened.push(this);
      }
      addEventListener(name, fn) {
        (this.handlers[name] ??= []).push(fn);
      }
      fire(name, data) {
        for (const fn of this.handlers[name] ?? []) fn({ data });
      }
    }
    vi.stubGlobal('EventSource', FakeEventSource);
    history.replaceState(null, '', '/#key=a%2Bb%2Fc');
    const bridge = await freshBridge();
    bridge.captureInvokeKey();

    const closing = vi.fn();
    const status = vi.fn();
    bridge.listen('close-requested', closing);
    const stopStatus = bridge.listen('server-status', status);

    expect(opened).toHaveLength(1);
    expect(opened[0].url).toBe('/events?key=a%2Bb%2Fc');

    opened[0].fire('close-requested', '{"force":true}');
    opened[0].fire('server-status', '"online"');
    expect(closing).toHaveBeenCalledWith({ force: true });
    expect(status).toHaveBeenCalledWith('online');

    stopStatus();
    opened[0].fire('server-status', '"offline"');
    expect(status).toHaveBeenCalledTimes(1);
  });
});

describe('window controls', () => {
  const calls = [
    { op: 'minimize', arg: undefined, path: '/window/minimize', reply: null },
    { op: 'isMaximized', arg: undefined, path: '/window/isMaximized', reply: true },
    { op: 'startResize', arg: 'se', path: '/window/startResize/se', reply: null },
  ];

  it.each(calls)('in the desktop window posts $op with the key to $path', async ({ op, arg, path, reply }) => {
    window.__ORVELLE__ = { base: 'orvelle://localhost', key: 'shell-key' };
    const fetchMock = vi.fn(async () => jsonResponse(200, reply));
    vi.stubGlobal('fetch', fetchMock);
    const { windowControl } = await freshBridge();

    await expect(windowControl(op, arg)).resolves.toBe(reply);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`orvelle://localhost${path}`);
    expect(init.method).toBe('POST');
    expect(init.headers['X-Orvelle-Key']).toBe('shell-key');
  });

  it('rejects with the shell text of a refused operation', async () => {
    window.__ORVELLE__ = { base: 'orvelle://localhost', key: 'wrong' };
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(403, '拒绝访问：调用密钥无效')));
    const { windowControl } = await freshBridge();
    await expect(windowControl('close')).rejects.toBe('拒绝访问：调用密钥无效');
  });

  it('does nothing behind the serve adapter, where no window of ours shows the page', async () => {
    history.replaceState(null, '', '/#key=served');
    const fetchMock = vi.fn(async () => jsonResponse(200, null));
    vi.stubGlobal('fetch', fetchMock);
    const bridge = await freshBridge();
    bridge.captureInvokeKey();

    await expect(bridge.windowControl('startDrag')).resolves.toBeUndefined();
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('one call of a command at a time', () => {
  // Every command of the back end's table, writes among them.
  const table = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/app/command_table.cpp'), 'utf8');
  const commands = [...table.matchAll(/\n {4}\{"(\w+)",/g)].map((m) => m[1]);

  it('sends a command already on its way with the same arguments once, and each caller gets the answer', async () => {
    expect(commands.length).toBeGreaterThan(100);
    expect(commands).toContain('upsert_character');
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const fetchMock = vi.fn(async (url) => {
      await gate;
      return jsonResponse(200, { command: decodeURIComponent(url.split('/ipc/')[1]), rows: [1] });
    });
    vi.stubGlobal('fetch', fetchMock);
    const { invoke } = await freshBridge();
    const args = { character: { id: 0, name: '乙' } };
    const calls = commands.flatMap((c) => [invoke(c, args), invoke(c, args)]);
    release();
    const answers = await Promise.all(calls);
    // Every write once; a read or a computation is sent each time.
    const { READS_ONLY } = await import('./bridge.js');
    const reads = commands.filter((c) => READS_ONLY.test(c));
    expect(reads).toContain('get_item_inventory');
    expect(reads).not.toContain('upsert_character');
    expect(fetchMock).toHaveBeenCalledTimes(commands.length + reads.length);
    commands.forEach((c, i) => {
      const [first, second] = answers.slice(2 * i, 2 * i + 2);
      expect(first, c).toEqual({ command: c, rows: [1] });
      expect(second, c).toEqual(first);
      expect(second, c).not.toBe(first);  // each caller its own copy
    });
    // Once answered, the same call goes out again; other arguments never wait on it.
    await invoke('upsert_character', args);
    await Promise.all([invoke('upsert_character', { character: { id: 0, name: '丙' } }), invoke('upsert_character', args)]);
    expect(fetchMock).toHaveBeenCalledTimes(commands.length + reads.length + 3);
  });

  it('sends a write again once another went out after it', async () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const fetchMock = vi.fn(async () => {
      await gate;
      return jsonResponse(200, []);
    });
    vi.stubGlobal('fetch', fetchMock);
    const { invoke } = await freshBridge();
    const planet = { planet: { id: 0, name: '甲' } };
    const calls = [invoke('upsert_planet', planet), invoke('delete_planet', { id: 3 }), invoke('upsert_planet', planet), invoke('upsert_planet', planet)];
    release();
    await Promise.all(calls);
    // The write, the other write, and the first write again after it (the last two are one call).
    expect(fetchMock.mock.calls.map(([url]) => url.split('/ipc/')[1])).toEqual(['upsert_planet', 'delete_planet', 'upsert_planet']);
  });

  it('gives every caller the refusal or the lost connection of the one call', async () => {
    const fetchMock = vi.fn(async () => jsonResponse(400, '名称不能为空'));
    vi.stubGlobal('fetch', fetchMock);
    const { invoke } = await freshBridge();
    const both = await Promise.allSettled([invoke('upsert_facility', { facility: {} }), invoke('upsert_facility', { facility: {} })]);
    expect(both.map((r) => r.reason)).toEqual(['名称不能为空', '名称不能为空']);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.stubGlobal('fetch', vi.fn(async () => { throw new Error('refused'); }));
    const lost = await Promise.allSettled([invoke('save_manual_prices', { items: [] }), invoke('save_manual_prices', { items: [] })]);
    expect(lost.map((r) => r.reason)).toEqual(['无法连接后端：refused', '无法连接后端：refused']);
  });
});
