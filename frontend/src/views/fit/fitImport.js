// The EFT import dialog's guards and texts: a paste far larger than any fit is refused before it reaches the
// text box (laying out megabytes of text blocks the page for seconds), and the engine's English failure texts
// are told in Chinese, the engine's own words kept as a detail line.

export const PASTE_LIMIT_BYTES = 1024 * 1024;
export const PASTE_TOO_LARGE = '粘贴内容超过 1 MB，已拒绝（装配文本通常只有几 KB）';
// Long enough for any type name; a whole pasted line echoed back would be unreadable anyway.
const SHOWN_NAME_CHARS = 80;
const SHOWN_DETAIL_CHARS = 300;

// Above this a pasted text is kept by the page and only its start is shown in the box: a text box lays out
// all of its text on every change, which takes seconds for hundreds of kilobytes. Real fits are a few KB.
export const PASTE_HOLD_BYTES = 32 * 1024;
const PREVIEW_LINES = 40;
const PREVIEW_LINE_CHARS = 160;

// Bytes of `s` as UTF-8, counting stopped once past `stop`.
function countBytes(s, stop = Infinity) {
  let bytes = 0;
  for (let i = 0; i < s.length && bytes <= stop; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

export function utf8Bytes(text) {
  return countBytes(String(text ?? ''));
}

// Whether `text` takes more than `limit` bytes as UTF-8, without counting when its length alone decides
// (a character takes one to three bytes; a pair of surrogates, four).
export function exceedsBytes(text, limit = PASTE_LIMIT_BYTES) {
  const s = String(text ?? '');
  if (s.length > limit) return true;
  if (s.length * 3 <= limit) return false;
  return countBytes(s, limit) > limit;
}

// The box's text once `pasted` replaces the selection [start, end) of `current`.
function pastedInto(current, start, end, pasted) {
  const before = String(current ?? '');
  const from = Math.max(0, Math.min(before.length, Number.isInteger(start) ? start : before.length));
  const to = Math.max(from, Math.min(before.length, Number.isInteger(end) ? end : from));
  return before.slice(0, from) + String(pasted ?? '') + before.slice(to);
}

// The refusal text when `pasted`, put over the selection [start, end) of `current`, would pass the limit; else null.
export function pasteRefusal(current, start, end, pasted, limit = PASTE_LIMIT_BYTES) {
  // The paste alone first: a huge one is refused without building the combined text.
  if (exceedsBytes(pasted, limit)) return PASTE_TOO_LARGE;
  return exceedsBytes(pastedInto(current, start, end, pasted), limit) ? PASTE_TOO_LARGE : null;
}

// What a paste (or a drop) of `pasted` over the selection [start, end) of the box's `current` text does:
// { refuse } with the text to show when the result would pass the limit; { hold, preview } when the result is
// too long for the box (the page keeps `hold` and the box shows `preview`); null when the box takes it as usual.
export function pasteOutcome(current, start, end, pasted) {
  const refused = pasteRefusal(current, start, end, pasted);
  if (refused) return { refuse: refused };
  const text = pastedInto(current, start, end, pasted);
  return exceedsBytes(text, PASTE_HOLD_BYTES) ? { hold: text, preview: previewOf(text) } : null;
}

// The start of a long text, as the box shows it: the first lines, each cut short.
export function previewOf(text) {
  const lines = String(text ?? '').split('\n', PREVIEW_LINES + 1);
  const shown = lines.slice(0, PREVIEW_LINES).map((line) => clip(line, PREVIEW_LINE_CHARS));
  if (lines.length > PREVIEW_LINES) shown.push('…');
  return shown.join('\n');
}

// The note beside a held text.
export function heldNote(text) {
  const kb = Math.max(1, Math.round(utf8Bytes(text) / 1024));
  return `已粘贴 ${kb} KB 文本，框内只显示开头部分，解析时读取全文`;
}

function clip(text, max) {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

const RACK_NAMES = { high: '高槽', medium: '中槽', low: '低槽', rig: '改装件', subsystem: '子系统', service: '服务槽' };

// Engine failure texts by kind; the first that matches tells the Chinese reason.
const KINDS = [
  { kind: 'empty', test: /^empty EFT$/i, say: () => '装配文本是空的' },
  { kind: 'header', test: /^invalid EFT header/i, say: () => '第一行应是「[舰船名, 配置名]」这样的抬头' },
  { kind: 'type-id', test: /^unknown type id (.*)$/i, say: (m) => `找不到编号为 ${clip(m[1], 20)} 的物品` },
  { kind: 'type', test: /^unknown type (.*)$/is, say: (m) => `不认识的物品「${clip(m[1].trim(), SHOWN_NAME_CHARS)}」` },
  { kind: 'empty-slot', test: /^invalid empty slot/i, say: () => '空槽位标记写法有误' },
  { kind: 'no-slot', test: /^(.*) does not fit in any slot$/is, say: (m) => `「${clip(m[1].trim(), SHOWN_NAME_CHARS)}」装不进任何槽位` },
  { kind: 'slot-count', test: /^too many (\w+) slots$/i, say: (m) => `${RACK_NAMES[m[1]] ?? m[1]}的行数过多` },
  { kind: 'mutation-ref', test: /^unknown mutation \[(\d+)\]$/i, say: (m) => `找不到编号为 [${m[1]}] 的突变说明` },
  { kind: 'mutation', test: /^invalid mutation/i, say: () => '突变装备的写法有误' },
  { kind: 'attribute', test: /^unknown attribute/i, say: () => '突变说明里有不认识的属性' },
  { kind: 'roll', test: / has no roll for attribute /i, say: () => '突变说明里的属性不在该突变剂的范围内' },
  { kind: 'mutaplasmid', test: / does not apply to /i, say: () => '突变剂与该装备不匹配' },
  { kind: 'not-loaded', test: /^SDE is not loaded/i, say: () => '装配数据尚未加载完成，请稍后再试' },
  { kind: 'names-build', test: /^SDE is build .* but the names are build/i, say: () => '名称表与装配数据的版本不一致' },
  { kind: 'memory', test: /^out of memory$/i, say: () => '内存不足，文本可能过大' },
  { kind: 'too-long', test: /too (long|large|big)|exceeds|longer than|more than \d+ (bytes|lines|characters)/i, say: () => '装配文本过长' },
  { kind: 'format', test: /unsupported|not supported|unknown format|not (an? )?EFT/i, say: () => '不支持的文本格式，请粘贴游戏里「复制装配」得到的 EFT 文本' },
  { kind: 'encoding', test: /UTF-8/i, say: () => '文本编码有误（应为 UTF-8）' },
  { kind: 'bad', test: /invalid|malformed|bad |cannot parse|parse error/i, say: () => '装配文本格式有误' },
];

// { kind, text, detail } for a failed import: `text` the Chinese line, `detail` the engine's own text (shortened)
// when the Chinese line cannot say what went wrong, else empty: a reason told in Chinese is not told again in
// English beneath it.
// A "line N: " lead, as the engine's line-based readers give it, is kept as the line number.
export function importErrorText(error) {
  return engineErrorText(error);
}

// The same for any engine failure: `lead` opens the Chinese line, `other` ends it when no kind matches.
export function engineErrorText(error, lead = '导入失败', other = '无法解析这段装配文本') {
  const raw = String(error?.message ?? error ?? '').replace(/^Error:\s*/, '').trim();
  const detail = clip(raw, SHOWN_DETAIL_CHARS);
  const at = /^line (\d+):\s*([\s\S]*)$/i.exec(raw);
  const body = at ? at[2] : raw;
  const where = at ? `第 ${at[1]} 行：` : '';
  for (const k of KINDS) {
    const m = k.test.exec(body);
    if (m) return { kind: k.kind, text: `${lead}：${where}${k.say(m)}`, detail: '' };
  }
  if (at) return { kind: 'line', text: `${lead}：第 ${at[1]} 行无法识别`, detail };
  return { kind: 'other', text: `${lead}：${other}`, detail };
}
