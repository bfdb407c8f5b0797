// The fitting engine in the page: one module instance and one load of each data file per page, shared by
// every caller. Engine calls are synchronous; only the two loaders wait.
import createEngine from 'zav-engine-glue';
import { UnsupportedFitError } from './unsupportedFitError.js';

const WASM_NAME = 'zav_dogma_engine_bg.wasm';

let enginePromise = null;
let namesPromise = null;
let engine = null;

function dataBase() {
  return new URL('sde/', document.baseURI).href;
}

// Compiled while it downloads when the server says it is WebAssembly; otherwise from the whole body.
async function compileModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`failed to fetch Wasm: ${response.status} ${response.statusText} fetching '${url}'`);
  const type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
  if (type === 'application/wasm' && typeof WebAssembly.compileStreaming === 'function') {
    return WebAssembly.compileStreaming(response);
  }
  console.warn(`${url} is served as "${type}", not application/wasm: compiling after the whole download`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The length of a data file once decoded: the server names it beside a compressed or packed answer.
function decodedLength(response, packed = false) {
  const told = response.headers.get('X-Decoded-Length')
    ?? (packed || response.headers.get('Content-Encoding') ? null : response.headers.get('Content-Length'));
  const size = Number(told);
  return told !== null && told !== '' && Number.isSafeInteger(size) && size >= 0 ? size : null;
}

// A turn of the page's event loop: a task, so tasks already queued run first. A message, since a chain of
// timers is slowed to one turn in four milliseconds.
const turns = typeof MessageChannel === 'function' ? new MessageChannel() : null;
const turnWaiters = [];
if (turns) turns.port1.onmessage = () => turnWaiters.shift()?.();
function nextTurn() {
  return new Promise((resolve) => {
    if (!turns) {
      setTimeout(resolve, 0);
      return;
    }
    turnWaiters.push(resolve);
    turns.port2.postMessage(null);
  });
}

// Pieces of a file written into the engine's memory as they come, so the page never holds the whole
// decoded file a second time (fresh memory is much of what a cold load pays for). `made` is the engine, or
// the promise of it: pieces that come before it wait, and until it is made each piece waits for a turn of
// the event loop, so that a stream that is always ready (a packed file unpacking) never keeps the compiled
// module's own task waiting. `readFailure` turns a failed read into the error told.
async function writeIntoEngine(reader, made, size, label, readFailure = (error) => error, onBytes = null) {
  const incomplete = () => new Error(`${label}加载失败（数据不完整）`);
  let instance = null;
  let offset = 0;
  let read = 0;
  const waiting = [];
  const put = (piece) => {
    if (offset + piece.length > size) throw incomplete();
    instance.received_view().set(piece, offset);
    offset += piece.length;
  };
  const ready = Promise.resolve(made).then((engine) => {
    engine.receive_file(size);
    instance = engine;
    waiting.splice(0).forEach(put);
  });
  ready.catch(() => {}); // read below, after the body
  try {
    for (;;) {
      let piece;
      try {
        if (!instance) await nextTurn();
        piece = await reader.read();
      } catch (error) {
        throw readFailure(error);
      }
      const { done, value } = piece;
      if (done) break;
      read += value.length;
      onBytes?.(read, size);
      if (instance) put(value);
      else waiting.push(value);
    }
    await ready;
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error;
  }
  if (offset !== size) throw incomplete();
  return instance;
}

// A data file for the engine. A page that can decode gzip asks for the packed file ("X-Accept-Packed"):
// it crosses into the page at a fifth of its size, where a Content-Encoding would be decoded before the
// page and the whole decoded file moved in; it is unpacked as it arrives, here, since a worker costs more
// to start and to hand the stream to than the unpacking it would take off this thread. Either file goes
// into the engine as it arrives; without a known length it is read whole first. Resolves to the engine,
// with `bytes` only when the file was read whole.
async function receiveFile(url, made, label, onBytes = null) {
  const canUnpack = typeof DecompressionStream === 'function';
  const response = await fetch(url, canUnpack ? { headers: { 'X-Accept-Packed': 'gzip' } } : undefined);
  if (!response.ok) throw new Error(`${label}加载失败（HTTP ${response.status}）`);
  if (canUnpack && response.headers.get('X-Packed') === 'gzip' && response.body) {
    const unpacked = response.body.pipeThrough(new DecompressionStream('gzip'));
    // A packed file that fails to come whole is one that does not decode.
    const unreadable = () => new Error(`${label}加载失败（数据已损坏）`);
    const size = decodedLength(response, true);
    if (size === null) {
      const [whole, instance] = await Promise.all([
        new Response(unpacked).arrayBuffer().catch(() => {
          throw unreadable();
        }),
        made,
      ]);
      return { instance, bytes: new Uint8Array(whole) };
    }
    onBytes?.(0, size);
    return { instance: await writeIntoEngine(unpacked.getReader(), made, size, label, unreadable, onBytes), bytes: null };
  }
  const size = decodedLength(response);
  if (size === null || !response.body) {
    const [buffer, instance] = await Promise.all([response.arrayBuffer(), made]);
    return { instance, bytes: new Uint8Array(buffer) };
  }
  onBytes?.(0, size);
  return { instance: await writeIntoEngine(response.body.getReader(), made, size, label, undefined, onBytes), bytes: null };
}

// Timings the page benchmark reads; a measure costs nothing a user would notice.
function measure(name, start) {
  try {
    performance.measure(name, { start });
  } catch {
    // no user timing in this environment
  }
}

// How far a load in progress is, for the page's loading text: the static data's bytes taken in and its size,
// once the answer names it (null before). Listeners hear every change.
let progress = { received: 0, total: null };
const progressListeners = new Set();
function reportProgress(received, total) {
  progress = { received, total };
  progressListeners.forEach((listener) => listener(progress));
}
export function engineProgress() {
  return progress;
}
export function onEngineProgress(listener) {
  progressListeners.add(listener);
  return () => progressListeners.delete(listener);
}

// Whether the engine is made and holds its static data: calls that need it can run at once.
export function engineLoaded() {
  return engine !== null;
}

async function loadEngine() {
  const started = performance.now();
  reportProgress(0, null);
  const base = dataBase();
  // The data file downloads while the module compiles; neither waits for the other, and the file goes into
  // the engine's memory as soon as the engine is made.
  const made = compileModule(new URL(WASM_NAME, base).href).then((module) => {
    measure('fit:engineModule', started);
    return createEngine({
      locateFile: (name) => new URL(name, base).href,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((wasm) => done(wasm, module));
        return {};
      },
    });
  });
  made.then(() => measure('fit:engineInstance', started), () => {});
  // A module failure is the one reported: the data's own failure is read only once the engine is made.
  const received = receiveFile(new URL('sde.dat', base).href, made, '装配数据', reportProgress);
  received.catch(() => {});
  const instance = await made;
  const { bytes } = await received;
  measure('fit:engineData', started);
  const loading = performance.now();
  if (bytes) instance.load_sde(bytes);
  else instance.load_received_sde();
  measure('fit:engineLoadSde', loading);
  engine = instance;
  measure('fit:ensureEngine', started);
  return instance;
}

