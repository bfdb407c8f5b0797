// The one road from the page to the back end. The desktop web view and the serve adapter speak the same
// HTTP contract; they differ only in where the base address and key come from and in how events arrive.

const KEY_STORAGE = '__orvelle_invoke_key';
const KEY_PREFIX = '#key=';

// Used when sessionStorage is refused (private modes, sandboxed frames); the key then lives until reload.
let memoryKey = null;

function injected() {
  return typeof window !== 'undefined' ? window.__ORVELLE__ : undefined;
}

function base() {
  return injected()?.base ?? '';
}

function storedKey() {
  try {
    return sessionStorage.getItem(KEY_STORAGE) ?? memoryKey;
  } catch {
    return memoryKey;
  }
}

function storeKey(key) {
  memoryKey = key;
  try {
    sessionStorage.setItem(KEY_STORAGE, key);
  } catch {
    // memoryKey carries it.
  }
}

export function invokeKey() {
  return injected()?.key ?? storedKey();
}

// The header that carries the key. The serve adapter's HTTP server percent-decodes header values, and a Z85
// key may hold '%' before two hex digits: behind it the key travels percent-encoded so it arrives as it was
// made. The desktop shell reads the header as it was sent.
function keyHeader() {
  const key = invokeKey();
  if (key == null) return null;
  return injected() ? key : encodeURIComponent(key);
}

// The serve adapter hands the key over in the address it prints. It must leave the hash before the router
// starts, and sessionStorage keeps it across a reload of the same tab. Returns the key found, or null.
export function captureInvokeKey() {
  const hash = location.hash;
  if (!hash.startsWith(KEY_PREFIX)) return null;
  const raw = hash.slice(KEY_PREFIX.length);
  let key;
  try {
    key = decodeURIComponent(raw);
  } catch {
    // A stray '%' in an unencoded key: the raw text is the best guess.
    key = raw;
  }
  storeKey(key);
  history.replaceState(history.state, '', `${location.pathname}${location.search}#/`);
  return key;
}

// The server this page shows. Every command names it, so the back end refuses one that works on the current
// server after another page or window switched away from it, instead of acting on a server this page never
// showed. The refusal opens with these words; the page then takes the current server (see onServerMoved).
export const SERVER_MOVED_PREFIX = '服务器已在其他页面或窗口切换为';
let shownServer = '';
let serverMovedHandler = null;

export function setShownServer(id) {
  shownServer = typeof id === 'string' ? id : '';
}

export function shownServerId() {
  return shownServer;
}

export function isServerMoved(answer) {
  return typeof answer === 'string' && answer.startsWith(SERVER_MOVED_PREFIX);
}

// One handler, called (not awaited) with the refusal text before the refused call rejects with it.
export function onServerMoved(handler) {
  serverMovedHandler = handler;
  return () => {
    if (serverMovedHandler === handler) serverMovedHandler = null;
  };
}

