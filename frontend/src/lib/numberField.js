// Numbers the user types: read as written (full-width digits too), kept inside the field's range, and every
// change said beside the field, so what is computed is always what the field shows.
//
// A field's range is { min, max, integer, fallback, optional, zeroMeans }: `fallback` stands in for an empty or
// unreadable entry when there is no earlier value to keep (default: min, or 0); an `optional` field may stay
// empty; `zeroMeans` is what a 0 stands for where it stands for a default, and a note naming 0 names it too.

// A name the player gives a character, a facility or a planet: the back end refuses a longer one.
export const NAME_MAX_LENGTH = 64;

const WIDE = { '．': '.', '－': '-', '−': '-', '＋': '+', 'ｅ': 'e', 'Ｅ': 'E', '，': ',', '　': ' ' };

// Full-width digits and signs as their ASCII forms; grouping commas and blanks dropped.
export function normalizeDigits(text) {
  return String(text ?? '')
    .replace(/[\uFF10-\uFF19]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xff10 + 48))
    .replace(/[．－−＋ｅＥ，　]/g, (c) => WIDE[c])
    .replace(/[,\s]/g, '');
}

function grouped(n) {
  if (!Number.isFinite(n)) return String(n);
  // 1e20 reads as 1e+20, not as twenty-one digits.
  if (Math.abs(n) >= 1e15) return n.toExponential().replace(/\.?0+e/, 'e');
  return n.toLocaleString('en-US', { maximumFractionDigits: 6 });
}

// "1–1,000,000 的整数", "0–100", "≥ 0".
export function rangeText(bounds = {}) {
  const { min, max, integer } = bounds;
  let text;
  if (min != null && max != null) text = `${grouped(min)}–${grouped(max)}`;
  else if (min != null) text = `≥ ${grouped(min)}`;
  else if (max != null) text = `≤ ${grouped(max)}`;
  else text = '任意数字';
  return integer ? `${text} 的整数` : text;
}

function fallbackOf(bounds) {
  if (bounds.fallback != null) return bounds.fallback;
  if (bounds.min != null && bounds.min > 0) return bounds.min;
  if (bounds.max != null && bounds.max < 0) return bounds.max;
  return 0;
}

// What a long entry is called in a note: its first characters.
function quoted(text) {
  return text.length > 12 ? `${text.slice(0, 12)}…` : text;
}

// Reads one entry against a range: { value, note }. `value` is what is computed; `note` is empty when the
// entry was taken as written, else a Chinese sentence saying what was done. `previous` is kept for an
// empty or unreadable entry.
// A value as a note names it: the figure that will be used, a default that a 0 stands for included.
function usedAs(value, bounds) {
  if (value === 0 && bounds.zeroMeans != null) return `0（即默认 ${grouped(bounds.zeroMeans)}）`;
  return grouped(value);
}

export function checkNumber(raw, bounds = {}, previous) {
  const range = rangeText(bounds);
  const keep = previous != null && Number.isFinite(Number(previous)) ? Number(previous) : fallbackOf(bounds);
  const kept = (why) => ({ value: keep, note: `${why}，按 ${usedAs(keep, bounds)} 计算（范围 ${range}）` });
  let n;
  let typed;
  if (typeof raw === 'number') {
    if (Number.isNaN(raw)) return kept('输入的不是数字');
    n = raw;
    typed = grouped(raw);
  } else {
    const text = normalizeDigits(raw).trim();
    if (text === '' && bounds.optional) return { value: null, note: '' };
    if (text === '') return kept('未填写');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return kept(`「${quoted(String(raw).trim())}」不是数字`);
    n = Number(text);
    typed = Number.isFinite(n) ? grouped(n) : quoted(text);
  }
  let value = n;
  let why = '';
  if (bounds.min != null && value < bounds.min) {
    value = bounds.min;
    why = '低于下限';
  } else if (bounds.max != null && value > bounds.max) {
    value = bounds.max;
    why = '超过上限';
  } else if (!Number.isFinite(value)) {
    return kept(`${typed} 超出可计算的范围`);
  } else if (bounds.integer && !Number.isInteger(value)) {
    value = Math.round(value);
    why = '须为整数';
  }
  if (!why) return { value, note: '' };
  return { value, note: `${typed} ${why}，按 ${usedAs(value, bounds)} 计算（范围 ${range}）` };
}

