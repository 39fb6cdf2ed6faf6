import { describe, expect, test } from 'vitest';
import { cellOf, displayValue } from './columns';
import { formatBytes, money, relativeTime, shortDate } from './format';
import { entityHref, parseEntityUri } from './links';
import { isProvisional, PROVISIONAL_TITLE } from './numbering';
import { projectChoices } from './projects';
import { statusText, statusTone } from './tones';
import { record } from './testFixture';

describe('display formats', () => {
  test.each([
    ['2026-03-05', '05 Mar 2026'],
    ['2026-12-31', '31 Dec 2026'],
    ['', '—'],
    [null, '—'],
    ['next Tuesday', 'next Tuesday'],
    ['2026-13-40', '2026-13-40'],
  ])('shortDate(%j) is %j', (input, shown) => {
    expect(shortDate(input)).toBe(shown);
  });

  test('a timestamp is shown on the local calendar with the same layout', () => {
    expect(shortDate('2026-07-14T03:00:00Z')).toMatch(/^\d{2} (Jul) 2026$/);
  });

  test.each([
    [128400000, '$1,284,000'],
    ['250050', '$2,501'],
    [0, '$0'],
    [null, '—'],
    ['n/a', '—'],
  ])('money(%j) is %j', (cents, shown) => {
    expect(money(cents)).toBe(shown);
  });

  test.each([
    [0, '0 B'],
    [512, '512 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3.25 * 1024 ** 4, '3.3 TB'],
  ])('formatBytes(%j) is %j', (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });

  test('relativeTime words the distance with ago or in, and Never for nothing', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    expect(relativeTime('2026-03-10T11:55:00Z', now)).toBe('5 minutes ago');
    expect(relativeTime('2026-03-12T12:00:00Z', now)).toBe('in 2 days');
    expect(relativeTime(null, now)).toBe('Never');
  });
});

describe('record links', () => {
  test.each([
    ['PROJECT', 'p 1/2', '/projects/p%201%2F2'],
    ['TASK', 't-1', '/tasks?focus=t-1'],
    ['RFQ_RESPONSE', 'r&1', '/procurement/rfqs?focus=r%261'],
    ['NOTE', 'n-1', null],
    ['TASK', '', null],
    ['constructor', 'x', null],
  ])('entityHref(%j, %j) is %j', (type, id, href) => {
    expect(entityHref(type, id)).toBe(href);
  });

  test.each([
    ['entity://task/abc-1', { entityType: 'TASK', entityId: 'abc-1' }],
    ['entity://PLANT_ASSET/x/y', { entityType: 'PLANT_ASSET', entityId: 'x/y' }],
    ['entity://TASK/', null],
    ['entity://T4SK/1', null],
    ['https://example.com/TASK/1', null],
  ])('parseEntityUri(%j)', (uri, parsed) => {
    expect(parseEntityUri(uri)).toEqual(parsed);
  });
});

