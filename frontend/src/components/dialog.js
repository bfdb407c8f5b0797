// What every dialog does the same way: it takes the focus when it opens, Tab and Shift+Tab go round inside the
// one on top, everything else on the page (the window's own controls in the top bar included) is inert while
// it shows, Escape closes the one on top, and closing gives the focus back to whatever had it when the dialog
// opened (the button that opened it, as a rule).
import { nextTick, onBeforeUnmount, ref, watch } from 'vue';
import { correctionsUnseen, discardUncheckedEdit } from '../lib/numberField.js';

// Open dialogs, the most recent last: only that one answers Escape and Tab.
const openDialogs = [];

const FOCUSABLE = 'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable="true"]';

export function shown(el) {
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true });
  return el.getClientRects().length > 0;
}

// The controls Tab stops at inside `root`, in page order. A group of radio buttons is one stop: its checked
// one, or its first when none is.
export function tabStops(root) {
  const stops = [];
  const radioGroups = new Map();
  for (const el of root.querySelectorAll(FOCUSABLE)) {
    if (el.disabled || el.tabIndex < 0 || el.type === 'hidden' || el.closest('[inert]') || !shown(el)) continue;
    if (el.type === 'radio' && el.name) {
      const at = radioGroups.get(el.name);
      if (at === undefined) {
        radioGroups.set(el.name, stops.length);
        stops.push(el);
      } else if (el.checked) {
        stops[at] = el;
      }
      continue;
    }
    stops.push(el);
  }
  return stops;
}

function after(a, b) {
  return Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_PRECEDING);
}

// Where Tab (or Shift+Tab) goes from `from` inside `root`: the next stop in page order, round to the first
// after the last; from outside the dialog, or from the dialog itself, to its first (or last) stop.
export function nextStop(root, from, backwards) {
  const stops = tabStops(root);
  if (stops.length === 0) return root;
  const inside = from && from !== root && root.contains(from);
  if (!inside) return backwards ? stops[stops.length - 1] : stops[0];
  if (backwards) {
    for (let i = stops.length - 1; i >= 0; i -= 1) if (after(from, stops[i])) return stops[i];
    return stops[stops.length - 1];
  }
  for (const stop of stops) if (after(stop, from)) return stop;
  return stops[0];
}

function focusIn(root, target) {
  if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  target.focus({ preventScroll: target === root });
}

// The focus's first place in a freshly shown dialog: a control marked `data-autofocus`, else its first stop,
// else the dialog itself. A dialog that placed the focus on a control inside keeps it. An engine still laying
// the new dialog out may not count its controls as shown yet, or let one take the focus: the dialog holds it
// meanwhile, and the control is asked again on the next frames.
function enter(root, frames = 3) {
  if (!root?.isConnected) return;
  const at = document.activeElement;
  if (at !== root && root.contains(at)) return;
  const marked = [...root.querySelectorAll('[data-autofocus]')].find((el) => !el.disabled && shown(el));
  const target = marked ?? tabStops(root)[0];
  if (target) {
    void target.offsetWidth;
    focusIn(root, target);
    if (document.activeElement === target) return;
  }
  if (document.activeElement !== root) focusIn(root, root);
  if (frames > 0) nextFrame(() => enter(root, frames - 1));
}

function nextFrame(run) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}

// The elements this module made inert for the dialog on top; ones that were inert already are not ours to wake.
let madeInert = [];

function wakeOutside() {
  for (const el of madeInert) el.removeAttribute('inert');
  madeInert = [];
}

// Everything outside the top dialog goes inert: each sibling of the dialog and of every element above it, up
// to the body. The mask stops the mouse; this stops the keyboard, assistive technology and a script's focus.
function shutOutside() {
  wakeOutside();
  const top = openDialogs[openDialogs.length - 1];
  const root = top?.element.value;
  if (!root?.isConnected) return;
  for (let node = root; node !== document.body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert') || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      sibling.setAttribute('inert', '');
      madeInert.push(sibling);
    }
  }
}

function isTab(event) {
  // Shift+Tab reaches some engines as ISO_Left_Tab with a key name of its own; its code and key code are Tab's.
  return event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
}