// An entry the field holds but could not read (a browser reports a number field's unreadable or too long
// text as empty): never "not filled in", since something was typed.
export function unreadNumber(bounds = {}, previous) {
  const keep = previous != null && Number.isFinite(Number(previous)) ? Number(previous) : fallbackOf(bounds);
  return { value: keep, note: `输入无效（所填内容未能读成数字），按 ${usedAs(keep, bounds)} 计算（范围 ${rangeText(bounds)}）` };
}

// The value a computation uses: the entry read against its range, silently.
export function clampNumber(raw, bounds = {}, previous) {
  return checkNumber(raw, bounds, previous).value;
}

let noteSeq = 0;

function noteFor(el) {
  if (el._numNote) return el._numNote;
  const note = document.createElement('small');
  noteSeq += 1;
  note.id = `num-note-${noteSeq}`;
  note.className = 'num-note';
  note.setAttribute('role', 'status');
  note.dataset.test = 'num-note';
  const label = el.parentElement?.tagName === 'LABEL' ? el.parentElement : null;
  if (label) label.append(note);
  else el.after(note);
  el._numNote = note;
  return note;
}

// A field left by a press elsewhere (a button beside it) is checked between the press and its release: a note
// that appeared then would move the button from under the pointer and the click would be lost. Notes wait for
// the release and show once the click has gone through.
let pointerHeld = false;
let pressLeadsAway = false;
let pageLeaving = false;  // the page is being closed or reloaded
const heldNotes = new Map();
function watchPointer() {
  if (watchPointer.done || typeof document === 'undefined') return;
  watchPointer.done = true;
  document.addEventListener(
    'pointerdown',
    (e) => {
      pointerHeld = true;
      // A press on a link leads away from the page (a route, an outside address).
      pressLeadsAway = Boolean(e.target?.closest?.('a[href]'));
    },
    true,
  );
  const release = () => {
    pointerHeld = false;
    setTimeout(flushHeldNotes, 0);
  };
  document.addEventListener('pointerup', release, true);
  document.addEventListener('pointercancel', release, true);
  // A release outside the window may never reach the page: leaving the window lets the notes show.
  window.addEventListener('blur', release);
  window.addEventListener('pagehide', () => {
    pageLeaving = true;
  });
  window.addEventListener('pageshow', () => {
    pageLeaving = false;
  });
}

function flushHeldNotes() {
  const notes = [...heldNotes];
  heldNotes.clear();
  for (const [el, text] of notes) if (el.isConnected) showNote(el, text);
}

function showNote(el, text) {
  if (pointerHeld) {
    heldNotes.set(el, text);
    return;
  }
  if (!text && !el._numNote) return;
  const note = noteFor(el);
  note.textContent = text;
  note.hidden = !text;
  if (text) el.setAttribute('aria-describedby', note.id);
  else el.removeAttribute('aria-describedby');
}

// An event of the field's own window.
function fieldEvent(el, type) {
  return new el.ownerDocument.defaultView.Event(type, { bubbles: true });
}

// Writes a corrected value back through the field so v-model sees it; a correction the page did not get from
// a change event of its own also sends one, for views that listen to `change` only.
function writeBack(el, value, withChange) {
  el.value = value == null ? '' : String(value);
  el.dispatchEvent(fieldEvent(el, 'input'));
  if (withChange) el.dispatchEvent(fieldEvent(el, 'change'));
}

// Whether the field's entry would be taken as written: an empty optional field, or a figure inside the range.
function passesAsTyped(el) {
  if (el.validity?.badInput) return false;
  const bounds = el._numSpec || {};
  return !checkNumber(el.value, bounds, el._numLast).note;
}