async function readJson(response) {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function isCancelledAnswer(args, value) {
  return (
    !!args?.jobId &&
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    value.cancelled === true &&
    typeof value.message === 'string' &&
    Object.keys(value).length === 2
  );
}

// Calls on their way: a second call of a command with the same arguments for the same server, while the first is
// still out and nothing else was sent since (a second Enter, a press while the first save works), is not sent
// again; both get the one answer. Once another call went out (a write the second call should see), it is sent
// anew. Each caller reads the answer's text for itself, so no caller sees another's changes to its value.
const inFlight = new Map();
let sentCount = 0;

async function post(command, body) {
  const headers = { 'Content-Type': 'application/json' };
  const key = keyHeader();
  if (key != null) headers['X-Orvelle-Key'] = key;
  if (shownServer) headers['X-Orvelle-Server'] = shownServer;
  let response;
  try {
    response = await fetch(`${base()}/ipc/${encodeURIComponent(command)}`, { method: 'POST', headers, body });
  } catch (err) {
    throw `无法连接后端：${err?.message ?? err}`;
  }
  return { status: response.status, text: await response.text() };
}

// Commands that only read or compute: each call is sent, so a read never takes an answer older than itself.
export const READS_ONLY = /^(get_|list_|fetch_|search_|analyze_|preview_|recommend_|plan_|appraise|cache_stats|sde_|map_)/;

function sent(command, body) {
  const key = JSON.stringify([shownServer, command, body]);
  const out = READS_ONLY.test(command) ? null : inFlight.get(key);
  if (out && out.at === sentCount) return out.pending;
  sentCount += 1;
  const entry = { at: sentCount, pending: null };
  entry.pending = post(command, body).finally(() => {
    if (inFlight.get(key) === entry) inFlight.delete(key);
  });
  inFlight.set(key, entry);
  return entry.pending;
}

function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Resolves with the command's JSON value. Rejects with a plain string, never an Error: either the back end's
// own Chinese error text (400) or one of ours, so a view can show the rejection as it is.
export async function invoke(command, args = {}) {
  const { status, text } = await sent(command, JSON.stringify(args));
  if (status === 200) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw `调用失败：后端返回的不是 JSON（${command}）`;
    }
    // A named run the page cancelled answers {cancelled, message} with 200: the stop was asked for, so it is
    // no failed request. The views treat it as before, as the rejection they catch and show as a notice.
    if (isCancelledAnswer(args, value)) throw value.message;
    return value;
  }
  if (status === 400) {
    const answer = parsed(text);
    if (isServerMoved(answer) && serverMovedHandler) {
      try {
        serverMovedHandler(answer);
      } catch (err) {
        console.error('[bridge] server-moved handler failed', err);
      }
    }
    throw answer;
  }
  // The program leaving or too busy (503) says why in its text: the page shows that text.
  const answer = status === 503 ? parsed(text) : null;
  throw typeof answer === 'string' && answer.trim() && text.trim().startsWith('"') ? answer : `调用失败：HTTP ${status}`;
}

const listeners = new Map(); // event name → Set of handlers
let source = null;
const sourceEvents = new Set(); // names already wired on the EventSource

function deliver(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (err) {
      // One broken listener must not starve the others of the event.
      console.error(`[bridge] listener of "${name}" failed`, err);
    }
  }
}

// The desktop shell calls this from evaluate_javascript; the serve path funnels into it as well.
if (typeof window !== 'undefined') window.__orvelleEmit = deliver;

// The desktop shell injects __ORVELLE__ and pushes events itself; without it we are behind the serve adapter,
// whose events come as server-sent events. One stream serves every listener.
function wireServeEvents(name) {
  if (injected() || typeof EventSource === 'undefined' || sourceEvents.has(name)) return;
  if (!source) {
    source = new EventSource(`${base()}/events?key=${encodeURIComponent(invokeKey() ?? '')}`);
  }
  sourceEvents.add(name);
  source.addEventListener(name, (message) => {
    let payload;
    try {
      payload = JSON.parse(message.data);
    } catch {
      payload = message.data;
    }
    deliver(name, payload);
  });
}

export function listen(event, handler) {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  // A wrapper per call, so listening twice with one function gives two independent subscriptions.
  const entry = (payload) => handler(payload);
  handlers.add(entry);
  wireServeEvents(event);
  return () => {
    handlers.delete(entry);
  };
}

// Whether a window of ours shows the page. In a browser on the serve address there is no such window, and the
// title bar's window controls and resize handles would do nothing.
export function inDesktopWindow() {
  return !!injected();
}

// Window operations of the desktop shell: 'minimize', 'toggleMaximize', 'isMaximized' (resolves a boolean),
// 'close', 'startDrag', and 'startResize' with an edge ('n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw').
// A browser on the serve address has no window of ours to move, so there they do nothing.
// Rejects like invoke, with a plain string.
export async function windowControl(op, arg) {
  if (!injected()) return undefined;
  const path = arg == null ? encodeURIComponent(op) : `${encodeURIComponent(op)}/${encodeURIComponent(arg)}`;
  const headers = {};
  const key = invokeKey();
  if (key != null) headers['X-Orvelle-Key'] = key;

  let response;
  try {
    response = await fetch(`${base()}/window/${path}`, { method: 'POST', headers });
  } catch (err) {
    throw `无法连接后端：${err?.message ?? err}`;
  }
  if (response.status === 200) return readJson(response);
  const answer = await readJson(response);
  throw typeof answer === 'string' ? answer : `调用失败：HTTP ${response.status}`;
}
