import type { EntityRecord, Signature } from './types';

/** The record's signatures, in signing order; none when `data.signatures` is not a list. */
export function signaturesOf(record: EntityRecord): Signature[] {
  const list = record.data?.signatures;
  if (!Array.isArray(list)) return [];
  return list.filter((item): item is Signature => typeof item === 'object' && item !== null && typeof (item as Signature).role === 'string');
}

/** At least one signature and a final status: such a record is no longer edited, only superseded. */
export function isSignedAndFinal(record: EntityRecord): boolean {
  const status = record.data?.status;
  return signaturesOf(record).length > 0 && (status === 'approved' || status === 'active');
}

export function hasSigned(record: EntityRecord, role: string, userId: string): boolean {
  return signaturesOf(record).some((signature) => signature.role === role && signature.userId === userId);
}
