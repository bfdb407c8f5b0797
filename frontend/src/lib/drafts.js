// What the player typed into a dialog and has not used or cleared yet. Kept for the page's life, outside the
// dialog, so a dialog left by Escape, a click outside or a route change opens again with it, as every dialog
// that holds a paste or a typed name does.
import { ref } from 'vue';

const drafts = new Map();

export function useDraft(name, initial) {
  if (!drafts.has(name)) drafts.set(name, ref(initial));
  return drafts.get(name);
}
