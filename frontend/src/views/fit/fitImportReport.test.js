import { describe, expect, it } from 'vitest';
import { REPORT_SHOWN_ROWS, importReport, leadingLines, reasonText, shownReport } from './fitImportReport.js';

describe('the import report', () => {
  it.each([
    [{ reason: 'unknown_type' }, '不认识的物品名称'],
    [{ reason: 'unknown_charge' }, '不认识的弹药名称，装备已装上但未装填'],
    [{ reason: 'no_slot' }, '不是能装到舰船上的物品'],
    [{ reason: 'no_free_slot', slot: 'low', allowed: 4 }, '没有空余的低槽（该舰船共 4 个）'],
    [{ reason: 'no_free_slot', slot: 'subsystem', allowed: 4 }, '没有空余的子系统（该舰船共 4 个）'],
    [{ reason: 'no_hardpoint', slot: 'turret', allowed: 3 }, '没有空余的炮台挂点（该舰船共 3 个）'],
    [{ reason: 'ship_restricted' }, '该舰船不能装配此装备'],
    [{ reason: 'max_group', allowed: 1 }, '同类装备每艘舰船最多装 1 个'],
    [{ reason: 'max_type', allowed: 2 }, '同型装备每艘舰船最多装 2 个'],
    [{ reason: 'slot_taken', slot: 'booster' }, '该增效体位置已被占用'],
    [{ reason: 'charge_size' }, '弹药尺寸与装备不匹配，装备已装上但未装填'],
    [{ reason: 'cargo' }, '货舱物品不会导入配置'],
    [{ reason: 'something new' }, '无法装配'],
  ])('%o reads %s', (entry, text) => expect(reasonText(entry)).toBe(text));

  it('puts the engine lines and the page lines in line order, one row per line and reason', () => {
    const text = '[Rifter, x]\nDamage Control II\nDamage Control II\n\nHobgoblin II x5\nEMP S x100';
    const rows = importReport({
      skipped: [{ line: 3, text: 'Damage Control II', reason: 'max_group', allowed: 1 }],
      itemLines: [2, 6, 6],
      // A stack split in two by the completion is told once.
      left: [{ position: 1, reason: 'cargo' }, { position: 2, reason: 'cargo' }],
      text,
      lineOffset: 1,
    });
    expect(rows).toEqual([
      { line: 4, text: 'Damage Control II', why: '同类装备每艘舰船最多装 1 个' },
      { line: 7, text: 'EMP S x100', why: '货舱物品不会导入配置' },
    ]);
  });

  it.each([
    ['[Rifter, x]', 0],
    ['\n\n  [Rifter, x]\n', 2],
    ['\r\n\t\r\n[Rifter, x]', 2],
  ])('counts the blank lines cut before %j', (text, n) => expect(leadingLines(text)).toBe(n));

  it('lists the first rows of a long report and counts the rest', () => {
    const rows = Array.from({ length: REPORT_SHOWN_ROWS + 7 }, (_, i) => ({ line: i + 2, text: 'x', why: 'y' }));
    const shown = shownReport(rows);
    expect(shown.rows).toHaveLength(REPORT_SHOWN_ROWS);
    expect(shown.more).toBe('…另有 7 行未列出');
    expect(shownReport(rows.slice(0, 3))).toEqual({ rows: rows.slice(0, 3), more: '' });
  });
});
