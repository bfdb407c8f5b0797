// The page's own confirmation and message boxes. The web view's built-in ones carry the engine's title and
// buttons in its own language and ignore the theme; these are ordinary dialogs of the page, so they read
// 确定 / 取消, wear the theme and keep the focus the way every other dialog does.
import { shallowRef } from 'vue';

// The question on screen, or null; more asked meanwhile wait their turn.
export const asking = shallowRef(null);
const waiting = [];
let asked = 0;

function next() {
  asking.value = waiting.shift() ?? null;
}

function ask(kind, message, irreversible = false) {
  return new Promise((resolve) => {
    asked += 1;
    waiting.push({ id: asked, kind, message: String(message ?? ''), irreversible: Boolean(irreversible), resolve });
    if (!asking.value) next();
  });
}

// Resolves true on 确定, false on 取消, Escape or a press outside the box. A question about what cannot be
// undone (`irreversible`) opens with 取消 focused: the key that opened it, pressed once more, must not do it.
export function askConfirm(message, { irreversible = false } = {}) {
  return ask('confirm', message, irreversible);
}

// Resolves once the message has been dismissed.
export function askAlert(message) {
  return ask('alert', message).then(() => undefined);
}

// The answer to the question on screen; the next one waiting shows after it.
export function answer(yes) {
  const current = asking.value;
  if (!current) return;
  next();
  current.resolve(current.kind === 'alert' ? true : Boolean(yes));
}
