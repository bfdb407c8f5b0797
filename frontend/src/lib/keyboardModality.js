// Whether the player is working by keyboard, marked on the root element as `data-keyboard`: the focus ring
// is drawn from it, because an engine may draw no ring for focus moved by a script (a dialog's Tab, a row
// that takes the focus after a deletion) even when a key moved it. A key press sets it; the pointer clears it.
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

export function installKeyboardModality(target = window, root = document.documentElement) {
  target.addEventListener(
    'keydown',
    (e) => {
      if (!MODIFIERS.has(e.key)) root.setAttribute('data-keyboard', '');
    },
    true,
  );
  target.addEventListener('pointerdown', () => root.removeAttribute('data-keyboard'), true);
}
