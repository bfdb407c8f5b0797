// The current fit of each server, kept in local storage, and the server whose fit the page shows.
// The page follows a server switch only once that server has its document: the page's watchers over the
// document and its skill levels run synchronously with the switch, so a server without a document would
// reach them as nothing, and their failure would be the switch's (the page stays alive while it is hidden).
import { computed, readonly, ref, watch } from 'vue';
import { usePersisted } from '../../lib/persisted.js';
import { normaliseDoc } from './fitDoc.js';

// `currentServer` gives the id of the server the program is on, read reactively.
export function useFitDocs(currentServer) {
  const docs = usePersisted('fit.docs', {});
  if (!docs.value || typeof docs.value !== 'object' || Array.isArray(docs.value)) docs.value = {};

  // Creates the server's document when it has none, and normalises a stored one.
  function ensureDoc(id) {
    const stored = docs.value[id];
    const doc = normaliseDoc(stored);
    if (JSON.stringify(doc) !== JSON.stringify(stored)) docs.value[id] = doc;
  }

  const shown = ref(currentServer());
  ensureDoc(shown.value);
  watch(
    currentServer,
    (id) => {
      ensureDoc(id);
      shown.value = id;
    },
    { flush: 'sync' },
  );

  const doc = computed(() => docs.value[shown.value]);

  return { docs, serverId: readonly(shown), doc, ensureDoc };
}
