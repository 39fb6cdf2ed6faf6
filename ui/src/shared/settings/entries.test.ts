import { describe, expect, it } from 'vitest';
import { parseNumberEntry, sameList, textToTypes, typesToText } from './entries';

describe('parseNumberEntry', () => {
  it.each<[string, number | string]>([
    ['5', 5],
    [' 15 ', 15],
    ['-3', -3],
    ['+7', 7],
    ['20.5', 20.5],
    ['.5', 0.5],
    ['0', 0],
    // Everything that is not a plain decimal goes to the core as typed, for its fallback.
    ['', ''],
    ['   ', '   '],
    ['abc', 'abc'],
    ['12abc', '12abc'],
    ['1e3', '1e3'],
    ['0x10', '0x10'],
    ['Infinity', 'Infinity'],
    ['1 000', '1 000'],
  ])('%j is sent as %j', (text, sent) => {
    expect(parseNumberEntry(text)).toBe(sent);
  });
});

describe('project types text', () => {
  it('trims lines and drops empty ones, whatever the line breaks', () => {
    expect(textToTypes('  New Home \n\nRenovation\r\n   \r\nExtension\rDuplex\n')).toEqual([
      'New Home',
      'Renovation',
      'Extension',
      'Duplex',
    ]);
    expect(textToTypes('')).toEqual([]);
    expect(textToTypes('\n  \n')).toEqual([]);
  });

  it('round-trips a list, keeping inner spaces and order', () => {
    const types = ['Unit Development', 'Civil', 'Other'];
    expect(typesToText(types)).toBe('Unit Development\nCivil\nOther');
    expect(textToTypes(typesToText(types))).toEqual(types);
  });

  it('compares lists by items and order', () => {
    expect(sameList(['a', 'b'], ['a', 'b'])).toBe(true);
    expect(sameList(['a', 'b'], ['b', 'a'])).toBe(false);
    expect(sameList(['a'], ['a', 'a'])).toBe(false);
  });
});
