import { describe, expect, it } from 'vitest';
import { readClosedGroups, toggledGroups, NAV_GROUPS, ROUTES } from './navigation.js';
import { clockTexts, gateStatusText, lampClass, priceChipText, statusChipText } from './statusTexts.js';
import { makeStars, parallax, starCount, starsMarkup } from './starfield.js';
import { progressStep } from './updater.js';

describe('status texts', () => {
  const online = { state: 'online', players: 23456, status_note: '' };
  it.each([
    [undefined, '状态检测中…', '状态检测中…', 'lamp-pending'],
    [online, '在线 23,456 人', '● 在线 23,456 人', 'lamp-online'],
    [{ ...online, players: null }, '运行正常', '● 运行正常', 'lamp-online'],
    [{ state: 'maintenance', players: 0 }, '维护中 / 已停服', '● 维护中', 'lamp-maintenance'],
    // A status the service did not give is never shown as one: the line says why there is none.
    [{ state: 'unknown', status_note: '宁静 状态未知：HTTP 404' }, '宁静 状态未知：HTTP 404', '● 状态未知（HTTP 404）', 'lamp-unknown'],
    [{ state: 'unknown', status_note: '晨曦 状态未知：无法连接状态接口' }, '晨曦 状态未知：无法连接状态接口', '● 状态未知（无法连接状态接口）', 'lamp-unknown'],
    [{ state: 'unknown', status_note: '曙光 状态未知：状态接口请求超时；最近一次正常：在线 3,200 人' },
      '曙光 状态未知：状态接口请求超时；最近一次正常：在线 3,200 人', '● 状态未知（状态接口请求超时）', 'lamp-unknown'],
    [{ state: 'unknown', status_note: '宁静 状态未知：状态响应解析失败（expected value at line 1）' },
      '宁静 状态未知：状态响应解析失败（expected value at line 1）', '● 状态未知（状态响应解析失败）', 'lamp-unknown'],
    [{ state: 'maintenance', players: null, status_note: '宁静 停服维护（HTTP 503）' },
      '状态接口返回 HTTP 503 · 可能停服维护', '● 状态接口 HTTP 503（可能停服维护）', 'lamp-maintenance'],
    [{ state: 'unknown', status_note: '' }, '状态未知', '● 状态未知', 'lamp-unknown'],
  ])('%o', (status, gate, chip, lamp) => {
    expect(gateStatusText(status)).toBe(gate);
    expect(statusChipText(status)).toBe(chip);
    expect(lampClass(status)).toBe(lamp);
  });

  it.each([
    [null, '尚未抓取价格'],
    [{ cached_prices: 0 }, '尚未抓取价格'],
    [{ cached_prices: 812 }, '已缓存 812 条价格'],
  ])('price chip of %o', (stats, text) => {
    expect(priceChipText(stats)).toBe(text);
  });

  it('clock: padded date with weekday, 24-hour time', () => {
    expect(clockTexts(new Date(2024, 0, 7, 9, 5, 3))).toEqual({ date: '2024-01-07 周日', time: '09:05:03' });
    expect(clockTexts(new Date(2024, 11, 13, 23, 59, 59))).toEqual({ date: '2024-12-13 周五', time: '23:59:59' });
  });
});

describe('navigation', () => {
  it('lists every route once, home first, each item a known route', () => {
    const paths = ['/home', ...NAV_GROUPS.flatMap((g) => g.items.map((i) => i.path))];
    expect(new Set(paths).size).toBe(ROUTES.length);
    expect([...paths].sort()).toEqual(ROUTES.map((r) => r.path).sort());
  });

  // One page, one name: the title bar says what the navigation and the page's heading say.
  it('titles every route as the navigation names it', () => {
    const labels = new Map(NAV_GROUPS.flatMap((g) => g.items.map((i) => [i.path, i.label])));
    for (const route of ROUTES) if (labels.has(route.path)) expect(route.title, route.path).toBe(labels.get(route.path));
  });

  it.each([
    ['{"tools":true}', 'tools', {}],
    ['{}', 'full', { full: true }],
    ['not json', 'tools', { tools: true }],
    ['[1]', 'tools', { tools: true }],
  ])('groups %o flipping %o give %o', (text, id, next) => {
    expect(toggledGroups(readClosedGroups(text), id)).toEqual(next);
  });
});

