import { beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { persistedRef, readPersisted, usePersisted, usePersistedSet, writePersisted } from './persisted.js';
import { readKbCookie, writeKbCookie } from './kbCookie.js';

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('persisted values', () => {
  it.each([
    ['missing key', null, { rows: [] }, { rows: [] }],
    ['stored JSON', '{"rows":[1,2]}', { rows: [] }, { rows: [1, 2] }],
    ['unreadable content', '{rows:', 7, 7],
    ['stored number', '10000043', 10000002, 10000043],
    ['stored null', 'null', 5, null],
  ])('start from %s', (_name, stored, fallback, expected) => {
    if (stored !== null) localStorage.setItem('orvelle.trading.region', stored);
    expect(usePersisted('trading.region', fallback).value).toEqual(expected);
  });

  it('write JSON under the prefix after every change, also deep inside', () => {
    const list = persistedRef('trading.watchlist.dawn', []);
    list.value.push({ type_id: 34 });
    expect(JSON.parse(localStorage.getItem('orvelle.trading.watchlist.dawn'))).toEqual([{ type_id: 34 }]);
    list.value[0].type_id = 35;
    expect(JSON.parse(localStorage.getItem('orvelle.trading.watchlist.dawn'))).toEqual([{ type_id: 35 }]);
    list.value = [];
    expect(localStorage.getItem('orvelle.trading.watchlist.dawn')).toBe('[]');
  });

  it('do not share the default between two values', () => {
    const fallback = { a: [] };
    const one = usePersisted('one', fallback);
    one.value.a.push(1);
    expect(fallback).toEqual({ a: [] });
    expect(usePersisted('two', fallback).value).toEqual({ a: [] });
  });

  it('keep sets as JSON arrays', async () => {
    localStorage.setItem('orvelle.fit.open', '[3,1]');
    const set = usePersistedSet('fit.open');
    expect([...set.value]).toEqual([3, 1]);
    set.value.add(9);
    set.value.delete(3);
    await nextTick();
    expect(JSON.parse(localStorage.getItem('orvelle.fit.open'))).toEqual([1, 9]);
    expect([...usePersistedSet('other', [4]).value]).toEqual([4]);
  });

  it('ignore a storage that refuses', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(readPersisted('x', 3)).toBe(3);
    expect(() => writePersisted('x', 4)).not.toThrow();
    const v = usePersisted('x', 1);
    expect(() => {
      v.value = 2;
    }).not.toThrow();
    expect(v.value).toBe(2);
  });
});

describe('killboard cookie', () => {
  it.each([
    ['  cf_clearance=abc; sid=1 \n', 'cf_clearance=abc; sid=1', 'cf_clearance=abc; sid=1'],
    ['   ', '', null],
    ['', '', null],
  ])('saving %o keeps %o', (input, read, stored) => {
    localStorage.setItem('orvelle.serenityKbCookie', 'old');
    writeKbCookie(input);
    expect(localStorage.getItem('orvelle.serenityKbCookie')).toBe(stored);
    expect(readKbCookie()).toBe(read);
  });
});
