// The fitting page made ready while the program is idle: its code, the engine with its data, the skills and the
// current fit's records, so that opening the page waits on none of them. `serverId` is read when the work starts.
// The page's one instance is then drawn once out of sight (see FitStage.vue) and kept: the first opening only
// shows it, as a return does, with its code run, its styles matched, its fonts loaded and its glyphs drawn.
import { nextTick, shallowReactive } from 'vue';
import { whenIdleAfterFirstPaint } from '../lib/idleWork.js';
import { config } from '../lib/config.js';
import { ROUTES } from './navigation.js';

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// What FitStage.vue draws: the page's component once it is loaded, whether it is being drawn out of sight and
// at what size (the content area's, so it is laid out as it will be shown).
export const fitStage = shallowReactive({ page: null, rehearsing: false, size: null });

export async function loadFitPage() {
  const module = await ROUTES.find((r) => r.path === '/fit').load();
  if (!fitStage.page) fitStage.page = module.default;
  return fitStage.page;
}

// Mounts the page out of sight for two frames; it stays mounted, put away, when they are over.
export async function rehearse({ size = document.querySelector('.content')?.getBoundingClientRect() } = {}) {
  await loadFitPage();
  fitStage.size = size?.width && size?.height ? { width: size.width, height: size.height } : null;
  fitStage.rehearsing = true;
  try {
    await nextTick();
    await frame();
    await frame();
  } finally {
    fitStage.rehearsing = false;
  }
  // Journeys wait on it: what holds after the page was drawn out of sight.
  performance.mark('fit:rehearsed');
}

// A program without the engine's data has nothing to make ready: the page is not asked for it unopened.
export function warmFitWhenIdle(serverId, { onPage = () => false, engineData = config.engineData } = {}) {
  if (!engineData) return () => {};
  return whenIdleAfterFirstPaint(async () => {
    await loadFitPage();
    const { warmFitPage } = await import('../views/fit/fitSession.js');
    await warmFitPage(serverId());
    // A page already opened is built: there is nothing left to rehearse.
    if (!onPage()) await rehearse();
  });
}
