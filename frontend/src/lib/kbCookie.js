// The Serenity killboard cookie. It stays in this page's storage and only ever travels to the back end
// with the dashboard request for that killboard; it is never logged and never part of the cloud copy.
import { readRaw, writeRaw } from './persisted.js';

const KEY = 'serenityKbCookie';

export function readKbCookie() {
  const text = readRaw(KEY);
  return typeof text === 'string' ? text.trim() : '';
}

export function writeKbCookie(text) {
  const trimmed = String(text ?? '').trim();
  writeRaw(KEY, trimmed ? trimmed : null);
  return trimmed;
}
