// The sides of a price as the page reads them off a record. A side stands only for itself: above 0 it is a
// price; null, 0 (no order on that side), a negative or anything not a number is unknown (null). Nothing here
// lets the other side or a 0 stand in for a side that is not there; figures made from these go through
// known.js, so an unknown side gives an unknown figure.
import { knownDifference } from './known.js';

export function sidePrice(v) {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : null;
}

export const buySide = (record) => sidePrice(record?.buy_max);
export const sellSide = (record) => sidePrice(record?.sell_min);
export const unitPriceOf = (record) => sidePrice(record?.unit_price);

// Whether a record carries a price on either side (a snapshot worth showing at all).
export const hasEitherSide = (record) => buySide(record) !== null || sellSide(record) !== null;

// sell − buy: a spread needs both sides.
export const spreadOf = (record) => knownDifference(sellSide(record), buySide(record));

// A price times counts and factors, or null without the price.
export function pricedTimes(price, ...factors) {
  const p = sidePrice(price);
  return p === null ? null : factors.reduce((v, f) => v * (Number(f) || 0), p);
}