describe('list cells', () => {
  const signed = record('SWMS', 'SWMS-001', {
    status: 'in_progress',
    dueDate: '2026-04-01',
    tags: ['roof', '', 'east'],
    fileName: 'plan.pdf',
    signatures: [{ role: 'worker', userId: 'u1' }, { role: 'manager', userId: 'u2' }],
    other: 'plain',
    flag: true,
  }, { archived: true });

  test.each([
    ['status', { kind: 'status', text: 'in progress', tone: 'warning' }],
    ['dueDate', { kind: 'text', text: '01 Apr 2026' }],
    ['tags', { kind: 'text', text: 'roof, east' }],
    ['missing', { kind: 'text', text: '—' }],
    ['version', { kind: 'text', text: 'v1' }],
    ['updatedAt', { kind: 'text', text: '02 Mar 2026' }],
    ['flag', { kind: 'text', text: 'Yes' }],
    ['name', { kind: 'name', text: 'SWMS-001', fileName: 'plan.pdf', signed: 2, archived: true }],
  ])('column %j', (key, cell) => {
    expect(cellOf(signed, key)).toEqual(cell);
  });

  test('an empty list and an absent status both read as a dash', () => {
    expect(displayValue([])).toBe('—');
    expect(cellOf(record('TASK', 't', {}), 'status')).toMatchObject({ text: '—', tone: 'neutral' });
  });

  test.each([
    ['draft', 'neutral'],
    ['approved', 'ok'],
    ['blocked', 'danger'],
    ['ready_for_inspection', 'warning'],
    ['under_maintenance', 'warning'],
    ['something_else', 'info'],
    ['constructor', 'info'],
  ])('status %j has tone %j', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  test('a status word loses its underscores', () => {
    expect(statusText('out_of_service')).toBe('out of service');
  });
});

describe('project picker choices', () => {
  test('leave out deleted and archived projects, sort by name and show the code in brackets', () => {
    const choices = projectChoices([
      { id: 'p3', name: 'walker St', code: 'WS-2' },
      { id: 'p1', name: 'Acacia Rise' },
      { id: 'p2', name: 'Bellbird', archived: true },
      { id: 'p4', name: 'Banksia', deleted: true },
    ]);
    expect(choices.map((choice) => choice.label)).toEqual(['Acacia Rise', 'walker St (WS-2)']);
  });
});

describe('classification choices', () => {
  test('read as the catalogue labels them, in the policy order, and as words before the catalogue is there', async () => {
    const { classificationOptions } = await import('./tones');
    const vocabularies = [
      { key: 'DATA_CLASSIFICATIONS', values: [{ value: 'SENSITIVE', label: 'Sensitive (trusted devices)' }, { value: 'PUBLIC', label: 'Public' }] },
      { key: 'OTHER', values: [{ value: 'STANDARD', label: 'Not this one' }] },
    ];
    expect(classificationOptions(vocabularies).map((option) => option.label)).toEqual([
      'Public',
      'Standard',
      'Sensitive (trusted devices)',
      'Restricted',
      'Highly restricted',
    ]);
    const labels = classificationOptions(undefined).map((option) => option.label);
    expect(labels.filter((label) => /^[A-Z_]+$/.test(label) || label.includes('_'))).toEqual([]);
  });
});

describe('provisional numbers', () => {
  test.each([
    ['PRJ-TMP-1A2B3C', true],
    ['PRJ-TMP-abcdef', true],
    ['prj-tmp-abcdef', false],
    [' JOB-TMP-000000', true],
    ['PRJ-000001', false],
    ['PRJ-TMP-1A2B3', false],
    ['PRJ-TMP-1A2B3G', false],
    [null, false],
  ])('isProvisional(%j) is %j', (code, provisional) => {
    expect(isProvisional(code)).toBe(provisional);
  });

  test('the number field of a provisional record, and its name while it is the number, are marked', () => {
    const provisional = record('CONTRACT', 'CON-001', { contractNumber: 'CON-001', numberProvisional: true, client: 'Ng' });
    expect(cellOf(provisional, 'contractNumber')).toEqual({ kind: 'text', text: 'CON-001', provisional: true });
    expect(cellOf(provisional, 'name')).toMatchObject({ kind: 'name', provisional: true });
    expect(cellOf(provisional, 'client')).toEqual({ kind: 'text', text: 'Ng' });

    const stamped = record('CONTRACT', 'CON-2026-000001', { contractNumber: 'CON-2026-000001', numberProvisional: false });
    expect(cellOf(stamped, 'contractNumber')).toEqual({ kind: 'text', text: 'CON-2026-000001' });
    expect(cellOf(stamped, 'name')).not.toHaveProperty('provisional');
    // Another kind's field of the same name is no number of this record.
    const invoice = record('SUPPLIER_INVOICE', 'SINV-1', { invoiceNumber: 'A-7', numberProvisional: true });
    expect(cellOf(invoice, 'invoiceNumber')).toEqual({ kind: 'text', text: 'A-7' });
    expect(PROVISIONAL_TITLE).toBe('Provisional — server stamps the final number');
  });
});
