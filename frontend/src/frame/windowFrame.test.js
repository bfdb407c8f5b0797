import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import WindowControls from './WindowControls.vue';
import ResizeHandles from './ResizeHandles.vue';
import { inDesktopWindow } from '../bridge.js';

let mounted = [];
function mount(component) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const app = createApp({ render: () => h(component) });
  app.mount(el);
  mounted.push({ app, el });
  return el;
}

afterEach(() => {
  for (const { app, el } of mounted) {
    app.unmount();
    el.remove();
  }
  mounted = [];
  delete window.__ORVELLE__;
  vi.unstubAllGlobals();
});

describe('the title bar in a window of ours and in a browser', () => {
  it('shows the three window controls and the eight handles only where the shell injected its bridge', async () => {
    expect(inDesktopWindow()).toBe(false);
    const fetch = vi.fn(async () => new Response('false', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    let controls = mount(WindowControls);
    let handles = mount(ResizeHandles);
    await nextTick();
    expect(controls.querySelectorAll('button')).toHaveLength(0);
    expect(handles.querySelectorAll('.edge')).toHaveLength(0);
    // Nothing asks a window that is not there.
    expect(fetch).not.toHaveBeenCalled();

    window.__ORVELLE__ = { base: 'orvelle://localhost', key: 'k' };
    expect(inDesktopWindow()).toBe(true);
    controls = mount(WindowControls);
    handles = mount(ResizeHandles);
    await nextTick();
    expect(
      [...controls.querySelectorAll('button')].map((b) => [b.querySelector('svg')?.dataset.icon, b.title, b.getAttribute('aria-label')]),
    ).toEqual([
      ['minimize', '最小化', '最小化'],
      ['maximize', '最大化', '最大化'],
      ['close', '关闭', '关闭'],
    ]);
    expect(handles.querySelectorAll('.edge')).toHaveLength(8);
    expect(fetch).toHaveBeenCalledWith('orvelle://localhost/window/isMaximized', expect.objectContaining({ method: 'POST' }));
  });
});

describe('the navigation', () => {
  // Its buttons say what they do and whether what they open is open, not a sign alone.
  it('names its collapse button and says which groups are open', async () => {
    const { createRouter, createMemoryHistory } = await import('vue-router');
    const { default: SideNav } = await import('./SideNav.vue');
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { render: () => null } }] });
    const el = document.createElement('div');
    document.body.appendChild(el);
    const app = createApp({ render: () => h(SideNav) }).use(router);
    app.mount(el);
    mounted.push({ app, el });
    await router.isReady();
    await nextTick();
    const collapse = el.querySelector('.collapse');
    expect(collapse.getAttribute('aria-label')).toBe('收起导航');
    expect(collapse.getAttribute('aria-expanded')).toBe('true');
    const head = el.querySelector('.group-head');
    const open = head.getAttribute('aria-expanded');
    head.click();
    await nextTick();
    expect(head.getAttribute('aria-expanded')).toBe(open === 'true' ? 'false' : 'true');
    head.click();
    collapse.click();
    await nextTick();
    expect(collapse.getAttribute('aria-label')).toBe('展开导航');
    expect(collapse.getAttribute('aria-expanded')).toBe('false');
    collapse.click();
  });
});
