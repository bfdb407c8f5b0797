// Number, money, time and version texts: the one format of the whole front end. Every function returns
// text; "—" stands for "no value". Numbers are grouped by thousands, a value that rounds to zero never
// shows a minus sign, and times are 24-hour local times.
import { BUILTIN_NAMES_FE } from './tables.js';

const DASH = '—';
const fixedFormats = new Map();
const upToFormats = new Map();
const volumeFormats = new Map();

function fixedFormat(digits) {
  if (!fixedFormats.has(digits)) {
    fixedFormats.set(digits, new Intl.NumberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits }));
  }
  return fixedFormats.get(digits);
}

function upToFormat(digits) {
  if (!upToFormats.has(digits)) upToFormats.set(digits, new Intl.NumberFormat('en-US', { maximumFractionDigits: digits }));
  return upToFormats.get(digits);
}

// Only real numbers count: null, '' and other values that Number() would quietly turn into 0 do not.
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The value as it will be shown at `digits` decimals; one that shows as zero is a plain zero, so that
// -0.001 never reads "-0.00".
function shown(v, digits) {
  const r = Number(v.toFixed(digits));
  return r === 0 ? 0 : r;
}

// Grouped with exactly `digits` decimals: 1234567 → "1,234,567", (272890, 2) → "272,890.00".
export function formatNumber(v, digits = 0) {
  return finite(v) ? fixedFormat(digits).format(shown(v, digits)) : DASH;
}

// Grouped with at most `digits` decimals: 12.5 → "12.5", 1234.567 → "1,234.57".
export function formatAmount(v, digits = 2) {
  return finite(v) ? upToFormat(digits).format(shown(v, digits)) : DASH;
}

export function formatIsk(v) {
  return formatNumber(v, 2);
}

export function formatPrice(v) {
  return finite(v) && v > 0 ? formatNumber(v, 2) : DASH;
}

export function formatSignedIsk(v) {
  if (!finite(v)) return DASH;
  const r = shown(v, 2);
  return (r < 0 ? '-' : '+') + fixedFormat(2).format(Math.abs(r));
}

// In the unit that fits: 亿 from 10^8, 万 from 10^4, else whole ISK; an amount under 1 keeps its cents, so a
// sum that is not 0 never reads 0 (only less than half a cent does, as ISK has no smaller unit).
export function formatCompactIsk(v) {
  if (!finite(v)) return DASH;
  const m = Math.abs(v);
  if (m >= 1e8) return `${formatNumber(v / 1e8, 2)} 亿`;
  if (m >= 1e4) return `${formatNumber(v / 1e4, 2)} 万`;
  if (m < 1) return formatAmount(v, 2);
  return formatNumber(v, 0);
}

export function formatSignedCompactIsk(v) {
  if (!finite(v)) return DASH;
  const text = formatCompactIsk(Math.abs(v));
  return (v < 0 && text !== '0' ? '-' : '+') + text;
}

export function formatCompactPositive(v) {
  if (!finite(v) || v <= 0) return DASH;
  if (v >= 1e4) return formatCompactIsk(v);
  return formatAmount(v, 2);
}

export function formatCount(v) {
  return formatAmount(v, 3);
}

// A volume in cubic metres: two decimals, and below 1 m³ as many more as keep three significant digits, so a
// small charge (0.0025) never reads 0.00; zeros past the second decimal are dropped (0.5 → "0.50").
function volumeNumber(v) {
  const digits = v > 0 && v < 1 ? Math.min(8, Math.max(2, 2 - Math.floor(Math.log10(v)))) : 2;
  if (!volumeFormats.has(digits)) {
    volumeFormats.set(digits, new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: digits }));
  }
  return volumeFormats.get(digits).format(shown(v, digits));
}

// A volume as a number, for columns and cards that name the unit themselves: 272890 → "272,890.00",
// 0.0025 → "0.0025"; "—" when not above 0, as an empty volume says nothing.
export function formatVolumeAmount(v) {
  return finite(v) && v > 0 ? volumeNumber(v) : DASH;
}

// A volume with its unit: 272890 → "272,890.00 m³", 0.0125 → "0.0125 m³".
export function formatVolume(v) {
  return finite(v) ? `${volumeNumber(v)} m³` : DASH;
}

// A ratio as a percentage: 0.12345 → "12.35%"; -0.00001 → "0.00%".
export function formatPercent(ratio, digits = 2) {
  return finite(ratio) ? `${formatNumber(ratio * 100, digits)}%` : DASH;
}

// ---- times: `t` is Unix seconds or a Date, always shown in local 24-hour time

const two = (n) => String(n).padStart(2, '0');

