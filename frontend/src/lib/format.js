// Number, money, time and version texts. Every function returns text; "—" stands for "no value".
import { BUILTIN_NAMES_FE } from './tables.js';

const DASH = '—';
const grouped2 = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const grouped0 = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
const groupedUpTo2 = new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 });
const groupedPlain = new Intl.NumberFormat('en-US');

// Only real numbers count: null, '' and other values that Number() would quietly turn into 0 do not.
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function formatIsk(v) {
  return finite(v) ? grouped2.format(v) : DASH;
}

export function formatPrice(v) {
  return finite(v) && v > 0 ? grouped2.format(v) : DASH;
}

export function formatSignedIsk(v) {
  if (!finite(v)) return DASH;
  return (v < 0 ? '-' : '+') + grouped2.format(Math.abs(v));
}

export function formatCompactIsk(v) {
  if (!finite(v)) return DASH;
  const m = Math.abs(v);
  if (m >= 1e8) return `${(v / 1e8).toFixed(2)} 亿`;
  if (m >= 1e4) return `${(v / 1e4).toFixed(2)} 万`;
  return grouped0.format(v);
}

export function formatSignedCompactIsk(v) {
  if (!finite(v)) return DASH;
  return (v < 0 ? '-' : '+') + formatCompactIsk(Math.abs(v));
}

export function formatCompactPositive(v) {
  if (!finite(v) || v <= 0) return DASH;
  if (v >= 1e4) return formatCompactIsk(v);
  return groupedUpTo2.format(v);
}

export function formatCount(v) {
  return finite(v) ? groupedPlain.format(v) : DASH;
}

export function formatPercent(ratio) {
  return finite(ratio) ? `${(ratio * 100).toFixed(2)}%` : DASH;
}

// `t` in Unix seconds; `nowMs` only so that tests can fix the clock.
export function formatAgo(t, nowMs = Date.now()) {
  if (t === null || t === undefined || t === '' || Number(t) === 0 || !Number.isFinite(Number(t))) return DASH;
  const d = Math.floor(nowMs / 1000) - Number(t);
  if (d < 0) return '刚刚';
  if (d < 60) return d <= 1 ? '不到 1 分钟' : `${Math.floor(d)} 秒前`;
  if (d < 3600) return `${Math.floor(d / 60)} 分钟前`;
  if (d < 86400) return `${Math.floor(d / 3600)} 小时前`;
  return `${Math.floor(d / 86400)} 天前`;
}

export function formatDuration(seconds) {
  const s = Number(seconds);
  if (seconds === null || seconds === undefined || seconds === '' || !Number.isFinite(s) || s <= 0) return DASH;
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  let out = '';
  if (days > 0) out += `${days}天`;
  if (hours > 0) out += `${hours}时`;
  if (minutes > 0 && days === 0) out += `${minutes}分`;
  return out || '<1分';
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
