import { createRouter, createWebHashHistory } from 'vue-router';

export const routes = [
  { path: '/', name: 'home', component: () => import('./views/home/HomeView.vue') },
];

// A factory rather than a module-level router, so that nothing reads the hash before the invoke key is taken out.
export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes });
}
