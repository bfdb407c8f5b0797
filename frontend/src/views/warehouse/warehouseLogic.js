// The warehouse's own rules: filters, sorts, sums, and the texts it copies or exports. No Vue here.
import { displayName, formatCount, formatDateTime, formatIsk, formatPrice, formatVolumeAmount } from '../../lib/format.js';
import { MARKET_HUBS } from '../../lib/tables.js';
import { knownSum } from '../../lib/known.js';

export const MODE_TITLES = { sync: '以本次粘贴为准', replace: '覆盖同物品' };
export function modeTitle(mode) {
  return MODE_TITLES[mode] ?? '累加数量';
}

export const IMPORT_MODES = [
  { mode: 'sync', title: '以本次粘贴为准', tag: '推荐', desc: '清空本次出现的分类（物品 / 蓝图）后写入，库存与游戏完全一致。' },
  { mode: 'replace', title: '覆盖同物品', tag: '保留旧条目', desc: '粘贴中出现的物品替换数量；未出现的旧物品继续保留。' },
  { mode: 'add', title: '累加数量', tag: '高级', desc: '把本次数量叠加到现有库存。多次粘贴同一批会翻倍，请谨慎使用。' },
];
export function modeDescription(mode) {
  return (IMPORT_MODES.find((m) => m.mode === mode) ?? IMPORT_MODES[2]).desc;
}

// Volumes: the program's volume number ("—" when not finite or not above 0).
export const formatVolume = formatVolumeAmount;

// Unix seconds as a local date and time on a 24-hour clock; "—" when absent or 0.
export const formatTime = formatDateTime;

export function percentOrDash(v) {
  return v === null || v === undefined ? '—' : `${v}%`;
}

export function isInfiniteRuns(row) {
  return !!row.is_original || Number(row.remaining_runs) < 0;
}
export function runsText(row) {
  return isInfiniteRuns(row) ? '∞' : String(row.remaining_runs);
}

function matchesKeyword(row, keyword) {
  const k = String(keyword ?? '').trim().toLowerCase();
  if (!k) return true;
  return (
    String(row.name ?? '').toLowerCase().includes(k) ||
    String(row.name_cn ?? '').toLowerCase().includes(k) ||
    String(row.type_id).includes(k)
  );
}

export function itemSortValue(row, key) {
  if (key === 'quantity') return row.quantity;
  if (key === 'unit_price') return row.unit_price;
  if (key === 'total_price') return row.total_price;
  return row.total_volume;
}

export function blueprintSortValue(row, key) {
  switch (key) {
    case 'quantity': return row.quantity;
    case 'unit_price': return row.unit_price;
    case 'total_price': return row.total_price;
    case 'me': return row.me ?? 0;
    case 'te': return row.te ?? 0;
    // Originals run for ever: they sort as the most runs.
    case 'remaining_runs': return isInfiniteRuns(row) ? Number.MAX_SAFE_INTEGER : row.remaining_runs;
    default: return 0;
  }
}

// A value that is not known (a price that did not come) sorts after every known one, in either direction.
function sortRows(rows, valueOf, dir) {
  const sign = dir === 'asc' ? 1 : -1;
  const known = (v) => typeof v === 'number' && Number.isFinite(v);
  return [...rows].sort((a, b) => {
    const x = valueOf(a);
    const y = valueOf(b);
    if (!known(x) || !known(y)) return (known(x) ? 0 : 1) - (known(y) ? 0 : 1);
    return sign * (x - y);
  });
}

export function visibleItems(rows, { keyword = '', compressedOnly = false, sortKey = 'total_price', sortDir = 'desc' } = {}) {
  const kept = (rows ?? []).filter((r) => (!compressedOnly || r.is_compressed) && matchesKeyword(r, keyword));
  return sortRows(kept, (r) => itemSortValue(r, sortKey), sortDir);
}

