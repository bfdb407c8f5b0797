import { describe, expect, it } from 'vitest';
import { knownDifference, knownPerUnit, knownRatio, knownSum } from './known.js';

describe('figures made from parts that may be unknown', () => {
  it.each([
    ['nothing at all', [], { value: 0, left: 0, known: 0 }],
    ['every part known', [1, 2.5], { value: 3.5, left: 0, known: 2 }],
    ['one part unknown', [1, null, 2], { value: 3, left: 1, known: 2 }],
    ['every part unknown', [null, undefined, NaN], { value: null, left: 3, known: 0 }],
    ['a 0 is a figure', [0, null], { value: 0, left: 1, known: 1 }],
    ['sums of sums carry what they left out', [{ value: 5, left: 2 }, { value: null, left: 1 }, 1], { value: 6, left: 3, known: 2 }],
  ])('a sum of %s', (_, parts, expected) => {
    expect(knownSum(parts)).toEqual(expected);
  });

  it.each([
    ['both sides whole', 10, 4, 6],
    ['a side unknown', null, 4, null],
    ['the other side unknown', 10, null, null],
    ['a side that left a part out', knownSum([10, null]), 4, null],
    ['two whole sums', knownSum([6, 4]), knownSum([1, 3]), 6],
    ['one side of a price missing (a sell-only type)', knownSum([100, null]), knownSum([120, 80]), null],
  ])('a difference with %s', (_, a, b, expected) => {
    expect(knownDifference(a, b)).toBe(expected);
  });

  it.each([
    [10, 4, 2.5],
    [10, 0, null],
    [null, 4, null],
    [knownSum([10, null]), 4, null],
  ])('%j ÷ %j', (a, b, expected) => {
    expect(knownRatio(a, b)).toBe(expected);
  });

  it.each([
    [100, 4, 25],
    [100, 0, null],
    [100, null, null],
    [knownSum([100, null]), 4, null],
  ])('%j per %j units', (total, units, expected) => {
    expect(knownPerUnit(total, units)).toBe(expected);
  });
});
