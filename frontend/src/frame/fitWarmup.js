// The fitting page made ready while the program is idle: its code, the engine with its data, the skills and the
// current fit's records, so that opening the page waits on none of them. `serverId` is read when the work starts.
import { whenIdleAfterFirstPaint } from '../lib/idleWork.js';
import { ROUTES } from './navigation.js';

export function warmFitWhenIdle(serverId) {
  return whenIdleAfterFirstPaint(async () => {
    await ROUTES.find((r) => r.path === '/fit')?.load();
    const { warmFitPage } = await import('../views/fit/fitSession.js');
    await warmFitPage(serverId());
  });
}
