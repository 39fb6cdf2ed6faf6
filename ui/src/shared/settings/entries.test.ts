import { describe, expect, it } from 'vitest';
import { parseNumberEntry, sameList, storedNote, textToTypes, typesToText, type EntryKind } from './entries';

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

describe('storedNote', () => {
  it.each<[string, string, EntryKind, string | null]>([
    ['15', '15', 'number', null],
    [' 15.0 ', '15', 'number', null],
    ['5', '15', 'number', 'Stored as 15'],
    ['abc', '60', 'number', 'Stored as 60'],
    ['-3', '2048', 'number', 'Stored as 2048'],
    ['', '60', 'number', 'Stored as 60'],
    ['12.7', '12', 'number', 'Stored as 12'],
    ['https://id.example.com', 'https://id.example.com', 'text', null],
    ['  https://id.example.com ', 'https://id.example.com', 'text', null],
    ['https://id.example.com/', 'https://id.example.com', 'text', 'Stored as https://id.example.com'],
    ['New Home\n\n Renovation \n', 'New Home\nRenovation', 'lines', null],
    ['Renovation\nNew Home', 'New Home\nRenovation', 'lines', 'Stored as New Home\nRenovation'],
  ])('typed %j, stored %j (%s): %j', (typed, stored, kind, note) => {
    expect(storedNote(typed, stored, kind)).toBe(note);
  });
});