// A failure drops the shared promise, so the next caller starts over.
export function ensureEngine() {
  if (!enginePromise) {
    enginePromise = loadEngine().catch((error) => {
      enginePromise = null;
      throw error;
    });
  }
  return enginePromise;
}

export function ensureNames() {
  if (!namesPromise) {
    namesPromise = (async () => {
      const { instance, bytes } = await receiveFile(new URL('names.dat', dataBase()).href, ensureEngine(), '名称表');
      if (bytes) instance.load_names(bytes);
      else instance.load_received_names();
    })().catch((error) => {
      namesPromise = null;
      throw error;
    });
  }
  return namesPromise;
}

// Whatever the engine says, the page shows one note for a fit it cannot calculate.
export function calculateFit(fit) {
  if (!engine) throw new UnsupportedFitError();
  try {
    return engine.calculate(fit, { validate: true });
  } catch {
    throw new UnsupportedFitError();
  }
}

// Names only widen what the reader recognises: an import goes on without them. The engine fits what the game
// would and completes it; `itemLines` is the text's line of each item of `fit`, `skipped` the lines it left out.
export async function importEftFit(text, skills) {
  const instance = await ensureEngine();
  try {
    await ensureNames();
  } catch {
    // read with the English names alone
  }
  const started = performance.now();
  const imported = instance.import_eft(text, skills);
  measure('fit:eftImport', started);
  return {
    fit: imported.fit,
    itemLines: Array.from(imported.item_lines ?? []),
    skipped: Array.from(imported.skipped ?? []),
  };
}

export function exportEftText(fit) {
  if (!engine) return '';
  try {
    return engine.save_eft(fit);
  } catch {
    return '';
  }
}

// Whether a module type can be activated, as the engine itself decides it: its canonical text keeps the state
// "on" exactly when online is not the type's default, that is when the type can be activated. The answer does
// not change within a page; null while the engine cannot tell (not loaded, or a hull it does not know).
const activation = new Map();
export function canActivate(typeId, rack, shipId) {
  if (activation.has(typeId)) return activation.get(typeId);
  if (!engine) return null;
  let text;
  try {
    text = engine.save_zav({ ship: { type_id: shipId }, items: [{ type_id: typeId, slot: { type: rack, index: 0 }, state: 'online' }], character: { skills: {} } });
  } catch {
    return null;
  }
  const line = String(text).trimEnd().split('\n').pop().replace(/"(?:[^"]|"")*"/g, '""');
  const answer = / !on(?= |$)/.test(line);
  activation.set(typeId, answer);
  return answer;
}
