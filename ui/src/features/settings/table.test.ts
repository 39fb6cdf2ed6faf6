import { describe, expect, it } from 'vitest';
import { FIELDS, SECTIONS } from './table';

describe('the settings field table', () => {
  it('puts every row in a section the screen shows, once, and leaves no section empty', () => {
    const shown = new Set(SECTIONS.map((entry) => entry.section));
    const rows = FIELDS.map((def) => `${def.section}.${def.kind === 'info' ? def.label : def.field}`);
    expect(FIELDS.filter((def) => !shown.has(def.section))).toEqual([]);
    expect(rows.filter((row, index) => rows.indexOf(row) !== index)).toEqual([]);
    expect([...shown].filter((section) => !FIELDS.some((def) => def.section === section))).toEqual([]);
    // Labels name the controls for assistive technology, so two alike would be ambiguous.
    const labels = FIELDS.map((def) => def.label);
    expect(labels.filter((label, index) => labels.indexOf(label) !== index)).toEqual([]);
  });
});

describe('what the settings screen says', () => {
  it('makes no promise of a later phase and offers no control that does nothing', () => {
    const texts = [
      ...SECTIONS.map((entry) => entry.title),
      ...FIELDS.flatMap((def) => [def.label, 'hint' in def ? (def.hint ?? '') : '', def.kind === 'info' ? def.text : '']),
    ];
    expect(texts.filter((text) => /later (phase|version)|\(future\)|arrives with|arrives in/i.test(text))).toEqual([]);
    expect(FIELDS.filter((def) => 'disabled' in def && def.disabled === true).map((def) => def.label)).toEqual([]);
  });
});
