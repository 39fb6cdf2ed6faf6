import type { AppSettings, SettingsSection } from '../../bridge';

/** The keys of `T` whose values are free text (not a fixed set of words). */
type TextKeys<T> = { [K in keyof T]: string extends T[K] ? (T[K] extends string ? K : never) : never }[keyof T] & string;
/** The keys of `T` whose values are one of a fixed set of words. */
type ChoiceKeys<T> = { [K in keyof T]: T[K] extends string ? (string extends T[K] ? never : K) : never }[keyof T] & string;
type KeysOf<T, V> = { [K in keyof T]: T[K] extends V ? K : never }[keyof T] & string;

interface Common<S extends SettingsSection> {
  section: S;
  label: string;
  hint?: string;
  /** Shown only while this holds for the section's stored values. */
  shownWhen?: (values: AppSettings[S]) => boolean;
}

type TextField<S extends SettingsSection> = Common<S> & {
  kind: 'text' | 'url';
  field: TextKeys<AppSettings[S]>;
  placeholder?: string;
};

type NumberField<S extends SettingsSection> = Common<S> & {
  kind: 'number';
  field: KeysOf<AppSettings[S], number>;
  unit?: string;
};

type SwitchField<S extends SettingsSection> = Common<S> & {
  kind: 'switch';
  field: KeysOf<AppSettings[S], boolean>;
  /** Shown but not yet switchable. */
  disabled?: boolean;
};

type LinesField<S extends SettingsSection> = Common<S> & {
  kind: 'lines';
  field: KeysOf<AppSettings[S], string[]>;
};

/** A choice of fixed words: a drop-down (`select`) or side-by-side toggle buttons (`choice`) for a few short ones. */
type ChoiceField<S extends SettingsSection> = {
  [F in ChoiceKeys<AppSettings[S]>]: Common<S> & {
    kind: 'select' | 'choice';
    field: F;
    /** The label of every word the contract allows, in the order shown. */
    options: Readonly<Record<AppSettings[S][F] & string, string>>;
  };
}[ChoiceKeys<AppSettings[S]>];

/** A line of information in a section, not a stored setting. */
interface InfoLine<S extends SettingsSection> {
  section: S;
  kind: 'info';
  label: string;
  text: string;
}

type FieldOfSection<S extends SettingsSection> =
  | TextField<S>
  | NumberField<S>
  | SwitchField<S>
  | LinesField<S>
  | ChoiceField<S>
  | InfoLine<S>;

/** One row of the settings screen. */
export type SettingField = { [S in SettingsSection]: FieldOfSection<S> }[SettingsSection];

/** The sections of the screen, in order; each shows the fields of one settings section. */
export const SECTIONS: ReadonlyArray<{ section: SettingsSection; title: string }> = [
  { section: 'general', title: 'General' },
  { section: 'appearance', title: 'Appearance' },
  { section: 'offline', title: 'Offline storage' },
  { section: 'device', title: 'Device settings' },
  { section: 'data', title: 'Data management' },
  { section: 'projects', title: 'Project settings' },
  { section: 'ai', title: 'AI settings' },
];

/** Project numbering modes that count up, and so need a prefix and a length. */
const numbered = (projects: AppSettings['projects']) => projects.numberingMode === 'sequential' || projects.numberingMode === 'yearly';