export function visibleBlueprints(rows, { keyword = '', originalOnly = false, sortKey = 'total_price', sortDir = 'desc' } = {}) {
  const kept = (rows ?? []).filter((r) => (!originalOnly || r.is_original) && matchesKeyword(r, keyword));
  return sortRows(kept, (r) => blueprintSortValue(r, sortKey), sortDir);
}

// A click on a sortable header: the same key flips, another key starts descending.
export function nextSort(current, key) {
  if (current.key === key) return { key, dir: current.dir === 'desc' ? 'asc' : 'desc' };
  return { key, dir: 'desc' };
}
export function sortMark(current, key) {
  if (current.key !== key) return '⇅';
  return current.dir === 'desc' ? '▼' : '▲';
}

export function sumOf(rows, field) {
  return (rows ?? []).reduce((s, r) => s + (Number.isFinite(r[field]) ? r[field] : 0), 0);
}

// Rows the market gave no price: every sum leaves them out and says how many it left out.
export function unpricedCount(rows) {
  return (rows ?? []).filter((r) => r.missing_price).length;
}

// A sum of values as the page shows it: unknown ("无价格") when there are rows and none has a price, never
// 0.00 for what was not priced.
export function valueSumText(rows, field = 'total_price') {
  const list = rows ?? [];
  const sum = knownSum(list.map((r) => (r.missing_price ? null : r[field])));
  return sum.value === null ? '无价格' : formatIsk(sum.value);
}

// The valuation card of a tab from its answer: the total as the command gave it (null: nothing priced).
export function totalValueText(answer) {
  if (!answer) return formatIsk(0);
  const v = answer.total_value;
  return typeof v === 'number' && Number.isFinite(v) ? formatIsk(v) : '无价格';
}

// The sum line of a copied or exported list: what it leaves out is said, as on the page.
function sumLine(rows) {
  const text = valueSumText(rows);
  const left = unpricedCount(rows);
  if (text === '无价格') return `无价格（${left} 项无价格，未计入）`;
  return left ? `${text} ISK（${left} 项无价格，未计入）` : `${text} ISK`;
}

export function itemTag(row) {
  if (row.is_compressed) return '压缩';
  return row.has_recipe ? '可自建' : '原料';
}

export function blueprintsText(rows, serverLabel) {
  const lines = [['蓝图', '数量', 'ME', 'TE', '剩余流程', '估值(ISK)'].join('\t')];
  for (const r of rows) {
    lines.push([displayName(r), String(Math.trunc(r.quantity)), percentOrDash(r.me), percentOrDash(r.te), runsText(r), r.missing_price ? '无价格' : formatIsk(r.total_price)].join('\t'));
  }
  return `${lines.join('\n')}\n\n合计估值: ${sumLine(rows)}\n服务器: ${serverLabel || '—'}\n`;
}

export function itemsText(rows, serverLabel) {
  const lines = [['物品', '数量', '单价', '估值(ISK)'].join('\t')];
  for (const r of rows) {
    lines.push([displayName(r), String(Math.trunc(r.quantity)), r.missing_price ? '无价格' : formatPrice(r.unit_price), r.missing_price ? '无价格' : formatIsk(r.total_price)].join('\t'));
  }
  return (
    `${lines.join('\n')}\n\n合计估值: ${sumLine(rows)}\t总体积: ${formatVolume(sumOf(rows, 'total_volume'))} m³\n` +
    `服务器: ${serverLabel || '—'}\n`
  );
}

// "清仓清单_tranquility_2026-12-14.txt"; the date is today's in UTC.
export function exportFileName(tab, serverTag, now = new Date()) {
  const base = tab === 'blueprints' ? '蓝图清单' : '清仓清单';
  return `${base}_${serverTag || 'unknown'}_${now.toISOString().slice(0, 10)}.txt`;
}