// Focus that lands on the page outside the top dialog (a control drawn after the dialog opened, focused by a
// script) is brought back inside. Pop-ups drawn outside the page (a drop-down list) belong to what opened them.
function onFocusin(event) {
  const top = openDialogs[openDialogs.length - 1];
  const root = top?.element.value;
  const target = event.target;
  if (!root?.isConnected || !(target instanceof Element) || root.contains(target)) return;
  if (!document.getElementById('app')?.contains(target)) return;
  focusIn(root, nextStop(root, null, false));
}

function onKeydown(event) {
  // A control inside the dialog that used the key itself (an open drop-down list) has it.
  if (event.defaultPrevented || openDialogs.length === 0) return;
  const top = openDialogs[openDialogs.length - 1];
  const root = top.element.value;
  if (event.key === 'Escape') {
    event.preventDefault();
    // The edit in progress is dropped; a value the guard changed earlier shows its note first, and only the
    // next Escape leaves: the dialog never keeps a figure the player has not seen.
    discardUncheckedEdit(root);
    if (root?.isConnected && correctionsUnseen(root)) return;
    top.close();
    return;
  }
  if (!isTab(event) || event.altKey || event.ctrlKey || event.metaKey || !root?.isConnected) return;
  event.preventDefault();
  focusIn(root, nextStop(root, document.activeElement, event.shiftKey));
}

// `isOpen` is a getter (or ref) that says whether the dialog shows; `close` is what its own close button does.
// A dialog that is shown for as long as it is mounted passes () => true. The returned ref goes on the element
// with role="dialog" (ref="…" in the template); a component that shows one of several dialogs at a time puts
// the same ref on each.
export function useDialog(isOpen, close) {
  const element = ref(null);
  const entry = { close, element, opener: null };

  function opened() {
    if (openDialogs.includes(entry)) return;
    entry.opener = document.activeElement;
    openDialogs.push(entry);
    if (openDialogs.length === 1) {
      window.addEventListener('keydown', onKeydown);
      document.addEventListener('focusin', onFocusin);
    }
    nextTick(() => {
      if (!openDialogs.includes(entry)) return;
      enter(element.value);
      if (openDialogs[openDialogs.length - 1] === entry) shutOutside();
    });
  }

  function closed() {
    const at = openDialogs.indexOf(entry);
    if (at < 0) return;
    openDialogs.splice(at, 1);
    if (openDialogs.length === 0) {
      window.removeEventListener('keydown', onKeydown);
      document.removeEventListener('focusin', onFocusin);
    }
    // The page wakes (or the dialog beneath does) before the focus goes back: an inert opener cannot take it.
    shutOutside();
    const opener = entry.opener;
    entry.opener = null;
    if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
      // An engine may judge the opener by a style that still has it inert: reading its layout brings the style
      // up to date first, so the focus takes.
      void opener.offsetWidth;
      opener.focus();
      return;
    }
    // The opener went meanwhile (the row a confirmation deleted): the dialog beneath, if any, takes the focus.
    const beneath = openDialogs[openDialogs.length - 1];
    if (beneath) nextTick(() => enter(beneath.element.value));
  }

  watch(isOpen, (open) => (open ? opened() : closed()), { immediate: true });
  // One dialog giving way to the next (a component that shows several in turn) takes the focus along.
  watch(element, (el) => {
    if (el && openDialogs.includes(entry)) {
      nextTick(() => {
        enter(el);
        if (openDialogs[openDialogs.length - 1] === entry) shutOutside();
      });
    }
  });
  onBeforeUnmount(closed);
  return element;
}

// A route change (a link, the browser's back) leaves the page a dialog stands on: each open dialog is closed
// through its own exit, the top one first, before the route changes. Once the new page is drawn, one that stayed
// open but is no longer on the page (a kept page's dialog) holds nothing inert: only a dialog on screen does.
export function closeDialogsOnRouteChange(router) {
  router.beforeEach(() => {
    for (const entry of [...openDialogs].reverse()) entry.close();
  });
  router.afterEach(() => nextTick(shutOutside));
}
