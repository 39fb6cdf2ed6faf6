import type { Tone } from '../../ui';

/** The platform's conflict as the conflict centre reads it (the core's `ServerConflict`). */
export interface ConflictView {
  conflict_id: string;
  entity_type: string;
  entity_id: string;
  level: 'AUTO_RESOLVE' | 'SUGGESTED_MERGE' | 'MANUAL_REVIEW';
  local_version: number;
  server_version: number;
  local_payload: Record<string, unknown> | null;
  server_payload: Record<string, unknown> | null;
  field_differences: string[];
  changed_by_user_id: string;
  changed_by_device_id: string;
  created_at: string;
}

/** How each conflict level reads on the card. */
export const LEVEL_WORDS: Readonly<Record<ConflictView['level'], string>> = {
  MANUAL_REVIEW: 'Needs review',
  SUGGESTED_MERGE: 'Merge suggested',
  AUTO_RESOLVE: 'Resolves itself',
};

/** A queued change in conflict, as the list of this device's changes names it: its name, else its kind. */
export function pendingTitle(item: { recordType: string; payload: string | null }): string {
  let parsed: unknown = null;
  try {
    parsed = item.payload ? JSON.parse(item.payload) : null;
  } catch {
    parsed = null;
  }
  const payload = isObject(parsed) ? parsed : null;
  const data = payload && isObject(payload.data) ? payload.data : null;
  for (const candidate of [payload?.name, payload?.title, data?.name, data?.title]) {
    if (typeof candidate === 'string' && candidate.trim() !== '') return `${keyWords(item.recordType)}: ${candidate}`;
  }
  return `${keyWords(item.recordType)} without a name`;
}

export const LEVEL_TONES: Readonly<Record<ConflictView['level'], Tone>> = {
  MANUAL_REVIEW: 'danger',
  SUGGESTED_MERGE: 'warning',
  AUTO_RESOLVE: 'info',
};

/** What the core could name about a conflict (`sync.conflictDetail`); null while it is being read. */
export interface ConflictNames {
  title: string | null;
  changedBy: string | null;
  changedByYou: boolean;
  device: string | null;
}

