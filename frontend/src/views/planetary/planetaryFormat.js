// The number and time texts every planetary tab shows, plus the few shared rules (colour levels, planet type
// labels, the bar chart's geometry). The frame's helpers are reused where their rule is the same as ours.
import {
  displayName,
  formatCompactIsk as frameCompactIsk,
  formatCount as frameCount,
  formatDateTime,
  formatDuration as frameDuration,
  formatIsk as frameIsk,
  formatNumber,
  formatPercent as framePercent,
  formatPrice,
  formatRemaining,
  formatSignedIsk as frameSignedIsk,
} from '../../lib/format.js';

const DASH = '—';
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export const formatCount = frameCount;
export const formatIsk = frameIsk;
export const formatSignedIsk = frameSignedIsk;
export const formatPercent = framePercent;

// "—" also for 0 and below: volumes and sums that are empty say nothing.
export const formatPositiveIsk = formatPrice;

// Below 1e4 the whole number, 万 and 亿 above: the frame's rule, so an amount that is not 0 never reads 0.
export const formatCompactIsk = frameCompactIsk;

export function formatDuration(seconds) {
  return frameDuration(seconds);
}

export function formatTimeLeft(ms) {
  return formatRemaining(ms);
}

export function typeName(record) {
  return displayName(record);
}

// A fixed number of decimals, "—" for what is not a number.
export function fixed(v, digits) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return DASH;
  return formatNumber(n, digits);
}

// Rounds a stock lasts, but only where something is needed: with no need there is nothing to run out of, so
// no number and no alarm colour.
export function needRounds(v, needed, digits = 1) {
  if (!needed) return { text: DASH, cls: 'muted' };
  return { text: fixed(v, digits), cls: roundsClass(v) };
}

// Stock-like figures: below 1 is critical, below 3 tight.
export function roundsClass(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 'ok';
  if (n < 1) return 'bad';
  if (n < 3) return 'warn';
  return 'ok';
}

// A figure that is not known (null) has no sign to colour: never the colour of a gain.
export function signClass(v, good = 'ok') {
  if (!finite(v)) return 'muted';
  return v >= 0 ? good : 'bad';
}

// Gauge and tag levels use the same three colours as values.
export function levelClass(level) {
  if (level === 'critical') return 'bad';
  if (level === 'tight') return 'warn';
  return 'ok';
}

export const PLANET_TYPE_LABELS = {
  barren: '贫瘠行星',
  temperate: '温带行星',
  lava: '熔岩行星',
  storm: '风暴行星',
  plasma: '等离子行星',
  shattered: '破碎行星',
  gas: '气态行星',
  ice: '冰原行星',
  oceanic: '海洋行星',
};

export function planetTypeLabel(type) {
  if (type === null || type === undefined) return '';
  const text = String(type);
  return PLANET_TYPE_LABELS[text.toLowerCase()] ?? text;
}

// Hours of a batch: minutes below one hour, one decimal below ten hours.
export function hoursText(hours) {
  const h = Number(hours);
  if (hours === null || hours === undefined || hours === '' || !Number.isFinite(h) || h <= 0) return DASH;
  if (h < 1) return `${Math.round(h * 60)} 分钟`;
  return `${h < 10 ? h.toFixed(1) : h.toFixed(0)} 小时`;
}

// A factory's cycle: whole hours without decimals, other hours with one, minutes below an hour.
export function cycleText(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s)) return DASH;
  if (s >= 3600) {
    const h = s / 3600;
    return `${Number.isInteger(h) ? h.toFixed(0) : h.toFixed(1)} 小时 / 批`;
  }
  return `${Math.round(s / 60)} 分钟 / 批`;
}

// The end of a planet's current batch in milliseconds, or null when it was never filled or has no batch.
export function batchEndMs(planet) {
  const at = Number(planet?.updated_at);
  const hours = Number(planet?.batch_hours);
  if (!planet?.updated_at || !Number.isFinite(at) || !Number.isFinite(hours) || hours <= 0) return null;
  return at * 1000 + hours * 3600000;
}

// The time-left label of a planet at `nowMs`: its text and colour class.
export function timeLeftOf(planet, nowMs) {
  const end = batchEndMs(planet);
  if (end === null) return { text: '未记填料', cls: 'muted', none: true };
  const left = end - nowMs;
  let cls = 'ok';
  if (!(left > 0)) cls = 'bad';
  else if (left < 6 * 3600000) cls = 'warn';
  return { text: `本批剩 ${formatTimeLeft(left)}`, cls, none: false };
}

export function localDateTime(ms) {
  return formatDateTime(new Date(ms));
}

export function timeLeftTip(planet) {
  const end = batchEndMs(planet);
  if (end === null) return '尚无填料时间';
  const at = Number(planet.updated_at) * 1000;
  return `上次填料 ${localDateTime(at)} · 本批 ${formatDuration(Number(planet.batch_hours) * 3600)} · 预计 ${localDateTime(end)} 耗尽`;
}

// Bar heights in percent of the plot and the mean line's place, both from the largest absolute bar.
export function barLayout(bars, mean) {
  const list = Array.isArray(bars) ? bars : [];
  let scale = 0;
  for (const b of list) scale = Math.max(scale, Math.abs(Number(b?.value) || 0));
  if (scale === 0) scale = 1;
  const heights = list.map((b) => Math.max(2, (Math.abs(Number(b?.value) || 0) / scale) * 100));
  const m = Number(mean);
  const meanRatio = Number.isFinite(m) && m > 0 ? Math.min(1, m / scale) : null;
  return { scale, heights, meanRatio };
}

// Bars with a value, in their order, and those whose value is not known (null: a profit without its prices).
export function splitKnownBars(bars) {
  const known = [];
  const unknown = [];
  for (const b of Array.isArray(bars) ? bars : []) (finite(b?.value) ? known : unknown).push(b);
  return { known, unknown };
}

// The note naming the bars a chart leaves out; empty when it leaves none out.
export function unknownBarsNote(unknown, unit = '项') {
  const list = Array.isArray(unknown) ? unknown : [];
  if (!list.length) return '';
  const names = list.slice(0, 3).map((b) => b?.label ?? '').join('、');
  return `${list.length} ${unit}无价格，未画出（${names}${list.length > 3 ? '…' : ''}）`;
}

export function barValueText(v, isk) {
  const n = Number(v);
  if (!Number.isFinite(n)) return DASH;
  const a = Math.abs(n);
  if (isk) {
    // Short enough for a bar's label, in the units a Chinese reader counts money in.
    if (a >= 1e8) return `${formatNumber(n / 1e8, 2)}亿`;
    if (a >= 1e4) return `${formatNumber(n / 1e4, 1)}万`;
    return formatNumber(n, 0);
  }
  return a >= 100 ? formatNumber(n, 0) : formatNumber(n, 2);
}
