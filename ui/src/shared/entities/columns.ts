import type { Tone } from '../../ui';
import { shortDate } from './format';
import { showsProvisionalNumber } from './numbering';
import { signaturesOf } from './signatures';
import { statusText, statusTone } from './tones';
import type { EntityRecord } from './types';

/** Keys whose values are dates and are listed as short dates. */
const DATE_KEYS: ReadonlySet<string> = new Set([
  'updatedAt',
  'dateTaken',
  'date',
  'dueDate',
  'dateRaised',
  'purchaseDate',
  'inspectionDate',
  'nextServiceDate',
]);

/** What one cell of the list shows. */
export type Cell =
  | { kind: 'text'; text: string; provisional?: boolean }
  | { kind: 'status'; text: string; tone: Tone }
  | { kind: 'name'; text: string; fileName: string | null; signed: number; archived: boolean; provisional?: boolean };

/** Any stored value as list text: lists joined with ", ", an absent or empty value as "—". */
export function displayValue(value: unknown): string {
  if (value === null || value === undefined || value === '') return '—';
  if (Array.isArray(value)) {
    const items = value.filter((item) => item !== null && item !== undefined && item !== '').map((item) => displayValue(item));
    return items.length > 0 ? items.join(', ') : '—';
  }
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** The cell of column `key` for a record. */
export function cellOf(record: EntityRecord, key: string): Cell {
  const data = record.data ?? {};
  switch (key) {
    case 'name': {
      const fileName = typeof data.fileName === 'string' && data.fileName !== '' ? data.fileName : null;
      const cell: Cell = { kind: 'name', text: record.name.trim() === '' ? '—' : record.name, fileName, signed: signaturesOf(record).length, archived: record.archived };
      return showsProvisionalNumber(record, key) ? { ...cell, provisional: true } : cell;
    }
    case 'status':
      return { kind: 'status', text: statusText(data.status), tone: statusTone(data.status) };
    case 'version': {
      const version = data.version === undefined || data.version === null || data.version === '' ? 1 : data.version;
      return { kind: 'text', text: `v${displayValue(version)}` };
    }
    case 'updatedAt':
      return { kind: 'text', text: shortDate(record.updatedAt) };
    default: {
      const value = data[key];
      const text = DATE_KEYS.has(key) && typeof value === 'string' ? shortDate(value) : displayValue(value);
      return showsProvisionalNumber(record, key) ? { kind: 'text', text, provisional: true } : { kind: 'text', text };
    }
  }
}