// `quiet`: a value the page set itself; it is corrected (with its note) but an empty field is left alone.
function check(el, quiet) {
  const bounds = el._numSpec || {};
  // A number field holding text it cannot read reports an empty value: that is an unreadable entry, and so
  // is an empty value right after the user typed something into the field.
  el._numEdited = false;
  const unreadable = Boolean(el.validity?.badInput) || (el.value === '' && Boolean(el._numTyped));
  if (quiet && (el.value === '' || unreadable)) return 'taken';
  el._numTyped = false;
  el._numHeld = null;
  const before = el._numLast;
  const { value, note } = unreadable ? unreadNumber(bounds, el._numLast) : checkNumber(el.value, bounds, el._numLast);
  if (value != null) el._numLast = value;
  // A value the guard changed (or an entry it could not read) has not been seen until its note is: a save
  // before then stops (correctionsUnseen).
  if (note) el._numUnseen = true;
  const shown = value == null ? '' : String(value);
  let outcome = 'taken';
  if (shown !== el.value || unreadable) {
    if (!quiet && note && ((pointerHeld && pressLeadsAway) || routeLeaving || pageLeaving)) {
      // Left by a press that leads away, checked as the route changes (its dialog closing) or as the page
      // itself goes (a closed window sends the change after the page was hidden): the correction would never be
      // seen, and is dropped.
      dropEntry(el, before);
      return 'held';
    }
    el._numQuiet = quiet;
    writeBack(el, value, quiet);
    el._numQuiet = false;
    if (!quiet && note && !inSight(el)) {
      holdUntilSeen(el, before);
      outcome = 'held';
    }
    // What the field holds now is the guard's, not an entry still to check: a save that reads the field again
    // must not take the correction for a new entry and clear its note unseen.
    el._numEdited = false;
    el._numTyped = false;
  }
  if (!quiet || note) showNote(el, note);
  return outcome;
}

// Whether a note put beside the field now is seen: no press is held down (its notes wait for the release, and
// its click may lead away), no route change is under way, and the field is on a page shown.
let routeLeaving = false;
function inSight(el) {
  return !pointerHeld && !routeLeaving && el.isConnected && el.checkVisibility();
}

// A correction made as the field was left by a press elsewhere, or with its page: the field and its model hold
// it at once (the press's click reads what the field shows), but the view's own change (what applies it
// elsewhere) waits until its note has been on a page still shown, at the press's release. When the page went
// meanwhile (the press led to another route, the view was taken down), the entry is dropped: the field and its
// model hold again what they held before, with no note, and the view's change never came.
const pendingFields = new Map();  // field → the value it held before its held correction

function holdUntilSeen(el, before) {
  const token = {};
  el._numPending = token;
  pendingFields.set(el, before);
  const settle = () => {
    if (el._numPending !== token) return;
    el._numPending = null;
    pendingFields.delete(el);
    // The page itself is gone (its window closed): nothing is left to take the value.
    if (!el.ownerDocument?.defaultView) return;
    // Out of sight, the entry never counted, unless a save or a close already showed its note and stopped
    // (correctionsUnseen): the player saw it then, and the next press took what the field showed.
    if (!inSight(el) && el._numUnseen) {
      dropEntry(el, before);
      return;
    }
    el._numQuiet = true;
    el.dispatchEvent(fieldEvent(el, 'change'));
    el._numQuiet = false;
  };
  const wait = () => (pointerHeld ? setTimeout(wait, 16) : setTimeout(settle, 0));
  wait();
}

// The field and its model back to what they held before the entry, with no note: the entry never counted.
function dropEntry(el, before) {
  el._numPending = null;
  pendingFields.delete(el);
  el._numLast = before;
  el._numUnseen = false;
  heldNotes.delete(el);
  el._numQuiet = true;
  writeBack(el, before, false);
  el._numQuiet = false;
  showNote(el, '');
}

// Route changes start in a press's click: a correction held for that press is dropped with the page it was on.
export function holdCorrectionsOnRouteChange(router) {
  router.beforeEach(() => {
    routeLeaving = true;
    // Dropped now, while the page that keeps them is still there to take its value back.
    for (const [el, before] of [...pendingFields]) dropEntry(el, before);
  });
  router.afterEach(() => {
    routeLeaving = false;
  });
  router.onError?.(() => {
    routeLeaving = false;
  });
}

