// The appraisal view's own rules: the item list, the discount, contract rows and liquidity, the
// reprocessing summary and detail rows, the high-value rule, containers and the scheduled appraisal.
// No Vue here.
import { displayName, formatAgo, formatCount, formatVolumeAmount, unpricedTotalNote } from '../../lib/format.js';
import { knownDifference, knownSum } from '../../lib/known.js';
import { sellSide } from '../../lib/priceSides.js';

export const CONTAINER_VOLUME = 10000;
export const HIGH_VALUE_MIN = 1000000;
export const DISCOUNT_PRESETS = [1, 0.95, 0.9, 0.85, 1.1];
export const SCHEDULE_MS = 600;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
// A money figure as the answer gives it: a number, or null where its price did not come.
const money = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const scaled = (v, factor) => (money(v) === null ? null : v * factor);
// Known figures in order, unknown ones after them whichever the direction.
const knownFirst = (a, b, sign) => (a === null || b === null ? (a === null) - (b === null) : sign * (a - b));

// The volume a pasted line reports (the game's copy prints the stack's volume: an assembled ship's beside
// packaged ones), else its quantity of the type's own.
function pastedLineVolume(r) {
  const reported = num(r.reported_volume);
  const quantity = num(r.quantity);
  return reported > 0 && quantity > 0 ? reported : quantity * num(r.unit_volume);
}

// The m³ of one unit of a pasted line: its stack's reported volume shared out, else the type's own.
function pastedLineUnit(r) {
  const reported = num(r.reported_volume);
  const quantity = num(r.quantity);
  return reported > 0 && quantity > 0 ? reported / quantity : num(r.unit_volume);
}

// The largest unit among the lines that made an entry (an assembled ship beside packaged ones is its own
// stack); an entry kept from before this was noted is taken at its average.
function largestUnit(entry) {
  if (typeof entry.largest_unit === 'number' && Number.isFinite(entry.largest_unit)) return entry.largest_unit;
  return num(entry.quantity) > 0 ? entryVolume(entry) / num(entry.quantity) : num(entry.unit_volume);
}

// The largest unit once a line of `quantity` units of `unit` m³ each joins the entry.
function withStack(entry, quantity, unit) {
  if (quantity <= 0) return largestUnit(entry);
  return num(entry.quantity) > 0 ? Math.max(largestUnit(entry), unit) : unit;
}

// The m³ of a list entry: the sum of the lines that made it. An entry without one (a list kept from
// before) is its quantity of the unit volume.
export function entryVolume(entry) {
  return typeof entry.volume === 'number' && Number.isFinite(entry.volume) ? entry.volume : num(entry.quantity) * num(entry.unit_volume);
}

// Pasted rows join the list: one entry per type, quantities and volumes added line by line. Returns the
// new list, the counts and every line that gave no entry (unreadable, or no type by that name) as
// { line, text, reason? }, the line number being the paste's (null when the answer carries none).
export function mergePasteRows(list, rows) {
  const next = list.map((e) => ({ ...e }));
  const byType = new Map(next.map((e) => [e.type_id, e]));
  let added = 0;
  const unread = [];
  for (const r of rows ?? []) {
    if (!r.matched || !r.type_id) {
      const why = typeof r.reason === 'string' && r.reason ? { reason: r.reason } : {};
      unread.push({ line: Number(r.line) > 0 ? Number(r.line) : null, text: String(r.raw_line ?? r.name ?? ''), ...why });
      continue;
    }
    added += 1;
    const entry = byType.get(r.type_id);
    if (entry) {
      entry.largest_unit = withStack(entry, num(r.quantity), pastedLineUnit(r));
      entry.volume = entryVolume(entry) + pastedLineVolume(r);
      entry.quantity += num(r.quantity);
    } else {
      const fresh = {
        type_id: r.type_id,
        name: r.name,
        name_cn: r.name_cn ?? null,
        quantity: num(r.quantity),
        unit_volume: num(r.unit_volume),
        volume: pastedLineVolume(r),
        largest_unit: pastedLineUnit(r),
      };
      next.push(fresh);
      byType.set(r.type_id, fresh);
    }
  }
  return { list: next, added, unmatched: unread.length, unread, rows: (rows ?? []).length };
}

// The lines left out are listed beside this ("N 行未识别"), so the line itself only counts.
export function pasteInfo({ rows, added }) {
  return `解析成功：共 ${rows} 行，已添加 ${added} 项`;
}

