import type { EntityType, ModuleEntity, Permission } from '../../bridge';

/** The kinds of form control a catalogue field can have. */
export type FieldKind = 'text' | 'textarea' | 'date' | 'number' | 'select' | 'tags' | 'file' | 'checkbox' | 'costcode' | 'project';

/** One form field of a catalogue entry. */
export interface FieldDef {
  key: string;
  label: string;
  type: FieldKind;
  /** The ordered option values of a select. */
  options?: string[];
  /** Marks the label only; the form refuses a save for a missing name alone. */
  required?: boolean;
}

export interface ColumnDef {
  key: string;
  label: string;
}

/** One lifecycle button moving `data.status`. */
export interface WorkflowAction {
  action: string;
  label: string;
  from: string[];
  to: string;
  set?: Record<string, unknown>;
  perm?: Permission;
  hook?: string;
  hookBefore?: boolean;
}

/** One signing role a record of the entry can be signed in. */
export interface SignatureAction {
  role: string;
  label: string;
  perm?: Permission;
}

/** One catalogue entry: everything the entity screen needs to list, edit and move records of a type. */
export interface EntityConfig {
  type: EntityType;
  title: string;
  addLabel: string;
  fields: FieldDef[];
  columns: ColumnDef[];
  hasFile?: boolean;
  hasVersions?: boolean;
  workflow?: WorkflowAction[];
  hasMarkup?: boolean;
  signable?: SignatureAction[];
  immutableWhenSigned?: boolean;
  deriveName?: unknown;
  defaults?: Record<string, unknown>;
}

export interface Vocabulary {
  key: string;
  values: Array<{ value: string; label: string }>;
}

/** What the core serves as the catalogue. */
export interface Catalogue {
  entries: EntityConfig[];
  vocabularies: Vocabulary[];
}

/** A record as the screen sees it. */
export type EntityRecord = ModuleEntity;

/** The signed-in person, as far as the screen needs to know them. */
export interface ScreenUser {
  id: string;
  name: string;
}

/** A signature held in a record's `data.signatures`. */
export interface Signature {
  role: string;
  userId: string;
  userName?: string;
  at?: string;
}
