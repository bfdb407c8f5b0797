import { formatAgo } from './format.js';

// What a price fetch brought: the records, the types the market service gave no new price for, and the
// note that says which service failed and how. A service that answered with nothing is not a failure.

// The note's first line: the service, its host, what went wrong and what was kept (the details follow it).
export function noteHeadline(note) {
  return note ? String(note).split('\n')[0] : '';
}

// `answer` is what fetch_esi_prices gives with its outcome (an array of records when asked without).
export function readPriceOutcome(answer, requestedIds) {
  const prices = Array.isArray(answer) ? answer : Array.isArray(answer?.prices) ? answer.prices : [];
  const requested = new Set((requestedIds ?? []).map(Number));
  const failed = new Set((answer?.failed ?? []).map(Number).filter((id) => requested.has(id)));
  return {
    prices,
    failed,
    total: requested.size,
    came: requested.size - failed.size,
    note: answer?.market_note ? String(answer.market_note) : '',
    // Prices the cache gave without asking the market, the oldest's fetch time, and the note when the market
    // failed when last asked.
    cached: Number(answer?.cached_count) || 0,
    cachedAt: Number(answer?.cached_at) || 0,
    cacheNote: answer?.cache_note ? String(answer.cache_note) : '',
    // Types the market had no orders for a short while ago, answered from that memory without asking it again,
    // and when it was last asked for the earliest of them.
    notAsked: Array.isArray(answer?.no_price_not_asked) ? answer.no_price_not_asked.length : 0,
    notAskedAt: Number(answer?.no_price_asked_at) || 0,
  };
}

// Why a type reads 无价格 without the market being asked now: when it last answered without orders.
export function notAskedNote(outcome, nowMs = Date.now()) {
  if (!outcome?.notAsked) return '';
  return `${outcome.notAsked} 个物品市场 ${formatAgo(outcome.notAskedAt, nowMs)}答无订单，本次未再询问（刷新行情会再问）`;
}

// The records worth showing: a type whose fetch failed keeps what the page had rather than a zero stand-in
// (the cached row of any age does come back and is kept).
export function keptRecords(outcome) {
  return outcome.prices.filter((r) => !(outcome.failed.has(Number(r.type_id)) && !Number(r.fetched_at)));
}

// The line a refresh ends with: "✓" only when every price came; otherwise how many came, how many failed and
// which service failed, as a warning. `what` names the things refreshed ("个自选物品行情").
export function refreshResult(outcome, what) {
  const said = refreshLine(outcome, what);
  const notAsked = notAskedNote(outcome);
  if (!notAsked) return said;
  return said.warn ? { ...said, warn: `${said.warn} · ${notAsked}` } : { info: said.info ? `${said.info} · ${notAsked}` : notAsked, warn: '' };
}

function refreshLine(outcome, what) {
  // Cached prices while the market failed when last asked: nothing was refreshed, and the note says how old they are.
  if (!outcome.failed.size && outcome.cacheNote) return { info: '', warn: `未向市场服务刷新 · ${outcome.cacheNote}` };
  if (!outcome.failed.size) return { info: `已刷新 ${outcome.total} ${what}`, warn: '' };
  const why = noteHeadline(outcome.note) || '市场服务未返回价格';
  if (outcome.came > 0) return { info: '', warn: `仅刷新 ${outcome.came} ${what}，${outcome.failed.size} 个未取到新价格 · ${why}` };
  return { info: '', warn: `未取到新价格（${outcome.failed.size} 个全部失败） · ${why}` };
}
