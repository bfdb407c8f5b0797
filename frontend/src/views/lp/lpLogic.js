// The loyalty-point view's own rules: its plain-text settings per server, the figures of every offer for
// the chosen selling mode, the recommendation, filters and sorts, its compact money and the copied text.
// No Vue here.
import { displayName, formatCount, formatNumber, formatPrice } from '../../lib/format.js';
import { LP_CORPORATIONS } from '../../lib/tables.js';
import { sidePrice, unitPriceOf } from '../../lib/priceSides.js';

export const serverKey = (profile) => profile?.id || 'unknown';
const key = (name, serverId) => `orvelle.lp.${name}.${serverId}`;
export const balanceKey = (serverId, corporationId) => `orvelle.lp.balance.${serverId}.${corporationId}`;

function read(storage, k) {
  try {
    return storage.getItem(k);
  } catch {
    return null;
  }
}
function write(storage, k, text) {
  try {
    storage.setItem(k, String(text));
  } catch {
    // a full storage forgets the setting, nothing more
  }
}

export function loadSettings(storage, serverId) {
  const stored = Number(read(storage, key('corp', serverId)));
  const corp = LP_CORPORATIONS.some((c) => c.id === stored) ? stored : LP_CORPORATIONS[0].id;
  return {
    corp,
    mode: read(storage, key('mode', serverId)) === 'listed' ? 'listed' : 'instant',
    stock: read(storage, key('stock', serverId)) === '1',
    onlyProfit: read(storage, key('onlyProfit', serverId)) !== '0',
    onlyPriced: read(storage, key('onlyPriced', serverId)) !== '0',
  };
}

export function saveSetting(storage, serverId, name, value) {
  const text = typeof value === 'boolean' ? (value ? '1' : '0') : String(value);
  write(storage, key(name, serverId), text);
}

export function loadBalance(storage, serverId, corporationId) {
  const n = Number(read(storage, balanceKey(serverId, corporationId)));
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}
export function saveBalance(storage, serverId, corporationId, balance) {
  const n = Number(balance);
  write(storage, balanceKey(serverId, corporationId), Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);
}

// The typed text as the player meant it: full-width digits and spaces read as their plain forms.
const typedText = (typed) => String(typed ?? '').normalize('NFKC').trim();
const wholeId = (text) => (/^\d+$/.test(text) && Number.isSafeInteger(Number(text)) ? Number(text) : null);

// The id a query asks for: the typed text when there is one, else the selected corporation; none when
// that is not a whole number above 0.
export function queryCorporation(typed, selected) {
  const text = typedText(typed);
  const n = text !== '' ? wholeId(text) : Number(selected);
  return Number.isFinite(n) && n > 0 ? n : null;
}
// Why a query asks nothing, in the player's words: a typed text that is no id names no corporation, and
// the page must not answer it with another one. An id the game does not know reads the same (the back end
// words its answer alike).
export function corporationEntryError(typed) {
  const text = typedText(typed);
  if (text !== '' && /^[+-]?0*$/.test(text)) return '请输入有效的军团 ID';
  if (text !== '' && wholeId(text) === null && !/^-\d+$/.test(text)) return `没有 ID 为「${text}」的军团：请输入军团的数字 ID，或从列表中选择军团`;
  return '请输入有效的军团 ID';
}
// The corporation whose balance is in use: the typed id when it is one, else the selected one.
export function balanceCorporation(typed, selected) {
  const text = typedText(typed);
  const id = text !== '' ? wholeId(text) : null;
  return id !== null && id > 0 ? id : Number(selected);
}

// The select's options: the known corporations, and the one a typed id asked for when it is not among
// them, named by the answer once it came (its id until then).
export function corporationOptions(shownId, result) {
  const options = LP_CORPORATIONS.map((c) => ({ value: c.id, label: c.name }));
  const id = Number(shownId);
  if (Number.isFinite(id) && id > 0 && !LP_CORPORATIONS.some((c) => c.id === id)) {
    const named = result && Number(result.corporation_id) === id && result.corporation_name;
    options.push({ value: id, label: named || `军团 ${id}` });
  }
  return options;
}

export function fees(profile) {
  return {
    tax: typeof profile?.sales_tax_rate === 'number' ? profile.sales_tax_rate : 0.05,
    fee: typeof profile?.broker_fee_rate === 'number' ? profile.broker_fee_rate : 0.01,
  };
}

export function saleFactor(mode, tax, fee) {
  return mode === 'listed' ? Math.max(0, 1 - tax - fee) : Math.max(0, 1 - tax);
}

