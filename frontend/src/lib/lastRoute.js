// The route shown last is reopened at the next start, but only in place of the default start page.
import { readRaw, writeRaw } from './persisted.js';

export function shouldRestore(stored, hash, knownPaths) {
  if (!stored || stored === '/' || !knownPaths.includes(stored)) return false;
  const current = hash.replace(/^#/, '');
  return current === '' || current === '/' || current === '/home';
}

// Runs before the router exists, so the router starts on the restored route instead of racing its own
// first navigation.
export function restoreLastRoute(knownPaths) {
  const stored = readRaw('lastRoute');
  if (shouldRestore(stored, location.hash, knownPaths)) {
    history.replaceState(history.state, '', `${location.pathname}${location.search}#${stored}`);
  }
}

export function rememberRoutes(router) {
  router.afterEach((to) => {
    if (to.path !== '/') writeRaw('lastRoute', to.path);
  });
}
