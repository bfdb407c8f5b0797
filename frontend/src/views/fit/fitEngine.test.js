import { gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The smallest valid WebAssembly module: the loader really compiles and instantiates it.
const EMPTY_WASM = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);

let fakeEngine;
let created;
vi.mock('zav-engine-glue', () => ({
  default: async (options) => {
    created.push(options);
    await new Promise((resolve) => {
      options.instantiateWasm({}, () => resolve());
    });
    return fakeEngine;
  },
}));

function respond(status, body, type = 'application/octet-stream') {
  return new Response(status === 200 ? body : 'missing', {
    status,
    statusText: status === 200 ? 'OK' : 'Not Found',
    headers: { 'Content-Type': type },
  });
}

let routes;
let fetched;
let asked; // each request's "X-Accept-Packed"
beforeEach(() => {
  vi.resetModules();
  created = [];
  fetched = [];
  asked = [];
  fakeEngine = {
    load_sde: vi.fn(() => 1),
    load_names: vi.fn(() => 1),
    calculate: vi.fn(() => ({ ship: {}, items: [], violations: [] })),
    import_eft: vi.fn(() => ({ fit: { ship: { type_id: 587 }, items: [] }, item_lines: [], skipped: [{ line: 2, reason: 'unknown_type' }] })),
    save_eft: vi.fn(() => '[Rifter, Rifter]\n'),
  };
  routes = {
    'zav_dogma_engine_bg.wasm': () => respond(200, EMPTY_WASM, 'application/wasm'),
    'sde.dat': () => respond(200, new Uint8Array([1, 2, 3])),
    'names.dat': () => respond(200, new Uint8Array([4, 5])),
  };
  vi.stubGlobal('fetch', vi.fn(async (url, options) => {
    fetched.push(String(url));
    asked.push(options?.headers?.['X-Accept-Packed'] ?? null);
    const name = String(url).split('/').pop();
    return routes[name]();
  }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // Node's streaming compile takes only its own Response class, not the page environment's.
  vi.spyOn(WebAssembly, 'compileStreaming').mockImplementation(async (r) => WebAssembly.compile(await r.arrayBuffer()));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const load = () => import('./fitEngine.js');

describe('ensureEngine', () => {
  it('shares one load between callers, from sde/ under the page base', async () => {
    const { ensureEngine } = await load();
    const [a, b] = await Promise.all([ensureEngine(), ensureEngine()]);
    expect(a).toBe(b);
    const base = new URL('sde/', document.baseURI).href;
    expect(fetched).toEqual([`${base}zav_dogma_engine_bg.wasm`, `${base}sde.dat`]);
    expect(created).toHaveLength(1);
    expect(created[0].locateFile('zav_dogma_engine_bg.wasm')).toBe(`${base}zav_dogma_engine_bg.wasm`);
    expect([...fakeEngine.load_sde.mock.calls[0][0]]).toEqual([1, 2, 3]);
    expect(console.warn).not.toHaveBeenCalled();
    expect(WebAssembly.compileStreaming).toHaveBeenCalledTimes(1);
  });

  it('rejects a missing data file with its status, then fetches again on the next call', async () => {
    const { ensureEngine } = await load();
    routes['sde.dat'] = () => respond(404);
    await expect(ensureEngine()).rejects.toThrow('装配数据加载失败（HTTP 404）');
    routes['sde.dat'] = () => respond(200, new Uint8Array([9]));
    await expect(ensureEngine()).resolves.toBe(fakeEngine);
    expect(fetched.filter((u) => u.endsWith('sde.dat'))).toHaveLength(2);
  });

  it('names the module it could not fetch, and compiles a module served under another type', async () => {
    const { ensureEngine } = await load();
    routes['zav_dogma_engine_bg.wasm'] = () => respond(404);
    const url = new URL('sde/zav_dogma_engine_bg.wasm', document.baseURI).href;
    await expect(ensureEngine()).rejects.toThrow(`failed to fetch Wasm: 404 Not Found fetching '${url}'`);
    routes['zav_dogma_engine_bg.wasm'] = () => respond(200, EMPTY_WASM, 'application/octet-stream');
    await expect(ensureEngine()).resolves.toBe(fakeEngine);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(WebAssembly.compileStreaming).not.toHaveBeenCalled();
  });
});

describe('a data file of known length', () => {
  // The answer in pieces, with the decoded length the server names; the fake engine keeps a block like the
  // real one and hands out a view of it.
  function streamed(pieces, told) {
    const body = new ReadableStream({
      start(controller) {
        for (const piece of pieces) controller.enqueue(new Uint8Array(piece));
        controller.close();
      },
    });
    return new Response(body, { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'X-Decoded-Length': String(told) } });
  }
  function withBlock(engine) {
    let block = null;
    engine.receive_file = vi.fn((size) => { block = new Uint8Array(size); });
    engine.received_view = vi.fn(() => block);
    engine.load_received_sde = vi.fn(() => [...block]);
    engine.load_received_names = vi.fn(() => [...block]);
    return engine;
  }

  it('tells its listeners how much of the static data is in, of its size, and nothing of the names', async () => {
    withBlock(fakeEngine);
    routes['sde.dat'] = () => streamed([[1, 2], [3], [4, 5]], 5);
    routes['names.dat'] = () => streamed([[6], [7, 8]], 3);
    const { ensureEngine, ensureNames, engineLoaded, engineProgress, onEngineProgress } = await load();
    const heard = [];
    const stop = onEngineProgress((p) => heard.push([p.received, p.total]));
    expect(engineLoaded()).toBe(false);
    await ensureEngine();
    expect(engineLoaded()).toBe(true);
    expect(heard).toEqual([[0, null], [0, 5], [2, 5], [3, 5], [5, 5]]);
    await ensureNames();
    expect(heard).toHaveLength(5);
    expect(engineProgress()).toEqual({ received: 5, total: 5 });
    stop();
  });

  it('goes into the engine piece by piece and is loaded from there, not handed over whole', async () => {
    withBlock(fakeEngine);
    routes['sde.dat'] = () => streamed([[1, 2], [3], [4, 5]], 5);
    routes['names.dat'] = () => streamed([[6], [7, 8]], 3);
    const { ensureEngine, ensureNames } = await load();
    await ensureEngine();
    expect(fakeEngine.receive_file).toHaveBeenCalledWith(5);
    expect(fakeEngine.load_received_sde.mock.results[0].value).toEqual([1, 2, 3, 4, 5]);
    expect(fakeEngine.load_sde).not.toHaveBeenCalled();
    await ensureNames();
    expect(fakeEngine.load_received_names.mock.results[0].value).toEqual([6, 7, 8]);
    expect(fakeEngine.load_names).not.toHaveBeenCalled();
  });

  it('refuses a file shorter or longer than its named length, and loads nothing', async () => {
    for (const [pieces, told] of [[[[1, 2]], 3], [[[1, 2], [3, 4]], 3]]) {
      withBlock(fakeEngine);
      routes['sde.dat'] = () => streamed(pieces, told);
      const { ensureEngine } = await load();
      await expect(ensureEngine()).rejects.toThrow('装配数据加载失败（数据不完整）');
      expect(fakeEngine.load_received_sde).not.toHaveBeenCalled();
      vi.resetModules();
    }
  });
});

describe('a packed data file', () => {
  const FILE = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) % 251);
  function packed(bytes, told = FILE.length) {
    return new Response(bytes, {
      status: 200,
      headers: { 'Content-Type': 'application/octet-stream', 'X-Packed': 'gzip', 'X-Decoded-Length': String(told) },
    });
  }
  function withBlock(engine) {
    let block = null;
    engine.receive_file = vi.fn((size) => { block = new Uint8Array(size); });
    engine.received_view = vi.fn(() => block);
    engine.load_received_sde = vi.fn(() => [...block]);
    return engine;
  }

  it('is asked for, unpacked and written into the engine', async () => {
    withBlock(fakeEngine);
    routes['sde.dat'] = () => packed(gzipSync(FILE));
    const { ensureEngine } = await load();
    await ensureEngine();
    expect(asked).toEqual([null, 'gzip']);
    expect(fakeEngine.receive_file).toHaveBeenCalledWith(FILE.length);
    expect(fakeEngine.load_received_sde.mock.results[0].value).toEqual([...FILE]);
    expect(fakeEngine.load_sde).not.toHaveBeenCalled();
  });

  it('is not asked for by a page that cannot unpack it', async () => {
    vi.stubGlobal('DecompressionStream', undefined);
    const { ensureEngine } = await load();
    await ensureEngine();
    expect(asked).toEqual([null, null]);
    expect([...fakeEngine.load_sde.mock.calls[0][0]]).toEqual([1, 2, 3]);
  });

  it('refuses a packed file that does not decode or has another length, and loads nothing', async () => {
    const cases = [
      [gzipSync(FILE).subarray(0, 200), FILE.length, '装配数据加载失败（数据已损坏）'],
      [new Uint8Array([1, 2, 3, 4]), FILE.length, '装配数据加载失败（数据已损坏）'],
      [gzipSync(FILE), FILE.length + 1, '装配数据加载失败（数据不完整）'],
      [gzipSync(FILE), FILE.length - 1, '装配数据加载失败（数据不完整）'],
    ];
    for (const [bytes, told, message] of cases) {
      vi.resetModules();
      withBlock(fakeEngine);
      routes['sde.dat'] = () => packed(bytes, told);
      const { ensureEngine } = await load();
      await expect(ensureEngine(), `${bytes.length} bytes, told ${told}`).rejects.toThrow(message);
      expect(fakeEngine.load_received_sde).not.toHaveBeenCalled();
    }
  });
});

describe('the engine calls', () => {
  it('turns any calculation failure into UnsupportedFitError', async () => {
    const { ensureEngine, calculateFit } = await load();
    // The class of the freshly loaded module graph.
    const { UNSUPPORTED_FIT_MESSAGE, UnsupportedFitError } = await import('./unsupportedFitError.js');
    expect(() => calculateFit({})).toThrow(UnsupportedFitError);
    await ensureEngine();
    expect(calculateFit({ ship: { type_id: 587 } }).violations).toEqual([]);
    expect(fakeEngine.calculate).toHaveBeenCalledWith({ ship: { type_id: 587 } }, { validate: true });
    fakeEngine.calculate.mockImplementation(() => {
      throw new Error('unknown type id 1');
    });
    let thrown;
    try {
      calculateFit({ ship: { type_id: 1 } });
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(UnsupportedFitError);
    expect(thrown.name).toBe('UnsupportedFitError');
    expect(thrown.message).toBe(UNSUPPORTED_FIT_MESSAGE);
  });

  it('imports with the view skills, going on when the names fail', async () => {
    const { importEftFit } = await load();
    routes['names.dat'] = () => respond(404);
    const imported = await importEftFit('[Rifter, x]', { 3300: 5 });
    expect(fakeEngine.load_names).not.toHaveBeenCalled();
    expect(fakeEngine.import_eft).toHaveBeenCalledWith('[Rifter, x]', { 3300: 5 });
    expect(imported).toEqual({ fit: { ship: { type_id: 587 }, items: [] }, itemLines: [], skipped: [{ line: 2, reason: 'unknown_type' }] });
    // The next import tries the names again.
    routes['names.dat'] = () => respond(200, new Uint8Array([4, 5]));
    await importEftFit('[Rifter, y]', {});
    expect(fakeEngine.load_names).toHaveBeenCalledTimes(1);
    fakeEngine.import_eft.mockImplementation(() => {
      throw new Error('empty EFT');
    });
    await expect(importEftFit('', {})).rejects.toThrow('empty EFT');
  });

  it('rejects a missing name table with its status', async () => {
    const { ensureNames } = await load();
    routes['names.dat'] = () => respond(500);
    await expect(ensureNames()).rejects.toThrow('名称表加载失败（HTTP 500）');
  });

  it('exports an empty text when the writer throws', async () => {
    const { ensureEngine, exportEftText } = await load();
    expect(exportEftText({})).toBe('');
    await ensureEngine();
    expect(exportEftText({ ship: { type_id: 587 } })).toBe('[Rifter, Rifter]\n');
    fakeEngine.save_eft.mockImplementation(() => {
      throw new Error('unknown type id 1');
    });
    expect(exportEftText({ ship: { type_id: 1 } })).toBe('');
  });
});

describe('canActivate', () => {
  // The engine's canonical text of one online module: "!on" only where online is not the type's default.
  const zavOf = (activatable) => (fit) => {
    const { type_id: typeId } = fit.items[0];
    return `%zav/1\nRifter\n\n${typeId === 9 ? '"Odd ""!on"" Module"' : 'Module'}${activatable(typeId) ? ' !on' : ''}\n`;
  };

  it('tells an activatable type from a passive one by the state its canonical text keeps', async () => {
    const { ensureEngine, canActivate } = await load();
    fakeEngine.save_zav = vi.fn(zavOf((id) => id === 486));
    expect(canActivate(486, 'high', 587)).toBeNull();
    await ensureEngine();
    expect(canActivate(486, 'high', 587)).toBe(true);
    expect(canActivate(2048, 'low', 587)).toBe(false);
    // A quoted name holding the token is no state.
    expect(canActivate(9, 'low', 587)).toBe(false);
    expect(fakeEngine.save_zav.mock.calls[0][0].items[0]).toEqual({ type_id: 486, slot: { type: 'high', index: 0 }, state: 'online' });
    // Asked once per type.
    canActivate(486, 'high', 587);
    expect(fakeEngine.save_zav).toHaveBeenCalledTimes(3);
  });

  it('does not know, and asks again later, when the writer fails', async () => {
    const { ensureEngine, canActivate } = await load();
    await ensureEngine();
    fakeEngine.save_zav = vi.fn(() => {
      throw new Error('unknown type id 1');
    });
    expect(canActivate(486, 'high', 1)).toBeNull();
    fakeEngine.save_zav = vi.fn(zavOf(() => true));
    expect(canActivate(486, 'high', 587)).toBe(true);
  });
});
