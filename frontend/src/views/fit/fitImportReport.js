// What an EFT import did not fit as written, line by line in Chinese: the engine's skipped lines (what the game
// would refuse) and the items the page's document has no place for (the cargo), each with its line and why.
import { RACK_LABELS } from './fitDoc.js';

const SLOT_NAMES = { ...RACK_LABELS, service: '服务槽', turret: '炮台挂点', launcher: '发射器挂点' };
const slotName = (slot) => SLOT_NAMES[slot] ?? slot ?? '槽位';
const count = (n) => (Number.isFinite(n) ? n : 0);

const REASONS = {
  unknown_type: () => '不认识的物品名称',
  unknown_charge: () => '不认识的弹药名称，装备已装上但未装填',
  no_slot: () => '不是能装到舰船上的物品',
  no_free_slot: (e) => `没有空余的${slotName(e.slot)}（该舰船共 ${count(e.allowed)} 个）`,
  no_hardpoint: (e) => `没有空余的${slotName(e.slot)}（该舰船共 ${count(e.allowed)} 个）`,
  ship_restricted: () => '该舰船不能装配此装备',
  capital_item: () => '旗舰级装备不能装在此舰船',
  structure_item: () => '建筑装备不能装在舰船上',
  ship_item: () => '建筑不能装配舰船装备',
  rig_size: () => '改装件尺寸与舰船不符',
  max_group: (e) => `同类装备每艘舰船最多装 ${count(e.allowed)} 个`,
  max_type: (e) => `同型装备每艘舰船最多装 ${count(e.allowed)} 个`,
  subsystem_taken: () => '同一位置已经装了子系统',
  slot_taken: (e) => (e.slot === 'booster' ? '该增效体位置已被占用' : '该脑插位置已被占用'),
  charge_group: () => '弹药类型与装备不匹配，装备已装上但未装填',
  charge_size: () => '弹药尺寸与装备不匹配，装备已装上但未装填',
  cargo: () => '货舱物品不会导入配置',
  fighter_bay: () => '舰载机发射管已满，未放入',
  no_place: () => '配置里没有它的位置',
};

export function reasonText(entry) {
  const say = Object.hasOwn(REASONS, entry?.reason) ? REASONS[entry.reason] : null;
  return say ? say(entry) : '无法装配';
}

// The lines of the text, by number from 1, trimmed.
function lineText(lines, number) {
  return String(lines[number - 1] ?? '').trim();
}

// Rows { line, text, why } in line order. `skipped` and `itemLines` come from the engine's import, `left` from
// the document it became (importedDoc); `text` is the text the engine read, and `lineOffset` the lines cut
// before it, so the numbers are those of the box.
export function importReport({ skipped = [], itemLines = [], left = [], text = '', lineOffset = 0 }) {
  const lines = String(text).split('\n');
  const rows = [];
  for (const entry of skipped) {
    rows.push({ line: entry.line + lineOffset, text: entry.text ?? lineText(lines, entry.line), why: reasonText(entry) });
  }
  for (const entry of left) {
    const line = itemLines[entry.position];
    if (!Number.isSafeInteger(line)) continue;
    rows.push({ line: line + lineOffset, text: lineText(lines, line), why: reasonText(entry) });
  }
  // One row per line and reason: a stack split over several items is told once.
  const seen = new Set();
  return rows
    .filter((row) => {
      const key = `${row.line}\u0000${row.why}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .sort((a, b) => a.line - b.line);
}

// How many lines `text` loses at its start when trimmed.
export function leadingLines(text) {
  const s = String(text ?? '');
  return s.slice(0, s.length - s.trimStart().length).split('\n').length - 1;
}

export function reportTitle(rows) {
  return `装配已导入，${rows.length} 行未能按原文装上：`;
}

// A pasted text of thousands of unknown lines lists its first rows; a list of thousands is read by nobody.
export const REPORT_SHOWN_ROWS = 100;

export function shownReport(rows) {
  const shown = rows.slice(0, REPORT_SHOWN_ROWS);
  return { rows: shown, more: rows.length > shown.length ? `…另有 ${rows.length - shown.length} 行未列出` : '' };
}
