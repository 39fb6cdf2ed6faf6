import { describe, expect, it } from 'vitest';
import { fieldRows, mergeDraft, parseMerge, versionsLine, type ConflictView } from './conflictModel';

const conflict = (over: Partial<ConflictView> = {}): ConflictView => ({
  conflict_id: 'cf-1',
  entity_type: 'purchase_order',
  entity_id: 'po-7',
  level: 'SUGGESTED_MERGE',
  local_version: 2,
  server_version: 3,
  local_payload: { name: 'PO 7', total: 1200, notes: 'site copy', lines: [1, 2] },
  server_payload: { name: 'PO 7', total: 1350, supplier: 'Acme', lines: [1, 2, 3] },
  field_differences: ['total', 'notes', 'supplier', 'lines'],
  changed_by_user_id: 'usr-dana-whitlock',
  changed_by_device_id: 'office-laptop-2',
  created_at: '2026-03-02T09:00:00Z',
  ...over,
});

describe('the field-by-field comparison', () => {
  it('shows both values as JSON, null for an absent field, and marks the ones that differ', () => {
    expect(fieldRows(conflict())).toEqual([
      { field: 'total', local: '1200', server: '1350', differs: true },
      { field: 'notes', local: '"site copy"', server: 'null', differs: true },
      { field: 'supplier', local: 'null', server: '"Acme"', differs: true },
      { field: 'lines', local: '[1,2]', server: '[1,2,3]', differs: true },
    ]);
    // The platform may name a field whose values agree after all.
    expect(fieldRows(conflict({ field_differences: ['name'] }))).toEqual([
      { field: 'name', local: '"PO 7"', server: '"PO 7"', differs: false },
    ]);
    expect(fieldRows(conflict({ field_differences: [] }))).toEqual([]);
    expect(fieldRows(conflict({ local_payload: null, field_differences: ['total'] }))[0]?.local).toBe('null');
  });
});

describe('the manual merge', () => {
  it('finds the fields of a workspace record inside its data', () => {
    const record = conflict({
      local_payload: { entityId: 'n-1', name: 'Pour (office)', data: { body: 'office notes', crew: 4 } },
      server_payload: { entityId: 'n-1', name: 'Pour (site)', data: { body: 'site notes', crew: 4, weather: 'rain' } },
      field_differences: ['name', 'body', 'weather'],
    });
    expect(fieldRows(record).map((row) => [row.field, row.local, row.server])).toEqual([
      ['name', '"Pour (office)"', '"Pour (site)"'],
      ['body', '"office notes"', '"site notes"'],
      ['weather', 'null', '"rain"'],
    ]);
    expect(JSON.parse(mergeDraft(record))).toEqual({ entityId: 'n-1', name: 'Pour (office)', data: { body: 'office notes', crew: 4 } });
  });

  it('starts from the platform copy with the local values of the differing fields', () => {
    expect(JSON.parse(mergeDraft(conflict()))).toEqual({ name: 'PO 7', total: 1200, notes: 'site copy', lines: [1, 2] });
    expect(JSON.parse(mergeDraft(conflict({ server_payload: null, local_payload: null })))).toEqual({});
  });

  it.each([
    { text: '{"total":', ok: false },
    { text: '', ok: false },
    { text: '   ', ok: false },
    { text: '[1, 2]', ok: false },
    { text: '42', ok: false },
    { text: 'null', ok: false },
    { text: '{"total": 1200}', ok: true },
  ])('checks $text', ({ text, ok }) => {
    const check = parseMerge(text);
    expect(check.ok).toBe(ok);
    if (!check.ok) expect(check.error.length).toBeGreaterThan(0);
  });

  it('words the JSON parser error of a cut-off record', () => {
    const check = parseMerge('{"total":');
    expect(check.ok).toBe(false);
    if (!check.ok) expect(check.error).toMatch(/JSON/);
  });
});

it('names versions, author and device by their first eight characters', () => {
  expect(versionsLine(conflict(), '5 minutes ago')).toBe(
    'Local v2 · Server v3 · changed by usr-dana on device office-l · 5 minutes ago',
  );
});
