// Where the keyboard goes once an action took away the control that had the focus (a row's 删除, a button
// the action disabled, a panel that closed): the same control in the row that took the removed row's place
// (the row before at the end of the list), else that row, else the first of the fallbacks still shown, else
// the first stop of the nearest part of the page still there. Never the page body.
import { nextTick, unref } from 'vue';
import { shown, tabStops } from './dialog.js';

const ROW = 'tr, li, [role="row"]';
// The parts of the page the keeper may hold the focus on: they read as a whole and do nothing on Enter.
const PART = '[role="dialog"], [role="alertdialog"], [role="tabpanel"], [role="region"], [role="group"], section, form, fieldset, main, table, ul, ol';

function usable(el) {
  return Boolean(el?.isConnected) && !el.disabled && !el.closest('[inert]') && shown(el);
}

function focusLost() {
  const at = document.activeElement;
  return !at || at === document.body || at === document.documentElement || !usable(at);
}

function focusOn(el) {
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus();
  return document.activeElement === el;
}

// The control in `row` that does what `control` did in its own row: same tag and same words.
function sameControl(row, control) {
  const words = control.textContent.trim();
  return tabStops(row).find((el) => el.tagName === control.tagName && el.textContent.trim() === words) ?? null;
}

function placeOf(control, row) {
  const list = row?.parentElement ?? null;
  const ancestors = [];
  for (let el = control?.parentElement; el && el !== document.body; el = el.parentElement) ancestors.push(el);
  return { control, list, index: list ? [...list.children].indexOf(row) : -1, inRow: Boolean(row?.contains(control)), ancestors };
}

// The row that took the removed row's place: the one now at its index, or the last when it was the last.
function rowInPlaceOf({ list, index }) {
  if (!list?.isConnected || index < 0) return null;
  const rows = [...list.children].filter((el) => el.matches(ROW) && usable(el));
  return rows[Math.min(index, rows.length - 1)] ?? null;
}

function regain(place, fallbacks) {
  const { control, inRow, ancestors } = place;
  if (usable(control) && focusOn(control)) return;
  const next = rowInPlaceOf(place);
  const target = next && ((inRow && control && sameControl(next, control)) || (next.tabIndex >= 0 ? next : tabStops(next)[0]));
  if (target && focusOn(target)) return;
  for (const candidate of fallbacks) {
    const el = unref(candidate);
    if (usable(el) && focusOn(el)) return;
  }
  for (const el of ancestors) {
    if (!usable(el)) continue;
    const stop = tabStops(el)[0];
    if (stop && focusOn(stop)) return;
  }
}

// Call before the action, with the control that asked for it (the focused one by default) and, when that
// control is not itself in the row the action removes (a toolbar's 删除选中行星), that row. Returns
// settle(...fallbacks), to call once the action's changes are drawn; it moves the focus only when lost.
export function rememberFocusPlace(control = document.activeElement, row = control?.closest?.(ROW)) {
  const place = placeOf(control, row);
  return async function settle(...fallbacks) {
    await nextTick();
    if (focusLost()) regain(place, fallbacks);
  };
}

// Where the keeper puts a focus that dropped: the row that took the removed row's place (the row before at the
// end of the list), else the nearest part of the page still there, as a whole. Never a control: the keeper does
// not know what the player meant to do next, and the next Enter must not act where the player did not look.
function holdQuietly(place) {
  const next = rowInPlaceOf(place);
  if (next && focusOn(next)) return;
  const standing = place.ancestors.filter(usable);
  const part = standing.find((el) => el.matches(PART)) ?? standing[0];
  if (part) focusOn(part);
}

// The net under every view: whenever the page changes and the control that last had the focus is gone or
// disabled while nothing else has it, the focus is held where the player was (holdQuietly). A view that knows
// where the keyboard should go next says so with rememberFocusPlace.
export function installFocusKeeper(root = document.body) {
  let place = null;
  document.addEventListener(
    'focusin',
    (e) => {
      if (e.target instanceof Element) place = placeOf(e.target, e.target.closest(ROW));
    },
    true,
  );
  // A press on the page moves the focus where the player put it, the body included: nothing to regain.
  document.addEventListener('pointerdown', () => (place = null), true);
  let queued = false;
  const observer = new MutationObserver(() => {
    // Most changes leave the focus where it was: that is told without asking the layout.
    const at = document.activeElement;
    if (queued || !place || (at && at !== document.body && at.isConnected && !at.disabled)) return;
    if (usable(place.control) || !focusLost()) return;
    queued = true;
    // The rest of the same change (the row that takes the removed one's place) is drawn first.
    queueMicrotask(() => {
      queued = false;
      if (place && !usable(place.control) && focusLost()) holdQuietly(place);
    });
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'inert', 'hidden'] });
  return observer;
}
