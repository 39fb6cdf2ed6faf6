// Record and project numbers as the page shows them. The core decides every
// number and whether it is provisional; the page only marks a provisional
// one, so that nobody quotes a number the platform is about to replace.
import type { EntityRecord } from './types';

/** The tooltip of the "*" beside a provisional number. */
export const PROVISIONAL_TITLE = 'Provisional — server stamps the final number';

const PLACEHOLDER = /-TMP-[0-9A-Fa-f]{6}$/;

/** True for a project code that is an offline placeholder (PRJ-TMP-1A2B3C), either letter case. */
export function isProvisional(code: unknown): boolean {
  return typeof code === 'string' && PLACEHOLDER.test(code);
}

/**
 * The data field each numbered kind keeps its number in, as the core's
 * record kinds declare it.
 */
const NUMBER_FIELDS: Readonly<Record<string, string>> = {
  PURCHASE_ORDER: 'poNumber',
  RFQ: 'rfqNumber',
  VARIATION: 'variationNumber',
  CONTRACT: 'contractNumber',
  INVOICE: 'invoiceNumber',
  PROGRESS_CLAIM: 'claimNumber',
  DIARY_ENTRY: 'entryNumber',
  ESTIMATE: 'estimateNumber',
  COMMITMENT: 'commitmentNumber',
  TIMESHEET: 'timesheetNumber',
  DEFECT: 'defectNumber',
};

/** The field a record's number lives in, or null for a kind that is not numbered. */
export function numberFieldOf(entityType: string): string | null {
  return NUMBER_FIELDS[entityType] ?? null;
}

/**
 * Whether the cell of column `key` shows a provisional number: the kind's
 * number field of a record marked provisional, or its name while the name
 * is that number.
 */
export function showsProvisionalNumber(record: EntityRecord, key: string): boolean {
  const data = record.data ?? {};
  if (data.numberProvisional !== true) return false;
  const field = numberFieldOf(record.entityType);
  if (field === null) return false;
  const number = data[field];
  if (typeof number !== 'string' || number.trim() === '') return false;
  return key === field || (key === 'name' && record.name === number);
}
