import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref, withDirectives } from 'vue';
import { vBusy } from './busy.js';
import { installFocusKeeper } from './focusPlace.js';

let app;
let keeper;
afterEach(() => {
  app?.unmount();
  keeper?.disconnect();
  document.body.innerHTML = '';
});

// A dialog's footer as the views draw it: 取消 first, then the action that works for a while.
function footer() {
  const working = ref(false);
  const presses = ref(0);
  const el = document.createElement('div');
  document.body.appendChild(el);
  app = createApp({
    render: () =>
      h('section', [
        h('button', { class: 'cancel' }, '取消'),
        withDirectives(h('button', { class: 'run', onClick: () => (presses.value += 1) }, working.value ? '解析中…' : '解析预览'), [[vBusy, working.value]]),
      ]),
  });
  app.mount(el);
  return { working, presses, run: () => document.querySelector('.run') };
}

describe('a button that works', () => {
  it('keeps the focus, says it is busy and ignores presses until it is done', async () => {
    keeper = installFocusKeeper();
    const { working, presses, run } = footer();
    run().focus();
    run().click();
    working.value = true;
    await nextTick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(run());
    expect(run().disabled).toBe(false);
    expect(run().getAttribute('aria-disabled')).toBe('true');
    expect(run().getAttribute('aria-busy')).toBe('true');
    run().click();
    run().click();
    expect(presses.value).toBe(1);

    working.value = false;
    await nextTick();
    expect(run().hasAttribute('aria-disabled')).toBe(false);
    expect(run().hasAttribute('aria-busy')).toBe(false);
    run().click();
    expect(presses.value).toBe(2);
    expect(document.activeElement).toBe(run());
  });
});