function toDate(t) {
  if (t instanceof Date) return Number.isFinite(t.getTime()) ? t : null;
  if (t === null || t === undefined || t === '' || typeof t === 'boolean') return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? new Date(n * 1000) : null;
}

// "06:07:09"
export function formatTime(t) {
  const d = toDate(t);
  return d ? `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` : DASH;
}

// "2026-12-15"
export function formatDate(t) {
  const d = toDate(t);
  return d ? `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}` : DASH;
}

// "2026-12-15 06:07:09"
export function formatDateTime(t) {
  const d = toDate(t);
  return d ? `${formatDate(d)} ${formatTime(d)}` : DASH;
}

// "12-15 06:07", for lists where the year goes without saying
export function formatShortDateTime(t) {
  const d = toDate(t);
  return d ? `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}` : DASH;
}

export function formatAgo(t, nowMs = Date.now()) {
  if (t === null || t === undefined || t === '' || Number(t) === 0 || !Number.isFinite(Number(t))) return DASH;
  const d = Math.floor(nowMs / 1000) - Number(t);
  if (d < 0) return '刚刚';
  if (d < 60) return d <= 1 ? '不到 1 分钟' : `${Math.floor(d)} 秒前`;
  if (d < 3600) return `${Math.floor(d / 60)} 分钟前`;
  if (d < 86400) return `${Math.floor(d / 3600)} 小时前`;
  return `${Math.floor(d / 86400)} 天前`;
}

const DURATION_UNITS = [
  [86400, '天'],
  [3600, '时'],
  [60, '分'],
  [1, '秒'],
];

// A length of time, the program's duration text for jobs and schedules: whole units joined without spaces,
// the largest non-zero unit and the one after it ("1天2时", "21时45分", "25分28秒"), a unit that is 0 left
// out, "<1秒" below a second. Parts are cut down, never rounded up.
export function formatDuration(seconds) {
  const s = Number(seconds);
  if (seconds === null || seconds === undefined || seconds === '' || !Number.isFinite(s) || s <= 0) return DASH;
  let rest = Math.floor(s);
  const counts = DURATION_UNITS.map(([size]) => {
    const n = Math.floor(rest / size);
    rest -= n * size;
    return n;
  });
  const first = counts.findIndex((n) => n > 0);
  if (first < 0) return '<1秒';
  return counts.slice(first, first + 2).map((n, i) => (n > 0 ? `${n}${DURATION_UNITS[first + i][1]}` : '')).join('');
}

export function formatRemaining(ms) {
  if (!finite(ms) || ms <= 0) return '已耗尽';
  const total = Math.floor(ms / 60000);
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const minutes = total % 60;
  let out = '';
  if (days > 0) out += `${days}天${hours}时`;
  else if (hours > 0) out += `${hours}时`;
  if (minutes > 0) out += `${minutes}分`;
  return out || '<1分';
}

// What an amount made from a price that did not come reads: never 0.00, which would read as a real price.
export const UNPRICED = '无价格';

// The one format of a price or of any amount made from prices. `null` (or anything that is not a number) is
// unknown and reads `unknown` (无价格 unless a cell asks for "—"); a known amount is written in the `style`
// asked: 'isk' (grouped, 2 decimals), 'compact' (万 / 亿), 'signed' (+ / -), 'signed-compact', 'price'
// (a unit price: "—" when not above 0, as no order was found).
export function formatMoney(v, { style = 'isk', unknown = UNPRICED } = {}) {
  if (!finite(v)) return unknown;
  switch (style) {
    case 'compact': return formatCompactIsk(v);
    case 'signed': return formatSignedIsk(v);
    case 'signed-compact': return formatSignedCompactIsk(v);
    case 'price': return formatPrice(v);
    default: return formatIsk(v);
  }
}

// The note beside a total that leaves rows without a price out; empty when it leaves none out.
export function unpricedTotalNote(count) {
  const n = Number(count) || 0;
  return n > 0 ? `${n} 项无价格，未计入总额` : '';
}

export function displayName(record) {
  if (!record) return '';
  const cn = typeof record.name_cn === 'string' ? record.name_cn.trim() : '';
  if (cn) return cn;
  return BUILTIN_NAMES_FE.get(Number(record.type_id)) ?? record.name ?? '';
}

const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

// 0.36.7 reads as 0.36.007: the patch number is padded so that versions sort the way they read.
export function displayVersion(version) {
  const text = String(version ?? '').trim();
  const m = VERSION.exec(text);
  if (!m) return text;
  const patch = Number(m[3]);
  return `${m[1]}.${m[2]}.${patch === 0 ? '0' : String(patch).padStart(3, '0')}`;
}
