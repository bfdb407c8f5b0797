import { afterEach, describe, expect, it } from 'vitest';
import { createApp, defineComponent, h, inject, onMounted, onUnmounted } from 'vue';
import { rehearse } from './fitWarmup.js';

// A page that notes where it was mounted and what the app gave it.
function notingPage(notes) {
  return defineComponent({
    setup() {
      notes.provided = inject('store', null);
      onMounted(() => {
        const host = document.querySelector('.offstage');
        notes.mounted = {
          inHost: !!host?.querySelector('[data-test="page"]'),
          hidden: host?.getAttribute('aria-hidden'),
          inert: host?.inert,
          size: [host?.style.width, host?.style.height],
        };
      });
      onUnmounted(() => {
        notes.unmounted = true;
      });
      return () => h('p', { 'data-test': 'page' }, '舰船模拟');
    },
  });
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('rehearse', () => {
  it('draws the page with the app context in a hidden, inert host for two frames, then drops both', async () => {
    const app = createApp({});
    app.provide('store', 'pinia');
    const notes = {};
    let frames = 0;
    const realFrame = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (fn) => realFrame(() => {
      frames += 1;
      fn();
    });
    try {
      await rehearse(notingPage(notes), app._context, { size: { width: 1200, height: 800 } });
    } finally {
      globalThis.requestAnimationFrame = realFrame;
    }
    expect(notes.provided).toBe('pinia');
    expect(notes.mounted).toEqual({ inHost: true, hidden: 'true', inert: true, size: ['1200px', '800px'] });
    expect(frames).toBe(2);
    expect(notes.unmounted).toBe(true);
    expect(document.querySelector('.offstage')).toBeNull();
  });

  it('leaves no host behind when the page fails to draw', async () => {
    const failing = defineComponent({
      setup() {
        throw new Error('broken page');
      },
    });
    const app = createApp({});
    app.config.errorHandler = (error) => {
      throw error;
    };
    await expect(rehearse(failing, app._context)).rejects.toThrow('broken page');
    expect(document.querySelector('.offstage')).toBeNull();
  });
});