describe('star field', () => {
  it.each([
    [100, 100, 240],
    [1500, 940, 441],
    [4000, 3000, 760],
  ])('%ix%i has %i stars', (w, h, n) => {
    expect(starCount(w, h)).toBe(n);
  });

  it('draws stars of the recipe', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const stars = makeStars(1500, 940, random);
    expect(stars).toHaveLength(441);
    for (const s of stars) {
      expect(s.z).toBeGreaterThanOrEqual(0.25);
      expect(s.z).toBeLessThanOrEqual(1);
      expect(s.radius).toBeCloseTo(0.26 + 0.7 * s.z + (s.flare ? 0.6 : 0), 10);
      expect(s.alpha).toBeGreaterThan(0);
      expect(s.alpha).toBeLessThan(0.65);
    }
  });

  it.each([
    ['a small star: its core only', { x: 10, y: 20, z: 0.4, rgb: [228, 240, 248], flare: false, radius: 0.54, alpha: 0.31234 },
      '<circle cx="10" cy="20" r="0.54" fill="rgba(228,240,248,0.312)"/>'],
    ['a large star: a faint glow under its core', { x: 5.556, y: 7, z: 1, rgb: [255, 222, 186], flare: false, radius: 1.2, alpha: 0.5 },
      '<circle cx="5.56" cy="7" r="4.08" fill="rgba(255,222,186,0.05)"/>' +
      '<circle cx="5.56" cy="7" r="1.2" fill="rgba(255,222,186,0.500)"/>'],
    ['a flare: glow, core, then a cross of 4 + 6z on each side', { x: 100, y: 50, z: 0.5, rgb: [186, 226, 244], flare: true, radius: 1.21, alpha: 0.2 },
      '<circle cx="100" cy="50" r="4.11" fill="rgba(186,226,244,0.05)"/>' +
      '<circle cx="100" cy="50" r="1.21" fill="rgba(186,226,244,0.200)"/>' +
      '<path d="M93 50H107M100 43V57" stroke="rgba(186,226,244,0.16)" stroke-width="0.55" fill="none"/>'],
  ])('draws %s', (_, star, markup) => {
    expect(starsMarkup([star])).toBe(markup);
  });

  it('draws every star of the field, in order', () => {
    let seed = 11;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const stars = makeStars(1500, 940, random);
    const markup = starsMarkup(stars);
    const cores = [...markup.matchAll(/<circle cx="([\d.]+)" cy="([\d.]+)" r="[\d.]+" fill="rgba\(\d+,\d+,\d+,0\.\d{3}\)"\/>/g)];
    expect(cores).toHaveLength(stars.length);
    cores.forEach((m, i) => {
      expect(Number(m[1])).toBeCloseTo(stars[i].x, 2);
      expect(Number(m[2])).toBeCloseTo(stars[i].y, 2);
    });
    expect(markup.match(/<path /g) ?? []).toHaveLength(stars.filter((s) => s.flare).length);
  });

  it.each([
    [0, 0, 100, 50, '-1.000', '-1.000'],
    [50, 25, 100, 50, '0.000', '0.000'],
    [100, 50, 100, 50, '1.000', '1.000'],
    [33, 40, 100, 50, '-0.340', '0.600'],
  ])('pointer at %i,%i', (x, y, w, h, px, py) => {
    expect(parallax(x, y, w, h)).toEqual({ px, py });
  });
});

describe('update progress', () => {
  const run = (events) => events.reduce((s, e) => progressStep(s, e), { total: 0, done: 0, percent: 0 });
  it.each([
    ['known length', [{ event: 'Started', contentLength: 1000 }, { event: 'Progress', chunkLength: 333 }], 33],
    ['never 100 before the end', [{ event: 'Started', contentLength: 100 }, { event: 'Progress', chunkLength: 100 }], 99],
    ['unknown length stays at 0', [{ event: 'Started' }, { event: 'Progress', chunkLength: 500 }], 0],
    ['finish', [{ event: 'Started', contentLength: 10 }, { event: 'Finished' }], 100],
  ])('%s', (_name, events, percent) => {
    expect(run(events).percent).toBe(percent);
  });
});
