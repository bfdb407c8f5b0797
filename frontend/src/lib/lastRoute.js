// The route shown last is reopened at the next start, but only in place of the default start page.
import { readRaw, writeRaw } from './persisted.js';

export function shouldRestore(stored, hash, knownPaths) {
  if (!stored || stored === '/' || !knownPaths.includes(stored)) return false;
  const current = hash.replace(/^#/, '');
  return current === '' || current === '/' || current === '/home';
}

export function restoreLastRoute(router, knownPaths, hash = location.hash) {
  const stored = readRaw('lastRoute');
  if (shouldRestore(stored, hash, knownPaths)) router.replace(stored);
}

export function rememberRoutes(router) {
  router.afterEach((to) => {
    if (to.path !== '/') writeRaw('lastRoute', to.path);
  });
}
