import type { DataClassification, SaveEntityInput } from '../../bridge';
import { isSignedAndFinal } from './signatures';
import type { EntityConfig, EntityRecord, FieldDef, ScreenUser } from './types';

/** What a form control holds: text for most kinds, a boolean for a check box. */
export type FormValue = string | boolean;

export const NAME_REQUIRED = 'Name is required';
export const SIGNED_RECORD = 'This record is signed and approved — supersede to start a new revision.';

/** The fields the form shows: a project picker is left out inside a project, where the link is given. */
export function formFields(config: EntityConfig, projectScope: string | null): FieldDef[] {
  return config.fields.filter((field) => !(projectScope && field.type === 'project'));
}

/**
 * What a control shows before the person touches it: the stored value, or
 * for a new record the entry's default; a select with neither shows its
 * first option. A new record saves exactly this (see `buildSave`).
 */
export function initialValue(field: FieldDef, record: EntityRecord | null, defaults?: Readonly<Record<string, unknown>>): FormValue {
  if (field.key === 'name' && field.type !== 'project') return record?.name ?? '';
  if (field.type === 'project') return record?.projectId ?? '';
  const stored = record ? record.data?.[field.key] : defaults?.[field.key];
  switch (field.type) {
    case 'checkbox':
      return stored === true;
    case 'tags':
      return Array.isArray(stored) ? stored.map(String).join(', ') : stored === undefined || stored === null ? '' : String(stored);
    case 'select':
      if (stored === undefined || stored === null || stored === '') return field.options?.[0] ?? '';
      return String(stored);
    default:
      return stored === undefined || stored === null ? '' : typeof stored === 'object' ? JSON.stringify(stored) : String(stored);
  }
}

/** A value as it is stored under its key; null when nothing is written (empty text). */
function storedValue(field: FieldDef, value: FormValue): unknown {
  if (field.type === 'checkbox') return value === true;
  const text = typeof value === 'string' ? value : '';
  if (text.trim() === '') return null;
  if (field.type === 'tags') {
    return text
      .split(',')
      .map((item) => item.trim())
      .filter((item) => item !== '');
  }
  return text;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

/** The name a record gets from its entry's rule when the form has neither a name nor a title. */
export function derivedName(config: EntityConfig, touched: Readonly<Record<string, FormValue>>, record: EntityRecord | null): string {
  const pick = (key: string, fallback: string) => {
    const typed = textOf(touched[key]).trim();
    if (typed) return typed;
    const stored = textOf(record?.data?.[key]).trim();
    return stored || fallback;
  };
  if (config.type === 'TIMESHEET') return `${pick('employee', 'Timesheet')} — ${pick('date', '')}`.trim();
  if (config.type === 'WORKFORCE_ENTRY') return pick('worker', 'Worker');
  return '';
}

export interface ProjectRef {
  id: string;
  name: string;
}

export interface SaveContext {
  config: EntityConfig;
  /** The record being edited; null for a new one. */
  record: EntityRecord | null;
  /** Only the controls the person changed, by field key. */
  touched: Readonly<Record<string, FormValue>>;
  classification: DataClassification | null;
  projectScope: string | null;
  projects: readonly ProjectRef[];
  user: ScreenUser | null;
}

/**
 * Turns the open form into the save request, or the message that stops it.
 * A new record is saved as its form showed it (defaults and first options
 * included). In an edit untouched controls write nothing, and an emptied
 * text keeps what is stored, so an edit never wipes a field by accident.
 */
export function buildSave(context: SaveContext): { input: SaveEntityInput } | { error: string } {
  const { config, record, touched } = context;
  const fieldFor = (key: string) => config.fields.find((field) => field.key === key && field.type !== 'project');
  const shown = (key: string): string => {
    const field = fieldFor(key);
    if (!field) return '';
    if (Object.prototype.hasOwnProperty.call(touched, key)) return textOf(touched[key]);
    return record ? textOf(initialValue(field, record)) : '';
  };

  let name = '';
  if (fieldFor('name')) name = shown('name');
  else if (fieldFor('title')) name = shown('title');
  else name = derivedName(config, touched, record);
  name = name.trim();
  if (name === '' || name === '—') return { error: NAME_REQUIRED };
  if (config.immutableWhenSigned && record && isSignedAndFinal(record)) return { error: SIGNED_RECORD };

  const data: Record<string, unknown> = record ? { ...(record.data ?? {}) } : { ...(config.defaults ?? {}) };

  const projectField = config.fields.find((field) => field.type === 'project');
  let projectId: string | null;
  if (projectField && !context.projectScope && Object.prototype.hasOwnProperty.call(touched, projectField.key)) {
    projectId = textOf(touched[projectField.key]) || null;
  } else {
    projectId = context.projectScope ?? record?.projectId ?? null;
  }

  for (const field of config.fields) {
    if (field.key === 'name' || field.key === 'classification' || field.type === 'project' || field.type === 'file') continue;
    // A new record saves what its controls show, touched or not; an edit
    // writes only what the person changed.
    const isTouched = Object.prototype.hasOwnProperty.call(touched, field.key);
    if (!isTouched && record) continue;
    const value = storedValue(field, isTouched ? (touched[field.key] ?? '') : initialValue(field, null, config.defaults));
    if (value !== null) data[field.key] = value;
  }

  if (!textOf(data.uploadedBy) && context.user) data.uploadedBy = context.user.name || context.user.id;

  if (projectField) {
    if (projectId) {
      const project = context.projects.find((candidate) => candidate.id === projectId);
      if (project) data.projectName = project.name;
    } else {
      delete data.projectName;
    }
  }

  const input: SaveEntityInput = {
    entityType: config.type,
    projectId,
    name,
    classification: context.classification ?? record?.classification ?? 'STANDARD',
    data,
  };
  if (record) input.entityId = record.entityId;
  return { input };
}
