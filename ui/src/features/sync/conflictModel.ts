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

export const LEVEL_TONES: Readonly<Record<ConflictView['level'], Tone>> = {
  MANUAL_REVIEW: 'danger',
  SUGGESTED_MERGE: 'warning',
  AUTO_RESOLVE: 'info',
};

/** "Local v2 · Server v3 · changed by usr-dana · on device office-1 · 5 minutes ago". */
export function versionsLine(conflict: ConflictView, relative: string): string {
  return (
    `Local v${conflict.local_version} · Server v${conflict.server_version} · ` +
    `changed by ${conflict.changed_by_user_id.slice(0, 8)} on device ${conflict.changed_by_device_id.slice(0, 8)} · ${relative}`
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
  local: string;
  server: string;
  /** Whether the two copies hold different values (the row is highlighted). */
  differs: boolean;
}

/** One row per field the platform names as differing, with both values as JSON. */
export function fieldRows(conflict: ConflictView): FieldRow[] {
  return conflict.field_differences.map((field) => {
    const local = shown(conflict.local_payload, field);
    const server = shown(conflict.server_payload, field);
    return { field, local, server, differs: local !== server };
  });
}

/**
 * The manual merge's starting point: the platform's copy with this device's
 * values of the differing fields (a field the local copy lacks is left out),
 * as indented JSON for the person to edit.
 */
export function mergeDraft(conflict: ConflictView): string {
  const draft: Record<string, unknown> = structuredClone(conflict.server_payload ?? {});
  for (const field of conflict.field_differences) {
    const local = holderOf(conflict.local_payload, field);
    const target = holderOf(draft, field);
    if (local) {
      // The local value goes where the local copy keeps it.
      const inData = local !== conflict.local_payload;
      if (inData) {
        if (!isObject(draft.data)) draft.data = {};
        (draft.data as Record<string, unknown>)[field] = local[field];
      } else {
        draft[field] = local[field];
      }
    } else if (target) {
      delete target[field];
    }
  }
  return JSON.stringify(draft, null, 2);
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
