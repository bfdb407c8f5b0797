// The fitting page made ready while the program is idle: its code, the engine with its data, the skills and the
// current fit's records, so that opening the page waits on none of them. `serverId` is read when the work starts.
// With the app's context the page is then drawn once out of sight and dropped: the first opening finds its code
// run, its styles matched, its fonts loaded and its glyphs drawn, which was most of what the click cost.
import { createVNode, render } from 'vue';
import { whenIdleAfterFirstPaint } from '../lib/idleWork.js';
import { ROUTES } from './navigation.js';

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Mounts `component` under the opaque backdrop, where it is laid out and painted but never seen nor reached
// (inert, hidden from assistive technology), for two frames.
export async function rehearse(component, appContext, { size = document.querySelector('.content')?.getBoundingClientRect() } = {}) {
  const host = document.createElement('div');
  host.className = 'offstage';
  host.setAttribute('aria-hidden', 'true');
  host.inert = true;
  if (size?.width && size?.height) Object.assign(host.style, { width: `${size.width}px`, height: `${size.height}px` });
  document.body.appendChild(host);
  const vnode = createVNode(component);
  vnode.appContext = appContext;
  try {
    render(vnode, host);
    await frame();
    await frame();
  } finally {
    render(null, host);
    host.remove();
  }
}

export function warmFitWhenIdle(serverId, { appContext = null, onPage = () => false } = {}) {
  return whenIdleAfterFirstPaint(async () => {
    const page = await ROUTES.find((r) => r.path === '/fit')?.load();
    const { warmFitPage } = await import('../views/fit/fitSession.js');
    await warmFitPage(serverId());
    // A page already opened is kept: there is nothing left to rehearse.
    if (appContext && page?.default && !onPage()) await rehearse(page.default, appContext);
  });
}
