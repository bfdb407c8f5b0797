// Values the front end keeps between runs: JSON under "orvelle." + key in local storage. Storage that
// is full, refused or holds something unreadable never breaks a view: the default is used instead.
import { ref, watch } from 'vue';

export const STORAGE_PREFIX = 'orvelle.';

function fullKey(key) {
  return STORAGE_PREFIX + key;
}

function copyOf(value) {
  if (value === null || typeof value !== 'object') return value;
  try {
    return JSON.parse(JSON.stringify(value));
  } catch {
    return value;
  }
}

// Raw text access for the frame's own keys, which hold plain strings rather than JSON.
export function readRaw(key) {
  try {
    return localStorage.getItem(fullKey(key));
  } catch {
    return null;
  }
}

export function writeRaw(key, text) {
  try {
    if (text === null || text === undefined) localStorage.removeItem(fullKey(key));
    else localStorage.setItem(fullKey(key), String(text));
  } catch {
    // a full or refused storage loses the value, nothing more
  }
}

export function readPersisted(key, fallback) {
  const text = readRaw(key);
  if (text === null) return copyOf(fallback);
  try {
    return JSON.parse(text);
  } catch {
    return copyOf(fallback);
  }
}

export function writePersisted(key, value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text === undefined) writeRaw(key, null);
  else writeRaw(key, text);
}

export function usePersisted(key, fallback) {
  const value = ref(readPersisted(key, fallback));
  watch(value, (next) => writePersisted(key, next), { deep: true, flush: 'sync' });
  return value;
}

export const persistedRef = usePersisted;

export function usePersistedSet(key, fallback = []) {
  const stored = readPersisted(key, null);
  const initial = Array.isArray(stored) ? stored : [...fallback];
  const value = ref(new Set(initial));
  watch(value, (next) => writePersisted(key, [...next]), { deep: true, flush: 'sync' });
  return value;
}
