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

async function fetchBytes(url, failure) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(failure(response.status));
  return new Uint8Array(await response.arrayBuffer());
}

// Timings the page benchmark reads; a measure costs nothing a user would notice.
function measure(name, start) {
  try {
    performance.measure(name, { start });
  } catch {
    // no user timing in this environment
  }
}

async function loadEngine() {
  const started = performance.now();
  const base = dataBase();
  // The data file downloads while the module compiles; neither waits for the other.
  const compiling = compileModule(new URL(WASM_NAME, base).href);
  const data = fetchBytes(new URL('sde.dat', base).href, (status) => `装配数据加载失败（HTTP ${status}）`);
  data.then(() => measure('fit:engineData', started), () => {}); // a module failure is the one reported
  const module = await compiling;
  measure('fit:engineModule', started);
  const instance = await createEngine({
    locateFile: (name) => new URL(name, base).href,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((wasm) => done(wasm, module));
      return {};
    },
  });
  measure('fit:engineInstance', started);
  const bytes = await data;
  const loading = performance.now();
  instance.load_sde(bytes);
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
      const instance = await ensureEngine();
      const bytes = await fetchBytes(new URL('names.dat', dataBase()).href, (status) => `名称表加载失败（HTTP ${status}）`);
      instance.load_names(bytes);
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

// Names only widen what the reader recognises: an import goes on without them.
export async function importEftFit(text, skills) {
  const instance = await ensureEngine();
  try {
    await ensureNames();
  } catch {
    // read with the English names alone
  }
  const started = performance.now();
  const fit = instance.load_eft(text);
  fit.character = { skills };
  const done = instance.post_load(fit);
  measure('fit:eftImport', started);
  return done;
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
