import { describe, expect, it } from 'vitest';
import postcss from 'postcss';
import { fontSizesFollowScale, scaledFontSize } from './fontScaleCss.js';

describe('font sizes follow the chosen scale', () => {
  it.each([
    ['12px', 'calc(12px * var(--font-scale, 1))'],
    [' 13.5px ', 'calc(13.5px * var(--font-scale, 1))'],
    ['.5px', 'calc(.5px * var(--font-scale, 1))'],
    ['1.3em', '1.3em'],
    ['0.8rem', '0.8rem'],
    ['90%', '90%'],
    ['inherit', 'inherit'],
    ['calc(14px * var(--font-scale))', 'calc(14px * var(--font-scale))'],
    ['12px !important', '12px !important'],
  ])('%s', (value, expected) => {
    expect(scaledFontSize(value)).toBe(expected);
  });

  it('rewrites font sizes only, in every rule of a sheet', async () => {
    const css = '.a { font-size: 12px; width: 12px; line-height: 16px } .b td { font-size: 11px !important; } .c { font-size: 1em }';
    const out = (await postcss([fontSizesFollowScale()]).process(css, { from: undefined })).css;
    expect(out).toBe(
      '.a { font-size: calc(12px * var(--font-scale, 1)); width: 12px; line-height: 16px } ' +
        '.b td { font-size: calc(11px * var(--font-scale, 1)) !important; } .c { font-size: 1em }',
    );
  });
});