function applyAttrs(el, bounds) {
  if (bounds.min != null) el.setAttribute('min', String(bounds.min));
  if (bounds.max != null) el.setAttribute('max', String(bounds.max));
  if (bounds.integer && !el.getAttribute('step')) el.setAttribute('step', '1');
  el.dataset.range = rangeText(bounds);
  if (!el.getAttribute('title') || el._numTitle) {
    el._numTitle = true;
    el.setAttribute('title', `范围 ${rangeText(bounds)}`);
  }
}

// Called first by every save of a form with guarded fields: a value the guard changed is never saved unseen.
// A field still being typed in is checked now, as leaving it would; when any field under `root` holds a value
// the guard changed since the last press, its note shows, the focus goes to the first such field, and the
// answer is true: the save stops. The next press saves what the fields now show.
export function correctionsUnseen(root) {
  if (!root) return false;
  const fields = [...root.querySelectorAll('input')].filter((el) => el._numSpec);
  for (const el of fields) {
    if ((el === document.activeElement && (el._numTyped || el._numEdited)) || el._numHeld != null) check(el, false);
  }
  const unseen = fields.filter((el) => el._numUnseen);
  for (const el of fields) el._numUnseen = false;
  if (!unseen.length) return false;
  flushHeldNotes();
  unseen[0].focus();
  return true;
}

// Escape leaves a dialog without the edit in progress: a guarded field typed in since it was last checked goes
// back to the value it had then, without a note, so what the dialog keeps is what was there before.
export function discardUncheckedEdit(root) {
  const el = document.activeElement;
  if (!root || !el || !el._numSpec || !root.contains(el) || !(el._numTyped || el._numEdited)) return false;
  el._numTyped = false;
  el._numEdited = false;
  el._numQuiet = true;
  writeBack(el, el._numLast ?? null, false);
  el._numQuiet = false;
  return true;
}

// v-num="{ min, max, integer }" on an <input>: the range is set on the field and shown in its title; a value
// outside it (or unreadable) is clamped when the user leaves the field, with a note beside it. Values set by
// the page itself (stored settings, a record opened for editing) are checked too while the field is not
// being typed in.
export const vNum = {
  created(el, binding) {
    watchPointer();
    el._numSpec = binding.value || {};
    // Whether the field holds something the user typed: text went in and no later edit emptied it.
    // Heard first (capture, ahead of v-model and the view's own listeners): an entry its check would change
    // goes no further than the field until the check has put it right before the player's eyes, so whatever
    // keeps the field's value (a store, the settings) never holds an unchecked figure, however the page ends.
    el.addEventListener(
      'input',
      (e) => {
        if (el._numQuiet) return;
        // A new entry: a correction still waiting for its press's release is no longer the field's.
        el._numPending = null;
        // Edited since it was last checked: leaving the field now would send a change and check it.
        el._numEdited = true;
        const inserted = typeof e.inputType === 'string' && e.inputType.startsWith('insert');
        el._numTyped = el.value !== '' || Boolean(el.validity?.badInput) || inserted;
        if (passesAsTyped(el)) {
          el._numHeld = null;
          return;
        }
        el._numHeld = el.value;
        e.stopImmediatePropagation();
      },
      true,
    );
    // Registered before the view's own listeners, so its @change already reads the corrected value.
    // A correction held until it is seen stops this change: the view's own change comes with the correction.
    el.addEventListener('change', (e) => {
      if (!el._numQuiet && check(el, false) === 'held') e.stopImmediatePropagation();
    });
  },
  mounted(el, binding) {
    applyAttrs(el, binding.value || {});
    Promise.resolve().then(() => {
      if (el.isConnected) check(el, true);
    });
  },
  updated(el, binding) {
    el._numSpec = binding.value || {};
    applyAttrs(el, el._numSpec);
    if (document.activeElement !== el) check(el, true);
    // Drawn again while an entry is held back: v-model has put the model's value in the field, and the
    // player's entry goes back where it was.
    else if (el._numHeld != null && el.value !== el._numHeld) el.value = el._numHeld;
  },
  beforeUnmount(el) {
    el._numNote?.remove();
    el._numNote = null;
  },
};
