import { describe, expect, it } from 'vitest';
import { keyAction, panelPlacement, selectedIndex, valuationSystem } from './selectLogic.js';
import { glyphFor, iconCandidates } from './typeIcon.js';
import { UNREAD_SHOWN, unreadSummary } from './unreadLines.js';

const IMG = 'http://127.0.0.1:9/img';

describe('drop-down placement', () => {
  const viewport = { width: 1200, height: 800 };
  it.each([
    ['below the trigger, at least minWidth wide', { left: 100, bottom: 50, width: 120 }, 260, { width: 260, left: 100, top: 56, maxHeight: 460 }],
    ['wider trigger wins', { left: 100, bottom: 50, width: 400 }, 260, { width: 400, left: 100, top: 56, maxHeight: 460 }],
    ['moved left near the right edge', { left: 1100, bottom: 50, width: 80 }, 260, { width: 260, left: 928, top: 56, maxHeight: 460 }],
    ['never closer than 12 to the left edge', { left: 2, bottom: 50, width: 80 }, 260, { width: 260, left: 12, top: 56, maxHeight: 460 }],
    ['shorter near the bottom', { left: 10, bottom: 500, width: 80 }, 100, { width: 100, left: 12, top: 506, maxHeight: 284 }],
    ['but never below 220', { left: 10, bottom: 760, width: 80 }, 100, { width: 100, left: 12, top: 766, maxHeight: 220 }],
  ])('%s', (_name, trigger, minWidth, placed) => {
    expect(panelPlacement(trigger, minWidth, viewport)).toEqual(placed);
  });
});

describe('drop-down keys', () => {
  it.each([
    ['Enter opens', 'Enter', false, -1, 3, { open: true }],
    ['Space opens', ' ', false, -1, 3, { open: true }],
    ['ArrowDown opens', 'ArrowDown', false, -1, 3, { open: true }],
    ['other keys do nothing when closed', 'x', false, -1, 3, null],
    ['Escape closes', 'Escape', true, 1, 3, { close: true }],
    ['ArrowDown stops at the last', 'ArrowDown', true, 2, 3, { highlight: 2 }],
    ['ArrowUp stops at the first', 'ArrowUp', true, 0, 3, { highlight: 0 }],
    ['Home', 'Home', true, 2, 3, { highlight: 0 }],
    ['End', 'End', true, 0, 3, { highlight: 2 }],
    ['Enter chooses', 'Enter', true, 1, 3, { choose: 1 }],
    ['Enter without options', 'Enter', true, 0, 0, null],
  ])('%s', (_name, key, open, highlight, count, action) => {
    expect(keyAction(key, open, highlight, count)).toEqual(action);
  });

  it('a value no option has highlights nothing selected', () => {
    expect(selectedIndex([{ value: 1 }, { value: 2 }], 3)).toBe(-1);
    expect(selectedIndex([{ value: 1 }, { value: 2 }], 2)).toBe(1);
  });
});

describe('market hub picker', () => {
  it.each([
    [{ id: 'serenity', data_source: 'ceve_market' }, '吉他'],
    [{ id: 'dawn', data_source: 'ceve_market' }, '索巴色基'],
    [{ id: 'tranquility', data_source: 'ceve_market' }, '—'],
    [{ id: 'tranquility', data_source: 'esi' }, null],
    [null, null],
  ])('%o values at %o', (profile, system) => {
    expect(valuationSystem(profile)).toBe(system);
  });
});

describe('type icons', () => {
  it.each([
    // the program carries no type pictures: every kind goes straight to the image server
    ['icon 48 px asks the server for 64', 34, 'icon', 48, [`${IMG}/types/34/icon?size=64`]],
    ['icon 32 px asks for 32', 34, 'icon', 32, [`${IMG}/types/34/icon?size=32`]],
    ['icon 96 px asks for 128', 34, undefined, 96, [`${IMG}/types/34/icon?size=128`]],
    ['blueprint 64 px', 691, 'bp', 64, [`${IMG}/types/691/bp?size=64`]],
    ['blueprint 80 px', 691, 'bp', 80, [`${IMG}/types/691/bp?size=128`]],
    ['render', 587, 'render', 32, [`${IMG}/types/587/render?size=256`]],
    ['no type', 0, 'icon', 32, []],
    ['no type at all', undefined, 'render', 32, []],
  ])('%s', (_name, typeId, kind, size, urls) => {
    expect(iconCandidates(typeId, kind, size, IMG)).toEqual(urls);
  });

  it.each([
    [6, 'rgba(103, 215, 232, 0.78)'],
    [87, 'rgba(226, 176, 96, 0.72)'],
    [null, 'rgba(130, 184, 201, 0.55)'],
    [999, 'rgba(130, 184, 201, 0.55)'],
  ])('category %o glyph colour %s', (category, color) => {
    expect(glyphFor(category).color).toBe(color);
  });
});

describe('unread lines', () => {
  it('counts every line, with or without its number, and shows the first of them', () => {
    expect(unreadSummary(['3 x Rifter', '1000 Tritanium'])).toEqual({
      count: 2,
      shown: [{ line: null, text: '3 x Rifter' }, { line: null, text: '1000 Tritanium' }],
      more: 0,
    });
    expect(unreadSummary([{ line: 4, text: 'Nothing Such\t5' }]).shown).toEqual([{ line: 4, text: 'Nothing Such\t5' }]);
    expect(unreadSummary(undefined)).toEqual({ count: 0, shown: [], more: 0 });
    // A line read but left out for its count carries the reason.
    expect(unreadSummary([{ line: 2, text: '三钛合金\t-1', reason: '数量「-1」是负数' }]).shown[0]).toStrictEqual({ line: 2, text: '三钛合金\t-1', reason: '数量「-1」是负数' });
    const many = unreadSummary(Array.from({ length: UNREAD_SHOWN + 5 }, (_, i) => `line ${i}`));
    expect([many.count, many.shown.length, many.more]).toEqual([UNREAD_SHOWN + 5, UNREAD_SHOWN, 5]);
  });
});
