// A long list shows its first screenful at once and the rest a chunk at a time, each chunk after the page has
// had its turn: a warehouse of 20,000 rows never holds the page still while its table is built.
import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue';

export const FIRST_ROWS = 200;
export const ROWS_PER_STEP = 400;

// `rows`: a ref or getter of the whole list. Returns a computed list that grows to it.
export function useProgressiveRows(rows, { first = FIRST_ROWS, step = ROWS_PER_STEP } = {}) {
  const limit = ref(first);
  let timer = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const total = () => (typeof rows === 'function' ? rows() : rows.value)?.length ?? 0;
  const grow = () => {
    timer = null;
    if (limit.value >= total()) return;
    limit.value = Math.min(total(), limit.value + step);
    if (limit.value < total()) timer = setTimeout(grow, 0);
  };
  watch(
    rows,
    () => {
      stop();
      limit.value = first;
      if (total() > first) timer = setTimeout(grow, 0);
    },
    { immediate: true },
  );
  if (getCurrentInstance()) onBeforeUnmount(stop);
  return computed(() => {
    const list = (typeof rows === 'function' ? rows() : rows.value) ?? [];
    return list.length > limit.value ? list.slice(0, limit.value) : list;
  });
}