export function addSearchPick(list, hit, quantity) {
  const q = num(Number(quantity));
  const at = list.findIndex((e) => e.type_id === hit.type_id);
  if (at >= 0) {
    return list.map((e, i) =>
      i === at ? { ...e, quantity: e.quantity + q, volume: entryVolume(e) + q * num(hit.volume), largest_unit: withStack(e, q, num(hit.volume)) } : e,
    );
  }
  const unit = num(hit.volume);
  return [...list, { type_id: hit.type_id, name: hit.name, name_cn: hit.name_cn ?? null, quantity: q, unit_volume: unit, volume: q * unit, largest_unit: unit }];
}

export function listTotals(list) {
  return {
    entries: list.length,
    units: list.reduce((s, e) => s + num(e.quantity), 0),
    volume: list.reduce((s, e) => s + entryVolume(e), 0),
  };
}

// An entry holding a unit of 10,000 m³ or more, as each of its lines gives its own units: an assembled
// Rifter pasted with three packaged ones is tagged though their average is far below.
export const isContainer = (entry) => largestUnit(entry) >= CONTAINER_VOLUME;
export function containers(list) {
  const found = list.filter((e) => isContainer(e) && num(e.quantity) > 0);
  return {
    count: found.length,
    tip: found.map((e) => `${displayName(e)} ×${e.quantity} ${formatVolumeAmount(entryVolume(e))} m³`).join('、'),
  };
}

// The list in volume order: "desc", "asc", or as entered.
export function sortedList(list, volumeSort) {
  if (volumeSort !== 'desc' && volumeSort !== 'asc') return list;
  const sign = volumeSort === 'asc' ? 1 : -1;
  return [...list].sort((a, b) => sign * (entryVolume(a) - entryVolume(b)));
}
export const nextVolumeSort = (s) => (s === 'none' ? 'desc' : s === 'desc' ? 'asc' : 'none');

// A typed factor: any finite value above 0, to four decimals; none otherwise.
export function customDiscount(value) {
  const n = Number(value);
  if (String(value ?? '').trim() === '' || !Number.isFinite(n) || n <= 0) return null;
  return Math.round(n * 1e4) / 1e4;
}
export const presetActive = (preset, factor) => Math.abs(preset - factor) < 0.0001;

export function liquidity(item) {
  const marketVolume = num(item.buy_volume) + num(item.sell_volume);
  if (item.price_source === 'manual') return 'manual';
  if (marketVolume <= 0) return 'dead';
  if (marketVolume < Math.max(num(item.input_quantity), 1)) return 'thin';
  return 'good';
}

export function contractRows(items, factor) {
  return (items ?? []).map((it) => {
    const buyUnit = scaled(it.buy_max, factor);
    const sellUnit = scaled(it.sell_min, factor);
    return {
      item: it,
      name: displayName(it),
      quantity: num(it.input_quantity),
      buy_unit: buyUnit,
      sell_unit: sellUnit,
      buy_total: scaled(buyUnit, num(it.input_quantity)),
      sell_total: scaled(sellUnit, num(it.input_quantity)),
      marketVolume: num(it.buy_volume) + num(it.sell_volume),
      liquidity: liquidity(it),
    };
  });
}

// Each side's total leaves out the rows without an order on that side and counts them (`buyLeft`,
// `sellLeft`); with none priced it is no figure at all, not 0.00. The spread needs both sides whole.
// `priced`: the rows with a price on either side.
export function contractTotals(rows) {
  const buy = knownSum(rows.map((r) => r.buy_total));
  const sell = knownSum(rows.map((r) => r.sell_total));
  const priced = rows.filter((r) => !isUnpriced(r.item)).length;
  return {
    buy: buy.value,
    sell: sell.value,
    buyLeft: buy.left,
    sellLeft: sell.left,
    spread: knownDifference(sell, buy),
    units: rows.reduce((s, r) => s + r.quantity, 0),
    priced,
  };
}