/** A key as words: "purchase_order" → "Purchase order", "budgetCents" → "Budget cents". */
export function keyWords(key: string): string {
  const words = key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replaceAll('_', ' ')
    .trim()
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The card's heading: the record's name, else its kind. */
export function conflictTitle(conflict: ConflictView, names: ConflictNames | null): string {
  return names?.title || `${keyWords(conflict.entity_type)} without a name`;
}

/** Who made the platform's change, in words; never an id. */
export function changedByWords(names: ConflictNames | null): string {
  if (!names) return 'someone';
  if (names.changedByYou) return names.changedBy ? `you (${names.changedBy})` : 'you';
  return names.changedBy ?? 'a team member this device has not met';
}

/** "Note · this device v2, platform v3 · changed by Ben Ortiz on Office laptop · 5 minutes ago". */
export function versionsLine(conflict: ConflictView, relative: string, names: ConflictNames | null = null): string {
  return (
    `${keyWords(conflict.entity_type)} · this device v${conflict.local_version}, platform v${conflict.server_version} · ` +
    `changed by ${changedByWords(names)} on ${names?.device ?? 'another device'} · ${relative}`
  );
}

type Payload = Record<string, unknown> | null;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Where a differing field lives in a copy: at the top, or (for a workspace
 * record, whose fields sit in `data`) inside `data`; null when the copy
 * lacks it.
 */
function holderOf(payload: Payload, field: string): Record<string, unknown> | null {
  if (!payload) return null;
  if (Object.prototype.hasOwnProperty.call(payload, field)) return payload;
  const data = payload.data;
  if (isObject(data) && Object.prototype.hasOwnProperty.call(data, field)) return data;
  return null;
}

/** A value as the comparison shows it: JSON, and `null` when the copy lacks the field. */
function shown(payload: Payload, field: string): string {
  const holder = holderOf(payload, field);
  if (!holder) return 'null';
  return JSON.stringify(holder[field]) ?? 'null';
}

export interface FieldRow {
  field: string;
  /** The field's label in the record's catalogue entry, else its key as words. */
  label: string;
  /** Both values as JSON, for the comparison (`null` for an absent field). */
  local: string;
  server: string;
  /** Both values as a person reads them. */
  localText: string;
  serverText: string;
  /** Whether the two copies hold different values (the row is highlighted and offers a pick). */
  differs: boolean;
}

/** A value as the comparison shows it to a person. */
export function valueText(payload: Payload, field: string): string {
  const holder = holderOf(payload, field);
  if (!holder) return 'Not set';
  const value = holder[field];
  if (value === null || value === undefined || value === '') return 'Empty';
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (typeof value === 'string' || typeof value === 'number') return String(value);
  if (Array.isArray(value) && value.every((item) => typeof item === 'string' || typeof item === 'number')) return value.join(', ');
  return JSON.stringify(value);
}

/** One row per field the platform names as differing, labelled from `labels` (field key → label). */
export function fieldRows(conflict: ConflictView, labels: ReadonlyMap<string, string> = new Map()): FieldRow[] {
  return conflict.field_differences.map((field) => {
    const local = shown(conflict.local_payload, field);
    const server = shown(conflict.server_payload, field);
    return {
      field,
      label: labels.get(field) ?? keyWords(field),
      local,
      server,
      localText: valueText(conflict.local_payload, field),
      serverText: valueText(conflict.server_payload, field),
      differs: local !== server,
    };
  });
}

/** The field labels of the catalogue entry for the conflict's kind (either key form), by field key. */
export function fieldLabels(
  entityType: string,
  entries: ReadonlyArray<{ type: string; fields: ReadonlyArray<{ key: string; label: string }> }> | undefined,
): Map<string, string> {
  const entry = entries?.find((candidate) => candidate.type.toUpperCase() === entityType.toUpperCase());
  return new Map(entry?.fields.map((field) => [field.key, field.label]));
}

/** Which copy a differing field takes in the merge. */
export type Pick = 'local' | 'server';

/**
 * The record's bookkeeping, which every write changes and nobody decides:
 * not offered as a choice, and the merge keeps the platform's.
 */
export const BOOKKEEPING_FIELDS: ReadonlySet<string> = new Set([
  'id',
  'entityId',
  'entityType',
  'organizationId',
  'createdAt',
  'updatedAt',
  'createdBy',
  'updatedBy',
  'syncVersion',
  'version',
]);

/** The starting picks: this device's value for every differing field a person decides, the platform's bookkeeping. */
export function initialPicks(conflict: ConflictView): Record<string, Pick> {
  return Object.fromEntries(conflict.field_differences.map((field) => [field, (BOOKKEEPING_FIELDS.has(field) ? 'server' : 'local') as Pick]));
}

/**
 * The merged record: the platform's copy, with each differing field picked
 * as 'local' taking this device's value where the local copy keeps it (a
 * field the local copy lacks is left out). Fields not picked keep the
 * platform's value.
 */
export function mergedRecord(conflict: ConflictView, picks: Readonly<Record<string, Pick>>): Record<string, unknown> {
  const merged: Record<string, unknown> = structuredClone(conflict.server_payload ?? {});
  for (const field of conflict.field_differences) {
    if (picks[field] !== 'local') continue;
    const local = holderOf(conflict.local_payload, field);
    const target = holderOf(merged, field);
    if (local) {
      // The local value goes where the local copy keeps it.
      const inData = local !== conflict.local_payload;
      if (inData) {
        if (!isObject(merged.data)) merged.data = {};
        (merged.data as Record<string, unknown>)[field] = local[field];
      } else {
        merged[field] = local[field];
      }
    } else if (target) {
      delete target[field];
    }
  }
  return merged;
}

/**
 * The JSON editor's starting point (the advanced merge): the platform's copy
 * with this device's values of the differing fields, as indented JSON.
 */
export function mergeDraft(conflict: ConflictView): string {
  return JSON.stringify(mergedRecord(conflict, initialPicks(conflict)), null, 2);
}

export type MergeCheck = { ok: true; value: Record<string, unknown> } | { ok: false; error: string };

/** The merge box's text as the merged record: a JSON object, or the reason it is not one. */
export function parseMerge(text: string): MergeCheck {
  if (text.trim() === '') return { ok: false, error: 'Type the merged record as a JSON object.' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ok: false, error: 'The merged record must be a JSON object, such as {"total": 1200}' };
  }
  return { ok: true, value: value as Record<string, unknown> };
}
