// Mounting a view for a component test: a fresh pinia per test, the server profile in place before the view's
// first render reads it.
import { createApp, h } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { useServerStore } from '../stores/server.js';

export function mountWithPinia(component, server) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const pinia = createPinia();
  setActivePinia(pinia);
  if (server) useServerStore().current = server;
  const app = createApp({ render: () => h(component) }).use(pinia);
  app.mount(el);
  return { app, el };
}