export function sortContract(rows, key, dir) {
  const sign = dir === 'asc' ? 1 : -1;
  const by = (cmp) => [...rows].sort((a, b) => sign * cmp(a, b));
  if (key === 'name') return by((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
  if (key === 'liquidity') return by((a, b) => a.marketVolume - b.marketVolume);
  if (key === 'quantity') return by((a, b) => a.quantity - b.quantity);
  return [...rows].sort((a, b) => knownFirst(money(a[key]), money(b[key]), sign));
}

export function nextSort(current, key) {
  if (current.key === key) return { key, dir: current.dir === 'desc' ? 'asc' : 'desc' };
  return { key, dir: 'desc' };
}
export function sortIcon(current, key) {
  if (current.key !== key) return '⇅';
  return current.dir === 'desc' ? '▼' : '▲';
}

export function liquidityLabel(row) {
  if (row.liquidity === 'manual') return '手动价';
  if (row.liquidity === 'dead') return '无盘口';
  return `盘口 ${formatCount(row.marketVolume)}`;
}

export function reprocessSummary(result, factor) {
  return {
    direct: scaled(result?.total_input_value, factor),
    output: scaled(result?.total_output_value, factor),
    gain: scaled(result?.gain, factor),
    excluded: scaled(result?.excluded_input_value, factor),
  };
}

// Item rows with their material rows beneath them, in market values: the discount is not applied here.
// `counted`: the row is in the reprocessing totals. An item without its own price stays out of both sides,
// its outputs with it, though each output keeps its own value.
export function detailRows(items) {
  const rows = [];
  for (const it of items ?? []) {
    if (!it.has_recipe) continue;
    const name = displayName(it);
    rows.push({
      kind: 'item',
      key: `i${it.type_id}`,
      type_id: it.type_id,
      name,
      quantity: num(it.input_quantity),
      unit_price: scaled(it.input_value, 1 / Math.max(num(it.input_quantity), 1)),
      total_price: money(it.input_value),
      volume: num(it.input_volume),
      price_status: it.price_status,
      counted: !isUnpriced(it),
    });
    for (const m of it.materials ?? []) {
      rows.push({
        kind: 'material',
        key: `m${it.type_id}-${m.type_id}`,
        type_id: m.type_id,
        name: displayName(m),
        quantity: num(m.output_quantity),
        unit_price: money(m.unit_price),
        total_price: money(m.total_price),
        volume: num(m.total_volume),
        parent: name,
        parent_id: it.type_id,
        price_status: m.price_status,
        counted: !isUnpriced(it) && !isUnpriced(m),
      });
    }
  }
  return rows;
}

// Items sorted by the key, each followed by its own outputs sorted the same way: an output row ("↳") always
// sits under the item it comes from, also when that item has no price and sorts last.
export function sortDetail(rows, key, dir) {
  const sign = dir === 'asc' ? 1 : -1;
  const k = ['unit_price', 'total_price', 'volume'].includes(key) ? key : 'total_price';
  const order = (list) => [...list].sort((a, b) => (k === 'volume' ? sign * (a[k] - b[k]) : knownFirst(a[k], b[k], sign)));
  const outputs = new Map();
  for (const r of rows) {
    if (r.kind !== 'material') continue;
    if (!outputs.has(r.parent_id)) outputs.set(r.parent_id, []);
    outputs.get(r.parent_id).push(r);
  }
  const items = rows.filter((r) => r.kind !== 'material');
  return order(items).flatMap((it) => [it, ...order(outputs.get(it.type_id) ?? [])]);
}

export const DETAIL_KEY_NAMES = { unit_price: '单价', total_price: '合计', volume: '体积' };

// null when neither side has a price.
export function directValue(it) {
  return sellSide(it) !== null ? money(it.direct_sell_value) : money(it.direct_buy_value);
}

// Market values, unscaled: worth more sold as it is than reprocessed by the ratio, worth a million at
// least, and with enough market depth for the batch.
export function highValueItems(items, ratioThreshold) {
  const found = [];
  for (const it of items ?? []) {
    if (!it.has_recipe) continue;
    const direct = num(directValue(it));
    const ratio = num(it.output_value) > 0 ? direct / num(it.output_value) : 0;
    const marketVolume = num(it.buy_volume) + num(it.sell_volume);
    if (direct >= HIGH_VALUE_MIN && ratio >= ratioThreshold && marketVolume >= Math.max(num(it.input_quantity), 1)) {
      found.push({ item: it, name: displayName(it), direct, output: num(it.output_value), ratio });
    }
  }
  return found.sort((a, b) => b.ratio - a.ratio);
}

// `unpriced`: how many have no price, left out of `value`; `priced`: how many it sums.
export function excludedItems(items) {
  const list = (items ?? []).filter((it) => !it.has_recipe);
  const priced = list.filter((it) => !isUnpriced(it));
  return {
    list,
    value: knownSum(priced.map(directValue)).value ?? 0,
    volume: list.reduce((s, it) => s + num(it.input_volume), 0),
    priced: priced.length,
    unpriced: list.length - priced.length,
  };
}

// The detail rows to show: only those of high-value items (with their materials) when the filter is on.
export function filterDetail(rows, highValueIds, onlyHigh) {
  if (!onlyHigh) return rows;
  return rows.filter((r) => highValueIds.has(r.kind === 'item' ? r.type_id : r.parent_id));
}

// "✓ 报价已更新" only when the market (or the cache, or a manual price) gave at least one price: an appraisal
// whose every price failed has no quote to speak of, and its market note says why.
export function appraisedInfo(result, nowMs = Date.now()) {
  const items = result?.items ?? [];
  const failedAll = Boolean(result?.market_note) && items.length > 0 &&
    items.every((it) => it.price_status !== 'ok' && (it.materials ?? []).every((m) => m.price_status !== 'ok'));
  if (failedAll) return '';
  const counts = `${result.reprocessable_count} 项可精炼，${result.excluded_count} 项不可精炼（已从化矿对比中排除）`;
  // Prices the cache answered without asking the market are not an update: say so, and how old they are.
  const cached = Number(result?.cached_count) || 0;
  if (cached > 0) return `报价已算出（${cached} 种价格来自缓存，最早 ${formatAgo(result.cached_at, nowMs)}取得）：${counts}`;
  return `报价已更新：${counts}`;
}

// The market's state on the location line: the server's own status, unless this appraisal's prices failed or
// came from the cache (a status the service did not give this time is not claimed).
export function marketStateText(profile, result, nowMs = Date.now()) {
  if (result?.market_note) return '本次取价失败，见下方提示';
  if (Number(result?.cached_count) > 0) {
    const age = `缓存价格（最早 ${formatAgo(result.cached_at, nowMs)}取得）`;
    return result.cache_note ? `${age} · 市场服务上次询问失败，见下方提示` : age;
  }
  return profile?.status_note;
}

// One pending appraisal at a time: a newer schedule replaces the older one.
export function createScheduler(run, delay = SCHEDULE_MS) {
  let timer = null;
  return {
    schedule() {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        run();
      }, delay);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    get pending() {
      return timer !== null;
    },
  };
}

export function manualPriceItems(list, inputs) {
  const items = [];
  for (const e of list) {
    const v = Number(inputs[e.type_id]);
    if (inputs[e.type_id] !== '' && inputs[e.type_id] !== null && inputs[e.type_id] !== undefined && Number.isFinite(v) && v > 0) {
      items.push([e.type_id, v]);
    }
  }
  return items;
}

// A row the market could not price: its 0 is no price at all, and the totals leave it out.
export function isUnpriced(entry) {
  return !!entry?.price_status && entry.price_status !== 'ok';
}
export const UNPRICED_TIPS = {
  failed: '市场接口取价失败，本行无价格，未计入总额',
  none: '市场没有这件物品的价格，本行未计入总额',
};
export const UNCOUNTED_TIP = '所属物品无价格，无从比较，本行未计入化矿产出';

// The output rows the reprocessing totals leave out: those of an item without a price (the whole item is
// out), and those without a price of their own under a priced item.
export function uncountedOutputs(items) {
  let ofUnpriced = 0;
  let unpriced = 0;
  for (const it of items ?? []) {
    if (!it.has_recipe) continue;
    const materials = it.materials ?? [];
    if (isUnpriced(it)) ofUnpriced += materials.length;
    else unpriced += materials.filter(isUnpriced).length;
  }
  return { ofUnpriced, unpriced };
}

// Reprocessable items there are, but none with a price: there is nothing to compare.
export function nothingCompared(result) {
  const reprocessable = (result?.items ?? []).filter((it) => it.has_recipe);
  return reprocessable.length > 0 && reprocessable.every(isUnpriced);
}

// A few names, then "等" for the rest.
function someNames(names, max = 3) {
  return names.length <= max ? names.join('、') : `${names.slice(0, max).join('、')} 等`;
}

// What the reprocessing totals leave out, as the tab lists it: the reprocessable items without a price, by
// name, with their outputs, and the outputs without a price of their own. Items that cannot be reprocessed
// are counted where they are shown (excludedItems).
export function unpricedNote(result) {
  const parts = [];
  if (Array.isArray(result?.items)) {
    const reprocessable = result.items.filter((it) => it.has_recipe);
    const items = reprocessable.filter(isUnpriced);
    const outputs = uncountedOutputs(reprocessable);
    if (items.length > 0) {
      const names = someNames(items.map((it) => displayName(it) || String(it.type_id)));
      let text = items.length === 1 ? `${names} 无价格，未计入总额` : `${names} ${items.length} 项无价格，未计入总额`;
      if (outputs.ofUnpriced > 0) text += `，其 ${outputs.ofUnpriced} 行精炼产出也未计入化矿产出`;
      parts.push(text);
    }
    if (outputs.unpriced > 0) {
      const names = [...new Set(reprocessable.filter((it) => !isUnpriced(it)).flatMap((it) => (it.materials ?? []).filter(isUnpriced).map((m) => displayName(m) || String(m.type_id))))];
      parts.push(`精炼产出 ${someNames(names)} 无价格，${outputs.unpriced} 行未计入化矿产出`);
    }
  } else {
    const items = Number(result?.unpriced_count) || 0;
    if (items > 0) parts.push(unpricedTotalNote(items));
    const outputs = Number(result?.unpriced_material_count) || 0;
    if (outputs > 0) parts.push(`${outputs} 行产出无价格，未计入化矿产出`);
  }
  return parts.join('；');
}
