// Several pages and windows may show one program. When this page is shown again it takes what the others
// changed meanwhile: the server (the back end's current one), the appearance and the stock. A page of the
// same origin hears a change at once through the `storage` event; the desktop window and a browser page do
// not share their storage, and learn the server when shown again or when the back end refuses a command.
import { onServerMoved } from '../bridge.js';
import { applyStoredAppearance } from '../lib/appearance.js';

const APPEARANCE_KEYS = new Set(['orvelle.theme', 'orvelle.fontZoom', 'orvelle.fontFamily']);

export function startPageSync({ server, inventory, win = window, doc = document }) {
  let running = null;

  // Focus and visibility often come together: one check serves both.
  function shownAgain() {
    if (running) return running;
    running = (async () => {
      applyStoredAppearance(doc.documentElement);
      // A new server reloads every view, the stock with it.
      if (await server.followBackend()) return;
      await inventory.checkStock(server.currentId);
    })().finally(() => {
      running = null;
    });
    return running;
  }

  function onVisibility() {
    if (doc.visibilityState === 'visible') shownAgain();
  }

  function onStorage(event) {
    // A null key: the storage was cleared.
    if (event.key === null || APPEARANCE_KEYS.has(event.key)) applyStoredAppearance(doc.documentElement);
    if (event.key === null || event.key === 'orvelle.server') server.followBackend();
  }

  const stopMoved = onServerMoved(() => server.followBackend());
  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('focus', shownAgain);
  win.addEventListener('storage', onStorage);
  return () => {
    stopMoved();
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('focus', shownAgain);
    win.removeEventListener('storage', onStorage);
  };
}
