import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, inject, nextTick, onActivated, onDeactivated, onMounted, onUnmounted, reactive } from 'vue';
import FitStage from './FitStage.vue';
import { fitStage, rehearse } from './fitWarmup.js';

vi.mock('./navigation.js', () => ({ ROUTES: [{ path: '/fit', load: async () => ({ default: notingPage }) }] }));

// A page that counts its mounts and activations, and notes where it was when it was mounted.
const notes = reactive({});
const notingPage = defineComponent({
  setup() {
    notes.provided = inject('store', null);
    notes.mounts = (notes.mounts ?? 0) + 1;
    onMounted(() => {
      const host = document.querySelector('.offstage');
      notes.atMount = {
        offstage: !!host?.querySelector('[data-test="page"]'),
        hidden: host?.getAttribute('aria-hidden'),
        inert: host?.inert,
        size: [host?.style.width, host?.style.height],
        underBody: host?.parentElement === document.body,
      };
    });
    onActivated(() => {
      notes.activations = (notes.activations ?? 0) + 1;
    });
    onDeactivated(() => {
      notes.deactivations = (notes.deactivations ?? 0) + 1;
    });
    onUnmounted(() => {
      notes.unmounted = true;
    });
    return () => h('p', { 'data-test': 'page' }, '舰船模拟');
  },
});

function mountStage(shown) {
  const root = document.createElement('main');
  root.className = 'content';
  document.body.appendChild(root);
  const app = createApp({ render: () => h(FitStage, { shown: shown.value }) });
  app.provide('store', 'pinia');
  app.mount(root);
  return { root, app };
}

afterEach(() => {
  Object.keys(notes).forEach((key) => delete notes[key]);
  Object.assign(fitStage, { page: null, rehearsing: false, size: null });
  document.body.innerHTML = '';
});

describe('the fitting page rehearsed while idle', () => {
  it('is drawn out of sight for two frames, then put away and shown later as the same instance', async () => {
    const shown = reactive({ value: false });
    const { root, app } = mountStage(shown);
    let frames = 0;
    const realFrame = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (fn) => realFrame(() => {
      frames += 1;
      fn();
    });
    try {
      await rehearse({ size: { width: 1200, height: 800 } });
    } finally {
      globalThis.requestAnimationFrame = realFrame;
    }
    expect(frames).toBe(2);
    expect(notes.provided).toBe('pinia');
    expect(notes.atMount).toEqual({ offstage: true, hidden: 'true', inert: true, size: ['1200px', '800px'], underBody: true });
    // Put away: out of the document, not unmounted.
    await nextTick();
    expect(document.querySelector('[data-test="page"]')).toBeNull();
    expect(document.querySelector('.offstage')).toBeNull();
    expect(notes.deactivations).toBe(1);
    expect(notes.unmounted).toBeUndefined();

    shown.value = true;
    await nextTick();
    const page = root.querySelector('[data-test="page"]');
    expect(page).not.toBeNull();
    expect(page.closest('[aria-hidden], [inert]')).toBeNull();
    expect(notes.mounts).toBe(1);
    expect(notes.activations).toBe(2);

    shown.value = false;
    await nextTick();
    expect(document.querySelector('[data-test="page"]')).toBeNull();
    expect(notes.mounts).toBe(1);
    app.unmount();
    expect(notes.unmounted).toBe(true);
  });

  it('stays in the content area when the pilot opens the page during the rehearsal', async () => {
    const shown = reactive({ value: false });
    const { root } = mountStage(shown);
    const rehearsal = rehearse({ size: { width: 1200, height: 800 } });
    shown.value = true;
    await rehearsal;
    await nextTick();
    expect(root.querySelector('[data-test="page"]')).not.toBeNull();
    expect(document.querySelector('.offstage')).toBeNull();
    expect(notes.mounts).toBe(1);
  });
});