export function importSummary(r) {
  const parts = [
    `导入完成（${modeTitle(r.mode)}）`,
    `物品 ${r.items_imported} 项`,
    `蓝图 ${r.blueprints_imported} 项`,
    `总数量 ${formatCount(r.total_quantity)}`,
  ];
  const unmatched = r.unmatched ?? [];
  if (unmatched.length) {
    parts.push(`未匹配 ${unmatched.length} 行（${unmatched.slice(0, 4).join('、')}${unmatched.length > 4 ? '…' : ''}）`);
  }
  return parts.join(' · ');
}

// The market the values come from: the Chinese service prices at one system per server.
export function marketName(profile, regionId) {
  if (profile?.data_source === 'ceve_market') return profile.id === 'dawn' ? '索巴色基' : '吉他';
  return MARKET_HUBS.find((h) => h.regionId === Number(regionId))?.name ?? '—';
}

// The tab to show after an import: the one of what was imported; the shown one when it brought both.
export function importedTab(result, current) {
  const items = Number(result?.items_imported) || 0;
  const blueprints = Number(result?.blueprints_imported) || 0;
  if (blueprints > 0 && items === 0) return 'blueprints';
  if (items > 0 && blueprints === 0) return 'items';
  return current;
}

// The preview's first tab: items, else blueprints, else the unmatched names.
// Blueprint copies the import leaves out because an original of their type is there (原图优先), pasted or
// stored.
export function droppedCopies(preview) {
  return (preview?.blueprint_merges ?? []).reduce((n, m) => n + (Number(m?.dropped_copies) > 0 ? Number(m.dropped_copies) : 0), 0);
}

// The mark a preview tab carries on its button, so a merge or a drop is seen without opening every tab:
// copies left out, or merged rows, on 蓝图; unread names on 未匹配.
export function previewTabMarks(preview) {
  const dropped = droppedCopies(preview);
  const merges = preview?.blueprint_merges?.length ?? 0;
  return {
    items: '',
    blueprints: dropped > 0 ? `⚠ ${dropped} 张拷贝未计入` : merges > 0 ? `${merges} 项合并` : '',
    unmatched: preview?.unmatched?.length ? '⚠ 不会导入' : '',
  };
}

// The line under a preview with every name matched: all well, unless copies are left out.
export function matchedSummary(preview) {
  const dropped = droppedCopies(preview);
  if (dropped > 0) return { ok: false, text: `全部行都已匹配，但原图优先：${dropped} 张蓝图拷贝不会计入，见「蓝图」页` };
  return { ok: true, text: '全部行都已匹配，可以放心导入' };
}

// Where a preview opens: on the tab that holds copies left out when there are any, else on what it read.
export function firstPreviewTab(preview) {
  if (droppedCopies(preview) > 0) return 'blueprints';
  if (preview?.items?.length) return 'items';
  if (preview?.blueprints?.length) return 'blueprints';
  return 'unmatched';
}

// What the preview says under its lists, when no name was left unmatched (that list speaks for itself):
// "everything matched" only when something is to be imported and no pasted line was left out.
export function previewVerdict(preview) {
  if (preview?.unmatched?.length) return null;
  const rows = (preview?.items?.length ?? 0) + (preview?.blueprints?.length ?? 0);
  const unread = preview?.unread?.length ?? 0;
  if (rows === 0) return { ok: false, text: '没有可导入的条目：粘贴的内容一行也没有读入' };
  if (unread) return { ok: false, text: `${unread} 行未读入（见上方原因），其余 ${rows} 项可以导入` };
  return matchedSummary(preview);
}

// The unit volume of a preview row: one figure when its lines agree, else each line's own ("27,289.00 /
// 2,500.00": an assembled ship beside packaged ones), never their average, which no unit has.
export function unitVolumeText(row) {
  const units = Array.isArray(row?.unit_volumes) ? row.unit_volumes : [];
  if (units.length > 1) return units.map((v) => formatVolume(v)).join(' / ');
  return formatVolume(units.length === 1 ? units[0] : row?.unit_volume);
}

// The back end's refusal of an import whose preview was made on stock that changed since.
export const STOCK_MOVED_PREFIX = '库存已在其他页面或窗口改动';
