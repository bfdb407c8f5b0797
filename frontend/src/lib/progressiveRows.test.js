import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, ref } from 'vue';
import { useProgressiveRows } from './progressiveRows.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('progressive rows', () => {
  it('shows the first rows at once and the rest a step per turn of the page', async () => {
    const rows = ref(Array.from({ length: 1000 }, (_, i) => i));
    const shown = useProgressiveRows(rows, { first: 100, step: 400 });
    expect(shown.value).toHaveLength(100);
    await vi.advanceTimersToNextTimerAsync();
    expect(shown.value).toHaveLength(500);
    await vi.advanceTimersToNextTimerAsync();
    expect(shown.value).toHaveLength(900);
    await vi.advanceTimersToNextTimerAsync();
    expect(shown.value).toHaveLength(1000);
    expect(shown.value[999]).toBe(999);
  });

  it('starts again from the first rows when the list changes, and passes a short list through', async () => {
    const rows = ref(Array.from({ length: 1000 }, (_, i) => i));
    const shown = useProgressiveRows(() => rows.value, { first: 100, step: 400 });
    await vi.runAllTimersAsync();
    expect(shown.value).toHaveLength(1000);
    rows.value = rows.value.slice().reverse();
    await nextTick();
    expect(shown.value).toHaveLength(100);
    expect(shown.value[0]).toBe(999);
    rows.value = [1, 2, 3];
    await nextTick();
    expect(shown.value).toEqual([1, 2, 3]);
  });
});
