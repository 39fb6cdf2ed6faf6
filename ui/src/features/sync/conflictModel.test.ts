import { describe, expect, it } from 'vitest';
import { fieldLabels, fieldRows, initialPicks, mergeDraft, mergedRecord, parseMerge, pendingTitle, versionsLine, type ConflictView } from './conflictModel';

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
  it('labels each field from the catalogue entry, shows both values in words, and marks the ones that differ', () => {
    const labels = fieldLabels('purchase_order', [
      { type: 'RFI', fields: [{ key: 'total', label: 'Not this entry' }] },
      { type: 'PURCHASE_ORDER', fields: [{ key: 'total', label: 'Order total' }] },
    ]);
    expect(fieldRows(conflict(), labels).map((row) => [row.label, row.localText, row.serverText, row.differs])).toEqual([
      ['Order total', '1200', '1350', true],
      ['Notes', 'site copy', 'Not set', true],
      ['Supplier', 'Not set', 'Acme', true],
      ['Lines', '1, 2', '1, 2, 3', true],
    ]);
    expect(fieldRows(conflict()).map((row) => [row.local, row.server])).toEqual([
      ['1200', '1350'],
      ['"site copy"', 'null'],
      ['null', '"Acme"'],
      ['[1,2]', '[1,2,3]'],
    ]);
    // The platform may name a field whose values agree after all.
    expect(fieldRows(conflict({ field_differences: ['name'] })).map((row) => row.differs)).toEqual([false]);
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

describe('the per-field merge', () => {
  it('takes each differing field from the copy picked for it, where that copy keeps it', () => {
    const record = conflict({
      local_payload: { name: 'Pour (office)', data: { body: 'office notes', crew: 4 } },
      server_payload: { name: 'Pour (site)', data: { body: 'site notes', crew: 4, weather: 'rain' } },
      field_differences: ['name', 'body', 'weather'],
    });
    expect(mergedRecord(record, { name: 'server', body: 'local', weather: 'server' })).toEqual({
      name: 'Pour (site)',
      data: { body: 'office notes', crew: 4, weather: 'rain' },
    });
    // Picking the local copy for a field it lacks leaves the field out.
    expect(mergedRecord(record, { ...initialPicks(record), name: 'server' })).toEqual({ name: 'Pour (site)', data: { body: 'office notes', crew: 4 } });
    // Bookkeeping starts with the platform's value; what a person decides starts with this device's.
    expect(initialPicks(conflict({ field_differences: ['updatedBy', 'id', 'total'] }))).toEqual({ updatedBy: 'server', id: 'server', total: 'local' });
    // The platform's copy itself is never changed.
    expect(record.server_payload).toEqual({ name: 'Pour (site)', data: { body: 'site notes', crew: 4, weather: 'rain' } });
  });
});

it('names the kind, the versions, the person and the device in words, never by id', () => {
  expect(versionsLine(conflict(), '5 minutes ago', { title: 'PO 7', changedBy: 'Ben Ortiz', changedByYou: false, device: 'Office laptop' })).toBe(
    'Purchase order · this device v2, platform v3 · changed by Ben Ortiz on Office laptop · 5 minutes ago',
  );
  const unknown = versionsLine(conflict(), 'just now', { title: null, changedBy: null, changedByYou: false, device: null });
  expect(unknown).toBe('Purchase order · this device v2, platform v3 · changed by a team member this device has not met on another device · just now');
  expect(unknown).not.toMatch(/usr-|office-l/);
  expect(versionsLine(conflict(), 'now', { title: null, changedBy: 'Dana Whitlock', changedByYou: true, device: 'Site iPad' })).toMatch(
    /changed by you \(Dana Whitlock\) on Site iPad/,
  );
});

it.each([
  ['{"name":"Harbour Road pour (office)","data":{}}', 'Note: Harbour Road pour (office)'],
  ['{"data":{"title":"Slab set-out"}}', 'Note: Slab set-out'],
  ['not json', 'Note without a name'],
  [null, 'Note without a name'],
])('names a queued change in conflict by its record, not its id (%s)', (payload, expected) => {
  expect(pendingTitle({ recordType: 'note', payload })).toBe(expected);
});
