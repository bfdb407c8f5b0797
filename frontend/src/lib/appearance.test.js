import { beforeEach, describe, expect, it } from 'vitest';
import { applyStoredAppearance, fontZoomFromPercent, saveFontFamily, saveFontZoom, saveTheme, storedFontZoom } from './appearance.js';
import { isGuardedKey } from './inputGuards.js';
import { shouldRestore } from './lastRoute.js';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.removeAttribute('style');
});

describe('appearance', () => {
  it.each([
    [85, 0.85],
    [130, 1.3],
    [40, 0.85],
    [200, 1.3],
    [105, 1.05],
  ])('slider %o is stored as %o', (percent, scale) => {
    expect(fontZoomFromPercent(percent)).toBeCloseTo(scale, 10);
    saveFontZoom(percent);
    expect(Number(localStorage.getItem('orvelle.fontZoom'))).toBeCloseTo(scale, 10);
    expect(Number(root.style.getPropertyValue('--font-scale'))).toBeCloseTo(scale, 10);
  });

  it.each([
    ['1.1', 1.1],
    ['0.5', null],
    ['abc', null],
    ['', null],
    [null, null],
  ])('a stored scale %o counts as %o', (text, value) => {
    expect(storedFontZoom(text)).toBe(value);
  });

  it('themes: the default removes the attribute, any other sets it', () => {
    saveTheme('amber');
    expect(root.getAttribute('data-theme')).toBe('amber');
    expect(localStorage.getItem('orvelle.theme')).toBe('amber');
    saveTheme('deep-space');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('fonts: anything but inter counts as yahei', () => {
    expect(saveFontFamily('comic')).toBe('yahei');
    expect(root.style.getPropertyValue('--font-body').startsWith('"Microsoft YaHei UI"')).toBe(true);
    expect(saveFontFamily('inter')).toBe('inter');
    expect(root.style.getPropertyValue('--font-body').startsWith('"Inter", ')).toBe(true);
  });

  it('stored values are applied at start, and bad ones are passed over', () => {
    localStorage.setItem('orvelle.theme', 'daylight');
    localStorage.setItem('orvelle.fontZoom', '9');
    localStorage.setItem('orvelle.fontFamily', 'inter');
    applyStoredAppearance();
    expect(root.getAttribute('data-theme')).toBe('daylight');
    expect(root.style.getPropertyValue('--font-scale')).toBe('1');
    expect(root.style.getPropertyValue('--font-body').startsWith('"Inter"')).toBe(true);
  });
});

describe('last route', () => {
  const known = ['/home', '/query', '/lp'];
  it.each([
    ['/lp', '#/home', true],
    ['/lp', '#/', true],
    ['/lp', '', true],
    ['/lp', '#/query', false],
    ['/nowhere', '#/', false],
    ['/', '#/', false],
    [null, '#/', false],
  ])('stored %o with hash %o restores: %o', (stored, hash, restores) => {
    expect(shouldRestore(stored, hash, known)).toBe(restores);
  });
});

describe('input guards', () => {
  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'j', metaKey: true, shiftKey: true }, true],
    [{ key: 'c', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'i', shiftKey: true }, false],
    [{ key: 'a' }, false],
  ])('%o swallowed: %o', (event, swallowed) => {
    expect(isGuardedKey(event)).toBe(swallowed);
  });
});

describe('last route at start', () => {
  it.each([
    ['#/home', '/lp', '#/lp'],
    ['#/', '/lp', '#/lp'],
    ['#/query', '/lp', '#/query'],
    ['#/home', '/nowhere', '#/home'],
  ])('a start on %o with %o stored opens %o', async (hash, stored, opened) => {
    const { restoreLastRoute } = await import('./lastRoute.js');
    history.replaceState(null, '', `/index.html${hash}`);
    localStorage.setItem('orvelle.lastRoute', stored);
    restoreLastRoute(['/home', '/query', '/lp']);
    expect(location.hash).toBe(opened);
    expect(location.pathname).toBe('/index.html');
  });
});
