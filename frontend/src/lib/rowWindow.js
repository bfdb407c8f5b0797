// A long table shows its first rows and grows on request: building tens of thousands of rows at once (or
// even a chunk at a time) holds the page for seconds, while filters, sorting, copy and export still work
// on the whole list.
import { computed, ref, watch } from 'vue';

export const WINDOW_ROWS = 500;

// `rows`: a ref or getter of the whole list. `shown` is its first rows, `hidden` how many are left out,
// `more()` shows another window's worth. A new list starts again from the first window.
export function useRowWindow(rows, size = WINDOW_ROWS) {
  const list = () => (typeof rows === 'function' ? rows() : rows.value) ?? [];
  const limit = ref(size);
  watch(rows, () => (limit.value = size));
  const shown = computed(() => (list().length > limit.value ? list().slice(0, limit.value) : list()));
  const hidden = computed(() => Math.max(0, list().length - limit.value));
  const more = () => (limit.value += size);
  return { shown, hidden, more };
}
