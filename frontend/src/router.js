import { createRouter, createWebHashHistory } from 'vue-router';
import { ROUTES } from './frame/navigation.js';

// Each view is its own chunk, loaded when first shown.
export const routes = [
  { path: '/', redirect: '/home' },
  ...ROUTES.map((r) => ({
    path: r.path,
    name: r.name,
    component: r.load,
    meta: { title: r.title, fullBleed: !!r.fullBleed },
  })),
  { path: '/:unknown(.*)*', redirect: '/home' },
];

// A factory rather than a module-level router, so that nothing reads the hash before the invoke key is taken out.
export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes });
}
