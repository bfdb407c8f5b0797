import { describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import { useRowWindow } from './rowWindow.js';

describe('row window', () => {
  it('shows the first rows, grows on request, and starts again for a new list', async () => {
    const rows = ref(Array.from({ length: 1200 }, (_, i) => i));
    const w = useRowWindow(rows, 500);
    expect([w.shown.value.length, w.hidden.value]).toEqual([500, 700]);
    w.more();
    expect([w.shown.value.length, w.hidden.value]).toEqual([1000, 200]);
    w.more();
    expect([w.shown.value.length, w.hidden.value]).toEqual([1200, 0]);
    expect(w.shown.value[1199]).toBe(1199);

    rows.value = rows.value.slice().reverse();
    await nextTick();
    expect([w.shown.value.length, w.hidden.value, w.shown.value[0]]).toEqual([500, 700, 1199]);
    rows.value = [1, 2, 3];
    await nextTick();
    expect([w.shown.value, w.hidden.value]).toEqual([[1, 2, 3], 0]);
  });
});
