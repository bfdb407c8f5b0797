// `v-mask-close="close"` on a dialog's mask: a click on the mask closes the dialog only when the press began and
// the release ended on the mask itself (a text selection dragged out of the dialog and released over it, or a
// press on the mask released inside the dialog, closes nothing: either click lands on the mask), never while
// the dialog holds something the player typed, and never over a figure the number guard changed and the
// player has not seen yet (its note shows, as on the first press of a save).
import { correctionsUnseen } from '../lib/numberField.js';

function dialogOf(mask) {
  return mask.querySelector('[role="dialog"], [role="alertdialog"]') ?? mask.firstElementChild;
}

function onPress(event) {
  event.currentTarget._maskPressed = event.target === event.currentTarget;
  event.currentTarget._maskReleased = false;
}

function onRelease(event) {
  event.currentTarget._maskReleased = event.target === event.currentTarget;
}

// Text the player entered: a text field, a text area, an editable block. A ticked box is no text, and a
// number field answers to the guard's rule instead: its figure, corrected or not, stays where it is shown.
const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'password', 'tel']);

function onTyped(event) {
  const t = event.target;
  if (t._numSpec) return;
  if (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && TEXT_TYPES.has(t.type)) || t.isContentEditable)
    event.currentTarget._maskTyped = true;
}

function onClick(event) {
  const mask = event.currentTarget;
  const pressed = mask._maskPressed && mask._maskReleased;
  mask._maskPressed = false;
  mask._maskReleased = false;
  if (event.target !== mask || !pressed || mask._maskTyped) return;
  const dialog = dialogOf(mask);
  if (dialog && correctionsUnseen(dialog)) return;
  mask._maskClose?.(event);
}

export const vMaskClose = {
  mounted(el, binding) {
    el._maskClose = binding.value;
    el._maskPressed = false;
    el._maskReleased = false;
    el._maskTyped = false;
    el.addEventListener('pointerdown', onPress);
    el.addEventListener('pointerup', onRelease);
    el.addEventListener('input', onTyped);
    el.addEventListener('click', onClick);
  },
  updated(el, binding) {
    el._maskClose = binding.value;
  },
  beforeUnmount(el) {
    el.removeEventListener('pointerdown', onPress);
    el.removeEventListener('pointerup', onRelease);
    el.removeEventListener('input', onTyped);
    el.removeEventListener('click', onClick);
  },
};
