// Rules of the stock-out guard: the value a save writes, the toolbar's weakest row, the row texts, and the
// run of stock writes.
import { formatNumber } from '../../lib/format.js';

// Whole units, never negative; an empty or unreadable field writes 0.
// The stock field's range: a count of units, never past what one stack could be.
export const STOCK_RANGE = Object.freeze({ min: 0, max: 1e12, integer: true });

export function stockValue(v) {
  if (v === null || v === undefined || v === '') return 0;
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? Math.min(n, STOCK_RANGE.max) : 0;
}

// JSON carries no infinity: a missing value stands for a material that never runs out.
const asNumber = (v) => (typeof v === 'number' ? v : Infinity);

export function weakestRow(rows) {
  let best = null;
  for (const r of Array.isArray(rows) ? rows : []) {
    if (best === null || asNumber(r.rounds_supported) < asNumber(best.rounds_supported)) best = r;
  }
  return { rounds: best ? asNumber(best.rounds_supported) : 0, row: best };
}

export function roundsText(v) {
  const n = asNumber(v);
  if (!Number.isFinite(n)) return '∞';
  if (n >= 1000) return '>1,000';
  return formatNumber(n, 1);
}

export function daysText(v) {
  const n = asNumber(v);
  if (!Number.isFinite(n)) return '∞';
  if (n >= 100) return '>100 天';
  return `${formatNumber(n, 1)} 天`;
}

export function urgencyOf(u) {
  if (u === 'critical') return { text: '告急', cls: 'bad' };
  if (u === 'low') return { text: '偏紧', cls: 'warn' };
  return { text: '充足', cls: 'ok' };
}

export function keepListed(selected, rows) {
  const listed = new Set((Array.isArray(rows) ? rows : []).map((r) => r.type_id));
  return new Set([...selected].filter((id) => listed.has(id)));
}

export function sumShortageVolume(rows) {
  let sum = 0;
  for (const r of Array.isArray(rows) ? rows : []) sum += Number(r.shortage_volume) || 0;
  return sum;
}

// One write after another; the first failure stops the run. `written` counts what went through before it,
// so the caller can still show those rows' new stock.
export async function writeStocks(typeIds, value, setStock) {
  const quantity = stockValue(value);
  let written = 0;
  for (const id of typeIds) {
    try {
      await setStock(id, quantity, 'replace');
    } catch (err) {
      return { written, error: String(err) };
    }
    written += 1;
  }
  return { written, error: null };
}

// A price or an amount as a row shows it: a price that did not come is 无价格, never 0.00. An amount of
// nothing to buy is a real 0.
export function moneyText(v, format) {
  return typeof v === 'number' && Number.isFinite(v) ? format(v) : '无价格';
}

// The "需外购总额" card: unknown when every shortfall lacks a price, else the priced ones' sum; the note says
// how many shortfalls it leaves out.
export function buyTotalView(d, format) {
  const left = Number(d?.unpriced_count) || 0;
  return { text: moneyText(d?.total_buy_value, format), note: left > 0 ? `${left} 项无价格，未计入` : '' };
}

// A notice as the page shows it: each one carries its own mark (ℹ, ⚠, ⛔, 🛒); one without a mark is a warning.
const MARKS = ['ℹ', '⚠', '⛔', '🛒', '✓'];
export function alertText(text) {
  const t = String(text ?? '').trim();
  return MARKS.some((m) => t.startsWith(m)) ? t : `⚠ ${t}`;
}
