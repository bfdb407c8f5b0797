import { describe, expect, it } from 'vitest';
import { SECURITY_BAND_LABELS, formatSecurity, roundedSecurity, securityBand, securityClass } from './security.js';

// The figure the game shows and the band that follows it; the back end's security_test.cpp holds the same rows.
describe('security as the game shows it', () => {
  it.each([
    ['Jita', 0.945913116665, '0.9', 'high'],
    ['0.48', 0.48, '0.5', 'high'],
    ['Moh', 0.472835003937131, '0.5', 'high'],
    ['0.45 rounds up', 0.45, '0.5', 'high'],
    ['0.44', 0.44, '0.4', 'low'],
    ['0.05', 0.05, '0.1', 'low'],
    ['Egbinger, above 0 and below 0.05', 0.034555197236855, '0.1', 'low'],
    ['a hair above 0', 0.0001, '0.1', 'low'],
    ['0', 0, '0.0', 'null'],
    ['PR-8CA, slightly negative', -0.026540326558659, '-0.0', 'null'],
    ['-0.58', -0.58, '-0.6', 'null'],
    ['-1', -1, '-1.0', 'null'],
  ])('%s', (_, sec, text, band) => {
    expect(formatSecurity(sec)).toBe(text);
    expect(securityBand(sec, 30000142)).toBe(band);
    expect(securityClass(sec, 30000142)).toBe(`sec-${band}`);
  });
  it('counts wormhole space as null security whatever its figure', () => {
    expect(securityBand(0.9, 31000005)).toBe('null');
    expect(securityBand(null, 31000005)).toBe('null');
  });
  it('says nothing of a security it does not know', () => {
    for (const v of [null, undefined, NaN, '0.5']) {
      expect(roundedSecurity(v)).toBe(null);
      expect(formatSecurity(v)).toBe('—');
      expect(securityBand(v, 30000142)).toBe('');
      expect(securityClass(v, 30000142)).toBe('');
    }
    expect(SECURITY_BAND_LABELS['']).toBe('未知');
  });
});
