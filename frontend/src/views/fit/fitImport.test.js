import { describe, expect, it } from 'vitest';
import {
  PASTE_HOLD_BYTES, PASTE_LIMIT_BYTES, PASTE_TOO_LARGE, engineErrorText, exceedsBytes, heldNote, importErrorText, pasteOutcome, pasteRefusal, previewOf, utf8Bytes,
} from './fitImport.js';

describe('exceedsBytes', () => {
  const cases = [
    ['an empty text', '', false],
    ['exactly the limit in ASCII', 'a'.repeat(PASTE_LIMIT_BYTES), false],
    ['one byte over in ASCII', 'a'.repeat(PASTE_LIMIT_BYTES + 1), true],
    // Chinese takes three bytes a character: a third of the limit in characters is the limit in bytes.
    ['Chinese at the limit', '装'.repeat(PASTE_LIMIT_BYTES / 4) + 'a'.repeat(PASTE_LIMIT_BYTES / 4), false],
    ['Chinese over the limit though fewer characters', '装'.repeat(PASTE_LIMIT_BYTES / 3 + 1), true],
    ['four-byte characters count four', '😀'.repeat(PASTE_LIMIT_BYTES / 4) + 'a', true],
  ];
  for (const [name, text, over] of cases) {
    it(`tells ${name}`, () => expect(exceedsBytes(text)).toBe(over));
  }
});

describe('pasteRefusal', () => {
  const big = 'x'.repeat(PASTE_LIMIT_BYTES + 1);
  it('refuses a paste above 1 MB with a Chinese text naming the limit', () => {
    expect(pasteRefusal('', 0, 0, big)).toBe(PASTE_TOO_LARGE);
    expect(PASTE_TOO_LARGE).toContain('1 MB');
  });
  it('lets an ordinary fit through', () => {
    expect(pasteRefusal('', 0, 0, '[Rifter, 我的裂谷]\n200mm AutoCannon I, EMP S')).toBeNull();
  });
  it('counts the text already in the box, less the selection the paste replaces', () => {
    const half = 'y'.repeat(PASTE_LIMIT_BYTES / 2 + 1);
    expect(pasteRefusal(half, half.length, half.length, half)).toBe(PASTE_TOO_LARGE);
    expect(pasteRefusal(half, 0, half.length, half)).toBeNull();
  });
});

