import { describe, expect, it } from 'vitest';
import {
  clampField,
  comboFromEvent,
  comboText,
  defaultConfig,
  dropIndex,
  fieldsFrom,
  mergeLoaded,
  moveItem,
  unboundCombo,
} from './multiboxLogic.js';

const ev = (code, key, mods = {}) => ({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('key capture', () => {
  it.each([
    ['F13 by its key', ev('F13', 'F13'), { vk: 124, name: 'F13' }],
    ['F24 by its key whatever the code', ev('', 'F24'), { vk: 135, name: 'F24' }],
    ['Numpad 5', ev('Numpad5', '5'), { vk: 101, name: '小键盘5' }],
    ['a digit', ev('Digit7', '&', { shiftKey: true }), { vk: 55, name: '7', shift: true }],
    ['the back-quote', ev('Backquote', '`'), { vk: 192, name: '`' }],
    ['an arrow', ev('ArrowLeft', 'ArrowLeft'), { vk: 37, name: '←' }],
    ['Ctrl+Shift+A', ev('KeyA', 'A', { ctrlKey: true, shiftKey: true }), { vk: 65, name: 'A', ctrl: true, shift: true }],
    ['Super as Win', ev('KeyQ', 'q', { metaKey: true }), { vk: 81, name: 'Q', win: true }],
  ])('%s', (_, event, want) => {
    expect(comboFromEvent(event)).toEqual({ ctrl: false, alt: false, shift: false, win: false, ...want });
  });

  it('ignores keys outside the table, so the capture goes on', () => {
    expect(comboFromEvent(ev('MediaPlayPause', 'MediaPlayPause'))).toBeNull();
    expect(comboFromEvent(ev('ShiftLeft', 'Shift', { shiftKey: true }))).toBeNull();
    expect(comboFromEvent(ev('', 'F25'))).toBeNull();
  });
});

describe('combo text', () => {
  it.each([
    [unboundCombo(), '未设置'],
    [{ vk: 112, name: '' }, '未设置'],
    [{ vk: 192, name: '`' }, '` 反引号'],
    [{ vk: 112, name: 'F1', ctrl: true, alt: true, shift: true, win: true }, 'Ctrl + Alt + Shift + Win + F1'],
    [null, '未设置'],
  ])('%j reads %s', (combo, text) => {
    expect(comboText(combo)).toBe(text);
  });
});

describe('merging a poll', () => {
  const clients = [
    { hwnd: 1, character: '甲' },
    { hwnd: 2, character: '' },
    { hwnd: 3, character: '丙' },
  ];
  const config = () => {
    const c = defaultConfig();
    c.hotkeys.bindings = [{ character: '甲', combo: { vk: 112, name: 'F1' } }];
    c.hotkeys.cycleOrder = ['旧'];
    return c;
  };

  it('adds an unbound row for a new client and orders the cycle by the rows', () => {
    const merged = mergeLoaded(defaultConfig(), config(), clients, false);
    expect(merged.hotkeys.bindings.map((b) => b.character)).toEqual(['甲', '丙']);
    expect(merged.hotkeys.bindings[1].combo).toEqual(unboundCombo());
    expect(merged.hotkeys.cycleOrder).toEqual(['甲', '丙']);
  });

  it('compares names exactly', () => {
    const merged = mergeLoaded(defaultConfig(), config(), [{ character: 'EVE - 甲' }], false);
    expect(merged.hotkeys.bindings.map((b) => b.character)).toEqual(['甲', 'EVE - 甲']);
  });

  it('keeps the working rows while a reorder is being saved', () => {
    const working = config();
    working.hotkeys.bindings = [
      { character: '丙', combo: unboundCombo() },
      { character: '甲', combo: { vk: 112, name: 'F1' } },
    ];
    working.hotkeys.cycleOrder = ['丙', '甲'];
    const merged = mergeLoaded(working, config(), clients, true);
    expect(merged.hotkeys.bindings.map((b) => b.character)).toEqual(['丙', '甲']);
    expect(merged.hotkeys.cycleOrder).toEqual(['丙', '甲']);
  });
});

describe('edit fields', () => {
  it.each([
    [5, 100, 32, 2000, 32],
    ['', 100, 32, 2000, 100],
    [0, 30, 20, 2000, 30],
    [33.6, 100, 32, 2000, 34],
    [5000, 30, 20, 2000, 2000],
    [9, 4, 1, 6, 6],
    [2, 12, 4, 64, 4],
  ])('clamps %j (fallback %d) to %d..%d as %d', (value, fallback, lo, hi, want) => {
    expect(clampField(value, fallback, lo, hi)).toBe(want);
  });

  it('takes the first load with its own fallbacks', () => {
    expect(
      fieldsFrom({ previewWidth: 'x', highlightColor: 'red', highlightThickness: 9, snapEnabled: null, snapDistance: 1 }),
    ).toEqual({ width: 100, height: 30, color: '#f0883e', thickness: 6, snapEnabled: true, snapDistance: 4 });
    expect(fieldsFrom({ ...defaultConfig(), snapEnabled: false, highlightColor: '#ABCDEF' })).toMatchObject({
      snapEnabled: false,
      color: '#ABCDEF',
    });
  });
});

describe('row drag', () => {
  const bottoms = [40, 80, 120];
  it.each([
    [10, 0],
    [40, 1],
    [79, 1],
    [119, 2],
    [500, 2],
  ])('a release at y=%d lands on row %d', (y, want) => {
    expect(dropIndex(bottoms, y)).toBe(want);
  });

  it('moves the third row above the first', () => {
    expect(moveItem(['甲', '乙', '丙'], 2, 0)).toEqual(['丙', '甲', '乙']);
  });
});