// Stock per type id, summed over the inventory rows.
export function stockMap(items) {
  const map = new Map();
  for (const r of items ?? []) map.set(Number(r.type_id), (map.get(Number(r.type_id)) ?? 0) + Number(r.quantity || 0));
  return map;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const known = (v) => typeof v === 'number' && Number.isFinite(v);

// Every offer counts the whole stock for itself: two offers needing one item both use all of it. Within
// one offer the stock is drawn once: a type on two lines takes from what the earlier line left.
// A figure made from an unknown is unknown (null): a product without a price to sell at, or a required item
// to buy that has none. A side without an order is null in the answer; `market_answered` false says the
// product's price did not come at all (the market failed), which the page tells apart.
export function offerFigures(offer, { mode, factor, stock, balance }) {
  const rawPrice = mode === 'listed' ? offer.unit_price_listed : offer.unit_price_instant;
  const priceFailed = offer.market_answered === false;
  const offerPrice = sidePrice(rawPrice);
  const unitPrice = offerPrice ?? 0;
  const quantity = num(offer.quantity);
  const hasPrice = offerPrice !== null && quantity > 0;
  const revenue = hasPrice ? quantity * unitPrice * factor : null;
  let stockSaved = 0;
  let cost = 0;
  let missingCost = false;
  let missingCount = 0;
  const missingNames = [];
  const left = new Map();
  const required = (offer.required_items ?? []).map((r) => {
    const typeId = Number(r.type_id);
    const have = stock ? stock.get(typeId) ?? 0 : 0;
    const available = left.has(typeId) ? left.get(typeId) : have;
    const need = num(r.quantity);
    const covered = Math.max(0, Math.min(available, need));
    left.set(typeId, available - covered);
    const rest = need - covered;
    const price = unitPriceOf(r);
    // An item without a price saves nothing counted and costs nothing counted: it is named below instead.
    if (price !== null) {
      stockSaved += covered * price;
      cost += rest * price;
    }
    if (rest > 0 && price === null) {
      missingCost = true;
      missingCount += 1;
      missingNames.push(displayName(r) || String(r.type_id));
    }
    return { item: r, stock: have, available, used: covered, covered: covered >= need };
  });
  const requiredCost = missingCost ? null : cost;
  const lpCost = num(offer.lp_cost);
  const profit = revenue !== null && requiredCost !== null ? revenue - num(offer.isk_cost) - requiredCost : null;
  const iskPerLp = profit === null ? null : lpCost > 0 ? profit / lpCost : 0;
  const runs = balance > 0 && lpCost > 0 ? Math.floor(balance / lpCost) : 0;
  const depth = num(mode === 'listed' ? offer.sell_volume : offer.buy_volume);
  return {
    offer,
    unitPrice,
    priceFailed,
    revenue,
    stockSaved,
    requiredCost,
    missingCost,
    missingCount,
    missingNames,
    required,
    profit,
    iskPerLp,
    runs,
    totalProfit: profit === null ? null : runs * profit,
    totalLp: runs * lpCost,
    hasPrice,
    shortOfDepth: hasPrice && runs > 0 && depth > 0 && runs * quantity > depth,
  };
}

export function allFigures(result, opts) {
  return (result?.offers ?? []).map((o) => offerFigures(o, opts));
}

// `failed`: offers whose product price did not come (the market failed), not ones nobody trades.
export function counts(figures) {
  return {
    priced: figures.filter((f) => f.hasPrice).length,
    profitable: figures.filter((f) => f.profit !== null && f.profit > 0).length,
    failed: figures.filter((f) => f.priceFailed).length,
  };
}

// The highest ISK per LP among offers with a known profit and an LP cost; the earlier on a tie.
export function recommended(figures) {
  let best = null;
  for (const f of figures) {
    if (!f.hasPrice || !(num(f.offer.lp_cost) > 0) || f.missingCost || f.iskPerLp === null) continue;
    if (!best || f.iskPerLp > best.iskPerLp) best = f;
  }
  return best;
}

const SORT_VALUE = {
  lp: (f) => num(f.offer.lp_cost),
  revenue: (f) => f.revenue,
  profit: (f) => f.profit,
  totalProfit: (f) => f.totalProfit,
};

// Unknown figures sort after every known one, whichever the direction.
export function visibleOffers(figures, { onlyPriced = true, onlyProfit = true, filter = '', sortKey = 'iskPerLp', sortDir = 'desc' } = {}) {
  const text = String(filter ?? '').trim().toLowerCase();
  const value = SORT_VALUE[sortKey] ?? ((f) => f.iskPerLp);
  const sign = sortDir === 'asc' ? 1 : -1;
  return figures
    .filter((f) => !onlyPriced || f.hasPrice)
    .filter((f) => !onlyProfit || (f.profit !== null && f.profit > 0))
    .filter((f) => !text || displayName(f.offer).toLowerCase().includes(text) || String(f.offer.name ?? '').toLowerCase().includes(text))
    .sort((a, b) => {
      const va = value(a);
      const vb = value(b);
      if (va === null || vb === null) return (va === null) - (vb === null);
      return sign * (va - vb);
    });
}

export function nextSort(current, k) {
  if (current.key === k) return { key: k, dir: current.dir === 'desc' ? 'asc' : 'desc' };
  return { key: k, dir: 'desc' };
}
export function sortMark(current, k) {
  if (current.key !== k) return '↕';
  return current.dir === 'desc' ? '↓' : '↑';
}

// This view's compact money: below 10,000 two decimals, 万 and 亿 above.
export function compactMoney(x) {
  if (typeof x !== 'number' || !Number.isFinite(x)) return '—';
  const m = Math.abs(x);
  if (m >= 1e8) return `${formatNumber(x / 1e8, 2)} 亿`;
  if (m >= 1e4) return `${formatNumber(x / 1e4, 2)} 万`;
  return formatNumber(x, 2);
}
export function signedCompactMoney(x) {
  const text = compactMoney(x);
  return typeof x === 'number' && x > 0 && text !== '0.00' ? `+${text}` : text;
}

export function offerTags(f) {
  const tags = [];
  if (f.priceFailed) tags.push('无价格');
  else if (!f.hasPrice) tags.push('无市场价');
  else if (num(f.offer.isk_cost) === 0 && f.requiredCost === 0 && f.stockSaved === 0) tags.push('纯 LP');
  // The required items without a price make the cost unknown: the tag says how many.
  if (f.missingCost) tags.push(`需求物 ${f.missingCount ?? 1} 项无价格`);
  return tags;
}

// "No required items" and "a required item without a price" read differently.
export function requiredCostText(f) {
  if (!(f.offer.required_items ?? []).length) return '无需求物';
  if (f.requiredCost === null) return '无价格';
  if (f.requiredCost > 0) return compactMoney(f.requiredCost);
  if (f.stockSaved > 0) return '库存抵扣';
  return compactMoney(0);
}

// Why an offer's profit is unknown, naming the missing inputs; empty when it is known.
export function unknownWhy(f) {
  if (f.profit !== null) return '';
  const parts = [];
  if (f.priceFailed) parts.push('产物未取到价格');
  else if (!f.hasPrice) parts.push('产物没有市场价');
  if (f.missingNames?.length) parts.push(`需求物无价格：${f.missingNames.join('、')}`);
  return `${parts.join('；')}，无法计算利润`;
}

// The price part of one requirement line: a price that did not come, nobody selling, or price and cost.
export function requirementPriceText(item) {
  if (item.unit_price === null) return '无价格';
  if (unitPriceOf(item) === null) return '无卖单';
  return `${formatPrice(item.unit_price)} · ${compactMoney(item.total_price)}`;
}

// The line after a query: "✓" only when every price the store needed came.
export function queryResultLine(result) {
  const n = result?.offers?.length ?? 0;
  if (!result?.market_note) return { info: `已读取 ${n} 个兑换项`, warn: '' };
  return { info: '', warn: `已读取 ${n} 个兑换项，但市场价格未取全 · ${result.market_note}` };
}

// Under an empty table: with prices missing because the market failed, not a hint that nobody trades.
export function emptyTableText(result, tally) {
  if (result?.market_note && tally.failed > 0) {
    return `市场价格未取到，${tally.failed} 个兑换项无价格（原因见上方提示）；可关闭「只看有市场价」查看全部兑换项，或稍后重新「查询 LP」。`;
  }
  return '当前筛选下没有兑换项。可尝试关闭「只看正收益 / 只看有市场价」，或检查市场上是否有人挂单。';
}

// The stock note of one requirement line; a line after another of the same type says what the earlier
// line already took.
export function requirementStockText(r) {
  let text = `库存 ${formatCount(r.stock)}`;
  if (r.available < r.stock) text += `（前面的需求已用 ${formatCount(r.stock - r.available)}）`;
  if (r.covered) text += ' · 已完全覆盖';
  return text;
}

export function taxNote({ tax, fee, mode, stock, inventoryCount }) {
  let text = `销售税 ${formatNumber(tax * 100, 1)}%`;
  if (mode === 'listed') text += ` · 经纪人费 ${formatNumber(fee * 100, 1)}%`;
  text += ' · 需求物品按市场最低卖价计成本 · 立即模式只统计当前有收单的物品，没有收单时请切换「挂卖单」';
  if (stock) text += ` · 已按仓库库存抵扣（${formatCount(inventoryCount)} 种物品）`;
  return text;
}

export function recommendationText(result, f, balance) {
  const lines = [
    `军团：${result.corporation_name}`,
    `兑换：${displayName(f.offer)} × ${formatCount(f.offer.quantity)} / 次`,
    `LP：${formatCount(f.offer.lp_cost)} / 次`,
    `每 LP：${formatNumber(f.iskPerLp, 2)} ISK`,
  ];
  if (balance > 0) {
    lines.push(`我的 LP：${formatCount(balance)}，可换 ${f.runs} 次（消耗 ${formatCount(f.totalLp)} LP）`);
    lines.push(`预计总利润：${signedCompactMoney(f.totalProfit)} ISK`);
  }
  return lines.join('\n');
}
