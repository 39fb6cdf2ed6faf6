import type { DataClassification } from '../../bridge';
import type { Tone } from '../../ui';

/** The tone of each record status in a list; a status not named here is informational. */
const STATUS_TONES: ReadonlyMap<string, Tone> = new Map(Object.entries({
  draft: 'neutral',
  submitted: 'info',
  approved: 'ok',
  rejected: 'danger',
  locked: 'neutral',
  open: 'info',
  assigned: 'info',
  in_progress: 'warning',
  blocked: 'danger',
  completed: 'ok',
  ready_for_inspection: 'warning',
  closed: 'ok',
  available: 'ok',
  in_use: 'info',
  under_maintenance: 'warning',
  out_of_service: 'danger',
  disposed: 'neutral',
} satisfies Record<string, Tone>));

export function statusTone(status: unknown): Tone {
  if (typeof status !== 'string' || status === '') return 'neutral';
  return STATUS_TONES.get(status) ?? 'info';
}

/** A status word as shown: underscores become blanks; "—" when there is none. */
export function statusText(status: unknown): string {
  if (status === null || status === undefined || status === '') return '—';
  return String(status).replaceAll('_', ' ');
}

export const CLASSIFICATIONS: readonly DataClassification[] = ['PUBLIC', 'STANDARD', 'SENSITIVE', 'RESTRICTED', 'HIGHLY_RESTRICTED'];

/** The catalogue's vocabulary of security classifications. */
export const CLASSIFICATION_VOCABULARY = 'DATA_CLASSIFICATIONS';

/**
 * The classification choices as a person reads them: the catalogue
 * vocabulary's labels in its order, else (before the catalogue has been read)
 * the keys written as words ("Highly restricted"), never the raw keys.
 */
export function classificationOptions(
  vocabularies: ReadonlyArray<{ key: string; values: ReadonlyArray<{ value: string; label: string }> }> | undefined,
): Array<{ value: DataClassification; label: string }> {
  const labels = new Map(vocabularies?.find((vocabulary) => vocabulary.key === CLASSIFICATION_VOCABULARY)?.values.map((v) => [v.value, v.label]));
  return CLASSIFICATIONS.map((value) => ({ value, label: labels.get(value) ?? keyAsWords(value) }));
}

function keyAsWords(key: string): string {
  const words = key.toLowerCase().replaceAll('_', ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const CLASSIFICATION_TONES: Readonly<Record<DataClassification, Tone>> = {
  PUBLIC: 'ok',
  STANDARD: 'info',
  SENSITIVE: 'warning',
  RESTRICTED: 'warning',
  HIGHLY_RESTRICTED: 'danger',
};

export function classificationTone(level: string): Tone {
  return Object.prototype.hasOwnProperty.call(CLASSIFICATION_TONES, level) ? CLASSIFICATION_TONES[level as DataClassification] : 'neutral';
}

/** A label and tone for each value of a shared status vocabulary. */
export type StatusTable = Readonly<Record<string, { label: string; tone: Tone }>>;

export const SYNC_STATUS: StatusTable = {
  PENDING: { label: 'Queued', tone: 'info' },
  SYNCING: { label: 'Syncing', tone: 'info' },
  COMPLETE: { label: 'Synced', tone: 'ok' },
  FAILED: { label: 'Failed', tone: 'danger' },
  CONFLICT: { label: 'Conflict', tone: 'warning' },
};

export const DEVICE_TRUST_STATUS: StatusTable = {
  trusted: { label: 'Trusted', tone: 'ok' },
  restricted: { label: 'Restricted', tone: 'warning' },
  browser_only: { label: 'Browser only', tone: 'neutral' },
  blocked: { label: 'Blocked', tone: 'danger' },
};

export const PROJECT_STATUS: StatusTable = {
  preconstruction: { label: 'Pre-construction', tone: 'neutral' },
  active: { label: 'Active', tone: 'ok' },
  on_hold: { label: 'On hold', tone: 'warning' },
  handover: { label: 'Handover', tone: 'info' },
  complete: { label: 'Complete', tone: 'neutral' },
  lead: { label: 'Lead', tone: 'neutral' },
  quoted: { label: 'Quoted', tone: 'info' },
  approved: { label: 'Approved', tone: 'info' },
  under_construction: { label: 'Under Construction', tone: 'ok' },
  completed: { label: 'Completed', tone: 'ok' },
  archived: { label: 'Archived', tone: 'neutral' },
};
