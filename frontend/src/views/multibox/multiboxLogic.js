// The multibox page's pure parts: the key capture, the combo text, merging a poll into the working
// configuration, the clamps of the edit fields and the row drag's target.

export const DEFAULT_COLOR = '#f0883e';
export const BACKQUOTE = '`';

const CODE_KEYS = {
  Space: [32, 'Space'],
  Enter: [13, 'Enter'],
  Tab: [9, 'Tab'],
  Escape: [27, 'Esc'],
  Backspace: [8, 'Backspace'],
  Insert: [45, 'Insert'],
  Delete: [46, 'Delete'],
  Home: [36, 'Home'],
  End: [35, 'End'],
  PageUp: [33, 'PageUp'],
  PageDown: [34, 'PageDown'],
  ArrowLeft: [37, '←'],
  ArrowUp: [38, '↑'],
  ArrowRight: [39, '→'],
  ArrowDown: [40, '↓'],
  Minus: [189, '-'],
  Equal: [187, '='],
  BracketLeft: [219, '['],
  BracketRight: [221, ']'],
  Backslash: [220, '\\'],
  Semicolon: [186, ';'],
  Quote: [222, "'"],
  Comma: [188, ','],
  Period: [190, '.'],
  Slash: [191, '/'],
  Backquote: [192, BACKQUOTE],
};

function byCode(code) {
  if (typeof code !== 'string') return null;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return [m[1].charCodeAt(0), m[1]];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return [48 + Number(m[1]), m[1]];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return [96 + Number(m[1]), `小键盘${m[1]}`];
  return Object.hasOwn(CODE_KEYS, code) ? CODE_KEYS[code] : null;
}

function byKey(key) {
  const m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(key ?? '');
  if (m) return [111 + Number(m[1]), `F${m[1]}`];
  return null;
}

// The key of a key event as the back end stores it, or null for a key the table does not know.
export function keyOf(event) {
  return byCode(event.code) ?? byKey(event.key);
}

// The combo a key event captures, or null (the capture goes on).
export function comboFromEvent(event) {
  const key = keyOf(event);
  if (!key) return null;
  return {
    vk: key[0],
    name: key[1],
    ctrl: !!event.ctrlKey,
    alt: !!event.altKey,
    shift: !!event.shiftKey,
    win: !!event.metaKey,
  };
}

export function unboundCombo() {
  return { vk: 0, name: '', ctrl: false, alt: false, shift: false, win: false };
}

export function comboText(combo) {
  if (!combo || !combo.vk || !combo.name) return '未设置';
  const parts = [];
  if (combo.ctrl) parts.push('Ctrl');
  if (combo.alt) parts.push('Alt');
  if (combo.shift) parts.push('Shift');
  if (combo.win) parts.push('Win');
  parts.push(combo.name === BACKQUOTE ? '` 反引号' : combo.name);
  return parts.join(' + ');
}

export function defaultConfig() {
  return {
    previewsEnabled: false,
    previews: {},
    hiddenPreviews: [],
    hotkeys: {
      suspended: false,
      bindings: [],
      cycleNext: { vk: 192, name: BACKQUOTE, ctrl: false, alt: false, shift: false, win: false },
      cyclePrev: null,
      cycleOrder: [],
      cycleNextCleared: false,
    },
    debugAnyTitle: false,
    inactiveMode: 'live',
    previewWidth: 100,
    previewHeight: 30,
    highlightColor: DEFAULT_COLOR,
    highlightThickness: 4,
    snapEnabled: true,
    snapDistance: 12,
  };
}

function clone(value) {
  return JSON.parse(JSON.stringify(value));
}

// The working configuration after a poll: the back end's copy unless a reorder is being saved, then an
// unbound row for every online character without one, and the cycle order from the rows.
export function mergeLoaded(working, config, clients, reorderPending) {
  const next = reorderPending ? clone(working) : clone(config);
  next.hotkeys ??= defaultConfig().hotkeys;
  next.hotkeys.bindings ??= [];
  for (const c of clients ?? []) {
    if (!c.character) continue;
    if (next.hotkeys.bindings.some((b) => b.character === c.character)) continue;
    next.hotkeys.bindings.push({ character: c.character, combo: unboundCombo() });
  }
  if (!reorderPending) next.hotkeys.cycleOrder = next.hotkeys.bindings.map((b) => b.character);
  return next;
}

export function isColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

// round(value, or `fallback` when empty, zero or not a number) kept within lo..hi.
export function clampField(value, fallback, lo, hi) {
  const n = Number(value);
  const base = value === '' || value == null || !Number.isFinite(n) || n === 0 ? fallback : n;
  return Math.min(hi, Math.max(lo, Math.round(base)));
}

// The edit fields from the first successful load.
export function fieldsFrom(config) {
  const num = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  return {
    width: num(config.previewWidth, 100),
    height: num(config.previewHeight, 30),
    color: isColor(config.highlightColor) ? config.highlightColor : DEFAULT_COLOR,
    thickness: Math.min(6, Math.max(1, num(config.highlightThickness, 4))),
    snapEnabled: config.snapEnabled !== false,
    snapDistance: Math.min(64, Math.max(4, num(config.snapDistance, 12))),
  };
}

// The row a drag ends on: the first whose bottom (measured at the press) lies below the pointer, else the last.
export function dropIndex(rowBottoms, y) {
  const i = rowBottoms.findIndex((bottom) => bottom > y);
  return i === -1 ? rowBottoms.length - 1 : i;
}

export function moveItem(list, from, to) {
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export function clientName(client) {
  return client.character || client.title || '未知窗口';
}

// The page without the back end (a plain browser): three sample clients.
export function sampleClients() {
  return [
    { hwnd: 1001, title: 'EVE - 示例角色A', character: '示例角色A', pid: 0, minimized: false, foreground: true },
    { hwnd: 1002, title: 'EVE - 示例角色B', character: '示例角色B', pid: 0, minimized: false, foreground: false },
    { hwnd: 1003, title: 'EVE - 示例角色C', character: '示例角色C', pid: 0, minimized: true, foreground: false },
  ];
}
