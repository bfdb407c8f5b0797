import { describe, expect, it } from 'vitest';
import { deleteCharacterQuestion } from './characterDeletion.js';

describe('the question before a character is deleted', () => {
  it.each([
    ['no planets', [], '确定删除人物档案「甲」吗？此操作不可撤销。'],
    ['one planet', [{ name: '甲 - 行星1' }], '确定删除人物档案「甲」吗？其名下的 1 颗行星 「甲 - 行星1」 及其投料配置会一并删除。此操作不可撤销。'],
    [
      'every planet by name',
      [{ name: 'A' }, { name: 'B' }, { name: 'C' }],
      '确定删除人物档案「甲」吗？其名下的 3 颗行星 「A」、「B」、「C」 及其投料配置会一并删除。此操作不可撤销。',
    ],
  ])('names %s', (_, planets, want) => {
    expect(deleteCharacterQuestion('人物档案', '甲', planets)).toBe(want);
  });
});