describe('importErrorText', () => {
  const cases = [
    ['empty EFT', 'empty', '导入失败：装配文本是空的'],
    ['invalid EFT header', 'header', '导入失败：第一行应是「[舰船名, 配置名]」这样的抬头'],
    ['unknown type Foo Bar Module II', 'type', '导入失败：不认识的物品「Foo Bar Module II」'],
    ['unknown type id 99999999', 'type-id', '导入失败：找不到编号为 99999999 的物品'],
    ['invalid empty slot [empty sofa slot]', 'empty-slot', '导入失败：空槽位标记写法有误'],
    ['Tritanium does not fit in any slot', 'no-slot', '导入失败：「Tritanium」装不进任何槽位'],
    ['too many high slots', 'slot-count', '导入失败：高槽的行数过多'],
    ['unknown mutation [3]', 'mutation-ref', '导入失败：找不到编号为 [3] 的突变说明'],
    ['invalid mutation [1] Gyrostabilizer II', 'mutation', '导入失败：突变装备的写法有误'],
    ['unknown attribute Sparkle', 'attribute', '导入失败：突变说明里有不认识的属性'],
    ['[1] Gyrostabilizer II has no roll for attribute 50', 'roll', '导入失败：突变说明里的属性不在该突变剂的范围内'],
    ['Unstable Gyrostabilizer Mutaplasmid does not apply to Warrior I', 'mutaplasmid', '导入失败：突变剂与该装备不匹配'],
    ['SDE is not loaded; call load_sde() first', 'not-loaded', '导入失败：装配数据尚未加载完成，请稍后再试'],
    ['SDE is build 3 but the names are build 2', 'names-build', '导入失败：名称表与装配数据的版本不一致'],
    ['out of memory', 'memory', '导入失败：内存不足，文本可能过大'],
    ['the EFT text is too long', 'too-long', '导入失败：装配文本过长'],
    ['unsupported format', 'format', '导入失败：不支持的文本格式，请粘贴游戏里「复制装配」得到的 EFT 文本'],
    ['line 4: unknown type Sofa', 'type', '导入失败：第 4 行：不认识的物品「Sofa」'],
    ['line 7: something odd', 'line', '导入失败：第 7 行无法识别'],
    ['something nobody foresaw', 'other', '导入失败：无法解析这段装配文本'],
  ];
  for (const [engine, kind, text] of cases) {
    it(`tells "${engine}" in Chinese`, () => {
      const shown = importErrorText(new Error(engine));
      // The engine's own words only where the Chinese line cannot tell what went wrong.
      expect(shown).toEqual({ kind, text, detail: ['line', 'other'].includes(kind) ? engine : '' });
      // The lead is never followed by the engine's English.
      expect(shown.text.replace(/「[^」]*」|\[\d+\]|\d+/g, '')).not.toMatch(/[A-Za-z]{4,}/);
    });
  }

  it.each([
    ['unknown type id 99999999', '计算失败：找不到编号为 99999999 的物品'],
    ['something nobody foresaw', '计算失败：装配引擎无法计算这套配置'],
  ])('tells a failed calculation "%s" in Chinese, the engine text only as the detail of an unknown failure', (engine, text) => {
    const shown = engineErrorText(new Error(engine), '计算失败', '装配引擎无法计算这套配置');
    expect(shown).toMatchObject({ text, detail: shown.kind === 'other' ? engine : '' });
  });

  it('reads an error that arrives as text, with its "Error: " lead', () => {
    expect(importErrorText('Error: invalid EFT header').kind).toBe('header');
  });

  it('keeps a huge unknown name and the detail short', () => {
    const junk = 'q'.repeat(200_000);
    expect(importErrorText(new Error(`unknown type ${junk}`)).text.length).toBeLessThan(120);
    const shown = importErrorText(new Error(`something nobody foresaw ${junk}`));
    expect(shown.detail.length).toBeLessThan(400);
    expect(shown.detail.endsWith('…')).toBe(true);
  });
});

describe('pasteOutcome', () => {
  it('lets the box take an ordinary fit', () => {
    expect(pasteOutcome('', 0, 0, '[Rifter, 我的裂谷]\nDamage Control I\n')).toBeNull();
  });

  it('refuses a paste above 1 MB', () => {
    expect(pasteOutcome('', 0, 0, 'z'.repeat(PASTE_LIMIT_BYTES + 1))).toEqual({ refuse: PASTE_TOO_LARGE });
  });

  it('keeps a long text out of the box, which shows its first lines', () => {
    const text = Array.from({ length: 20_000 }, (_, i) => `line ${i}`).join('\n');
    const outcome = pasteOutcome('', 0, 0, text);
    expect(outcome.hold).toBe(text);
    const preview = outcome.preview.split('\n');
    expect(preview.slice(0, 2)).toEqual(['line 0', 'line 1']);
    expect(preview.length).toBeLessThan(50);
    expect(preview.at(-1)).toBe('…');
    expect(heldNote(text)).toBe(`已粘贴 ${Math.round(text.length / 1024)} KB 文本，框内只显示开头部分，解析时读取全文`);
  });

  it('holds the whole box once a paste makes it long', () => {
    const start = '[Rifter, x]\n';
    const outcome = pasteOutcome(start, start.length, start.length, 'y'.repeat(PASTE_HOLD_BYTES));
    expect(outcome.hold.startsWith(start)).toBe(true);
    expect(outcome.hold).toHaveLength(start.length + PASTE_HOLD_BYTES);
  });

  it('cuts one long line short in the preview', () => {
    const preview = previewOf('w'.repeat(100_000));
    expect(preview.length).toBeLessThan(200);
  });
});

describe('utf8Bytes', () => {
  it('counts one to four bytes a character', () => {
    expect(utf8Bytes('a')).toBe(1);
    expect(utf8Bytes('é')).toBe(2);
    expect(utf8Bytes('装')).toBe(3);
    expect(utf8Bytes('😀')).toBe(4);
    expect(utf8Bytes('a装😀')).toBe(new TextEncoder().encode('a装😀').length);
  });
});