/** Every row of the settings screen, in order within its section. */
export const FIELDS: readonly SettingField[] = [
  {
    section: 'general',
    field: 'identityBaseUrl',
    label: 'Identity service',
    kind: 'url',
    hint: 'Address of the identity service accounts sign in with. A change applies at the next sign-in.',
  },
  {
    section: 'general',
    field: 'platformApiUrl',
    label: 'Platform API',
    kind: 'url',
    hint: 'Base URL of the platform API for projects and sync.',
  },
  {
    section: 'general',
    field: 'environment',
    label: 'Environment',
    kind: 'select',
    hint: 'Shown on the diagnostics screen.',
    options: { development: 'Development', staging: 'Staging', production: 'Production' },
  },
  {
    section: 'general',
    field: 'syncTransport',
    label: 'Sync transport',
    kind: 'select',
    hint: 'Local echo completes queued changes on this device, for demonstrations.',
    options: { platform: 'Platform API', 'local-echo': 'Local echo (demo)' },
  },
  {
    section: 'general',
    field: 'autoSyncOnReconnect',
    label: 'Sync on reconnect',
    kind: 'switch',
    hint: 'Send the queued changes as soon as the connection returns.',
  },
  {
    section: 'appearance',
    field: 'theme',
    label: 'Theme',
    kind: 'choice',
    hint: 'Applied at once. System follows the light or dark preference of the operating system.',
    options: { light: 'Light', dark: 'Dark', system: 'System' },
  },
  {
    section: 'appearance',
    field: 'density',
    label: 'Density',
    kind: 'select',
    hint: 'Spacing of lists and forms.',
    options: { comfortable: 'Comfortable', compact: 'Compact' },
  },
  {
    section: 'offline',
    field: 'autoSyncIntervalSec',
    label: 'Auto-sync interval',
    kind: 'number',
    unit: 'seconds',
    hint: 'How often changes are synced and the platform is checked; at least 15 seconds.',
  },
  {
    section: 'offline',
    field: 'maxStorageMb',
    label: 'Local storage cap',
    kind: 'number',
    unit: 'MB',
    hint: 'Space offline records and files may take on this device: at least 128 MB. A non-number or 0 becomes 2048; below 128 becomes 128.',
  },
  {
    section: 'offline',
    field: 'syncOnMetered',
    label: 'Sync on metered connections',
    kind: 'switch',
    hint: 'Also sync over mobile data and other metered networks.',
  },
  {
    section: 'device',
    field: 'nameOverride',
    label: 'Device display name',
    kind: 'text',
    hint: 'Shown for this device instead of its host name.',
    placeholder: 'e.g. Site Office — Toughbook',
  },
  { section: 'device', kind: 'info', label: 'Trust status', text: 'Shown on the Devices screen, under this device.' },
  {
    section: 'data',
    field: 'retainFailedSyncDays',
    label: 'Keep failed sync records',
    kind: 'number',
    unit: 'days',
    hint: 'How long failed sync operations stay for review; at least 1 day.',
  },
  {
    section: 'data',
    field: 'includeLogsInDiagnostics',
    label: 'Include logs in diagnostics export',
    kind: 'switch',
    hint: 'Adds the most recent log records to the diagnostics file.',
  },
  {
    section: 'data',
    field: 'anonymousTelemetry',
    label: 'Anonymous usage telemetry',
    kind: 'switch',
    hint: 'Sends one anonymous heartbeat a day.',
  },
  {
    section: 'projects',
    field: 'types',
    label: 'Project types',
    kind: 'lines',
    hint: 'Offered in the project form. One per line.',
  },
  {
    section: 'projects',
    field: 'numberingMode',
    label: 'Project numbering',
    kind: 'select',
    options: {
      manual: 'Manual — type every time',
      sequential: 'Consecutive — PRJ-000001',
      yearly: 'Consecutive per year — PRJ-2026-001',
      lot: 'Lot number — LOT-123',
      street: 'Street number + name — 42-SMITH',
    },
  },
  { section: 'projects', field: 'numberingPrefix', label: 'Number prefix', kind: 'text', shownWhen: numbered },
  {
    section: 'projects',
    field: 'numberingSeqLength',
    label: 'Sequence length',
    kind: 'number',
    hint: 'Digits of the running number, 1 to 10.',
    shownWhen: numbered,
  },
  {
    section: 'projects',
    field: 'numberingNextSeq',
    label: 'Next number',
    kind: 'number',
    hint: 'The number the next project gets; at least 1.',
    shownWhen: (projects) => projects.numberingMode === 'sequential',
  },
  {
    section: 'projects',
    field: 'poNumberingMode',
    label: 'Procurement numbering',
    kind: 'select',
    hint: 'Numbering of purchase orders, RFQs, contracts, variations, claims, invoices, estimates, timesheets, diary entries and defects.',
    options: { global: 'Global — PO-2026-000145', estimate: 'Estimate-driven — JOB123-03100-01' },
  },
  {
    section: 'ai',
    field: 'enabled',
    label: 'Enable AI features',
    kind: 'switch',
    hint: 'Kept for the AI features; this build has none yet and sends nothing to a model. Shown on the diagnostics screen.',
  },
  {
    section: 'ai',
    field: 'provider',
    label: 'Provider',
    kind: 'select',
    options: { local: 'Local only', cloud: 'Cloud only', hybrid: 'Hybrid' },
  },
  {
    section: 'ai',
    field: 'localEndpoint',
    label: 'Local model endpoint',
    kind: 'url',
    hint: 'Address of a language-model server on this machine.',
  },
  { section: 'ai', field: 'model', label: 'Model', kind: 'text', placeholder: '(auto)' },
];
