// The number, time and distance texts of the statistics column, and its fitting bars.
import { formatNumber } from '../../lib/format.js';

const DASH = '—';
const formats = new Map();

function zh(decimals) {
  if (!formats.has(decimals)) {
    formats.set(decimals, new Intl.NumberFormat('zh-CN', { minimumFractionDigits: decimals, maximumFractionDigits: decimals }));
  }
  return formats.get(decimals);
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The app's one number format, so a value that shows as zero never carries a minus sign.
export function fmtNumber(v, decimals = 0) {
  return formatNumber(v, decimals);
}

export function fmtPercent(v, decimals = 0) {
  return finite(v) ? `${formatNumber(v, decimals)}%` : DASH;
}

// Whole seconds as minutes and seconds, the one way the page writes a time of a minute or more: "2分11秒".
function minutesAndSeconds(total) {
  return `${Math.floor(total / 60)}分${total % 60}秒`;
}

// Seconds: minutes and seconds from one minute up, else seconds with one or two decimals. The page writes its
// units as the game's Chinese client does, in the header and the cards alike.
export function fmtTime(seconds) {
  if (!finite(seconds) || seconds < 0) return DASH;
  // Rounded as a whole first, so 119.6 s reads 2分0秒 and never 1分60秒.
  if (seconds >= 60) return minutesAndSeconds(Math.round(seconds));
  if (seconds >= 10) return `${zh(1).format(seconds)}秒`;
  return `${zh(2).format(seconds)}秒`;
}

export function fmtDistance(metres) {
  if (!finite(metres) || metres <= 0) return DASH;
  if (metres >= 1000) return `${zh(metres >= 100000 ? 0 : 1).format(metres / 1000)} 千米`;
  return `${zh(0).format(Math.round(metres))} 米`;
}

// The fitting bar of one resource: its width in percent and its style.
export function resourceBar(used, available) {
  const ratio = available > 0 ? Math.min(1.5, num(used) / available) : 0;
  return {
    ratio,
    width: Math.min(100, Math.max(0, ratio * 100)),
    state: ratio > 1.001 ? 'over' : ratio > 0.92 ? 'tight' : '',
  };
}

const num = (v) => (finite(v) ? v : 0);

// The capacitor as the pilot reads it: stable at a level, or empty after a time. `depletesIn` is the engine's
// seconds until it is empty, -1 when it holds; a calculation without it is read from the stable level alone.
export function capacitorState(cap) {
  const pct = num(cap?.stablePct);
  const depletes = cap?.depletesIn;
  const runsDry = finite(depletes) ? depletes >= 0 : pct <= 0;
  if (!runsDry) {
    const level = fmtPercent(Math.min(100, Math.max(0, pct)), 1);
    return { stable: true, width: Math.min(100, Math.max(0, pct)), text: `稳定 ${level}`, label: '稳定水平', value: level };
  }
  if (!finite(depletes)) return { stable: false, width: 0, text: '不稳定', label: '耗尽时间', value: DASH };
  // Cut down, never up: the capacitor is empty at that time at the latest.
  const whole = Math.floor(depletes);
  const time = whole >= 60 ? minutesAndSeconds(whole) : whole >= 1 ? `${whole}秒` : '<1秒';
  return { stable: false, width: 0, text: `${time}耗尽`, label: '耗尽时间', value: time };
}

// A type's name from the record cache: the trimmed Chinese name, else the English one, else its id.
export function typeName(cache, id) {
  const record = cache instanceof Map ? cache.get(id) : cache?.[id];
  if (!record) return `物品 ${id}`;
  const cn = typeof record.name_cn === 'string' ? record.name_cn.trim() : '';
  return cn || record.name_en || `物品 ${id}`;
}
