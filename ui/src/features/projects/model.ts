// The project screens' pure parts: status labels and tones, what a card
// shows, the delete confirmation's lines, the form's fields and save request.
import type { DataClassification, Project, TypeCount } from '../../bridge';
import { isProvisional } from '../../shared/entities/numbering';
import type { Tone } from '../../ui';

interface StatusEntry {
  value: string;
  label: string;
  /** The badge's word when it differs from the label. */
  badge?: string;
  tone: Tone;
  /** Offered in the form (every lifecycle status); the older values only show. */
  offered: boolean;
}

/** The lifecycle statuses in their order, then the older values records may still carry. */
export const PROJECT_STATUSES: readonly StatusEntry[] = [
  { value: 'lead', label: 'Lead', tone: 'neutral', offered: true },
  { value: 'quoted', label: 'Quoted', tone: 'info', offered: true },
  { value: 'approved', label: 'Approved', tone: 'info', offered: true },
  { value: 'under_construction', label: 'Under Construction', tone: 'ok', offered: true },
  { value: 'on_hold', label: 'On Hold', badge: 'On hold', tone: 'warning', offered: true },
  { value: 'completed', label: 'Completed', tone: 'ok', offered: true },
  { value: 'archived', label: 'Archived', tone: 'neutral', offered: true },
  { value: 'preconstruction', label: 'Pre-construction', tone: 'neutral', offered: false },
  { value: 'active', label: 'Active', tone: 'ok', offered: false },
  { value: 'handover', label: 'Handover', tone: 'info', offered: false },
  { value: 'complete', label: 'Complete', tone: 'neutral', offered: false },
];

/** The statuses the form offers (default `lead`). */
export const FORM_STATUSES = PROJECT_STATUSES.filter((status) => status.offered);
/** The register's status filter: every lifecycle status but `archived`, which "Show archived" covers. */
export const FILTER_STATUSES = FORM_STATUSES.filter((status) => status.value !== 'archived');

/** A status's badge word and tone; a status outside the table shows as written, neutral. */
export function statusBadge(status: string): { label: string; tone: Tone } {
  const entry = PROJECT_STATUSES.find((candidate) => candidate.value === status);
  if (!entry) return { label: status, tone: 'neutral' };
  return { label: entry.badge ?? entry.label, tone: entry.tone };
}

/** A status's label on the workspace's Details; "—" when there is none. */
export function statusLabel(status: string | null | undefined): string {
  if (!status) return '—';
  return PROJECT_STATUSES.find((candidate) => candidate.value === status)?.label ?? status;
}

// The one placeholder test, shared with the entity tables.
export { isProvisional };

/** Archived by the flag, or by the status older records carry. */
export function isArchived(project: Pick<Project, 'archived' | 'status'>): boolean {
  return project.archived || project.status === 'archived';
}

/** The card's second line: the number (with "(pending)" while provisional), then " · " and the client or "—". */
export function cardNumberLine(project: Pick<Project, 'code' | 'clientName'>): string {
  const number = project.code ? `${project.code}${isProvisional(project.code) ? ' (pending)' : ''}` : '';
  const client = project.clientName?.trim() ? project.clientName : '—';
  return number ? `${number} · ${client}` : client;
}

/** The workspace header's subtitle: number, client and address, each only when present, joined by " · ". */
export function headerSubtitle(project: Pick<Project, 'code' | 'clientName' | 'address'>): string {
  const number = project.code ? `${project.code}${isProvisional(project.code) ? ' (pending)' : ''}` : '';
  return [number, project.clientName?.trim() ?? '', project.address?.trim() ?? ''].filter((part) => part !== '').join(' · ');
}

/** Both coordinates set and finite: the site's own weather applies. */
export function hasSiteCoordinates(project: Pick<Project, 'latitude' | 'longitude'>): boolean {
  return typeof project.latitude === 'number' && Number.isFinite(project.latitude) && typeof project.longitude === 'number' && Number.isFinite(project.longitude);
}

/** An entity type as words: underscores as spaces, lower case. */
export function typeWords(type: string): string {
  return type.replaceAll('_', ' ').toLowerCase();
}

/** What the delete confirmation lists and offers, from the core's assessment. */
export function deletionLines(assessment: {
  blockers: readonly TypeCount[];
  dependents: readonly TypeCount[];
  refusals?: readonly string[];
}): {
  blockers: string[];
  dependents: string[];
  confirmLabel: string;
} {
  const largestFirst = (list: readonly TypeCount[]) => [...list].sort((a, b) => b.count - a.count);
  const dependents = largestFirst(assessment.dependents);
  const total = dependents.reduce((sum, entry) => sum + entry.count, 0);
  return {
    blockers: [
      ...largestFirst(assessment.blockers).map((entry) => `${entry.count} × ${typeWords(entry.type)} — feeds accounting/external systems`),
      ...(assessment.refusals ?? []),
    ],
    dependents: dependents.map((entry) => `${entry.count} × ${typeWords(entry.type)}`),
    confirmLabel: total > 0 ? `Delete project + ${total} records` : 'Delete project',
  };
}

/** Tags typed as "a, b,,c ": split on commas, trimmed, empties dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

/** A coordinate typed on the form: blank is none; otherwise a finite number within its range, else an error text. */
export function parseCoordinate(text: string, axis: 'latitude' | 'longitude'): { value: number | null } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === '') return { value: null };
  const value = Number(trimmed);
  const limit = axis === 'latitude' ? 90 : 180;
  if (!Number.isFinite(value) || Math.abs(value) > limit) {
    return { error: `${axis === 'latitude' ? 'Latitude' : 'Longitude'} must be a number from -${limit} to ${limit}` };
  }
  return { value };
}

/** What the project form holds while it is open; every field is text as typed. */
export interface ProjectDraft {
  name: string;
  code: string;
  client: { clientId: string; name: string; contactId: string | null } | null;
  address: string;
  state: string;
  lotNumber: string;
  latitude: string;
  longitude: string;
  projectType: string;
  status: string;
  startDate: string;
  targetEndDate: string;
  tenderSubmittedDate: string;
  awardDate: string;
  tags: string;
  classification: DataClassification;
  description: string;
}

/** The form's fields for a new project, or for the stored one. */
export function draftOf(project: Project | null): ProjectDraft {
  return {
    name: project?.name ?? '',
    code: project?.code ?? '',
    client:
      project && (project.clientId || project.clientName)
        ? { clientId: project.clientId ?? '', name: project.clientName ?? '', contactId: project.clientContactId ?? null }
        : null,
    address: project?.address ?? '',
    state: project?.state ?? '',
    lotNumber: project?.lotNumber ?? '',
    latitude: project?.latitude != null ? String(project.latitude) : '',
    longitude: project?.longitude != null ? String(project.longitude) : '',
    projectType: project?.projectType ?? '',
    status: project?.status ?? 'lead',
    startDate: project?.startDate ?? '',
    targetEndDate: project?.targetEndDate ?? '',
    tenderSubmittedDate: project?.tenderSubmittedDate ?? '',
    awardDate: project?.awardDate ?? '',
    tags: project?.tags.join(', ') ?? '',
    classification: (project?.classification as DataClassification | undefined) ?? 'STANDARD',
    description: project?.description ?? '',
  };
}

/**
 * The fields `projects.save` is sent, or the first error to show. A blank
 * number asks the core for one on creation and keeps the stored one on an
 * edit: the form cannot clear a number.
 */
export function saveRequest(draft: ProjectDraft, existing: Project | null): { fields: Record<string, unknown> } | { error: string } {
  const name = draft.name.trim();
  if (name === '') return { error: 'Project name is required' };
  const latitude = parseCoordinate(draft.latitude, 'latitude');
  if ('error' in latitude) return latitude;
  const longitude = parseCoordinate(draft.longitude, 'longitude');
  if ('error' in longitude) return longitude;
  const text = (value: string) => (value.trim() === '' ? null : value.trim());
  const fields: Record<string, unknown> = {
    name,
    clientName: draft.client ? text(draft.client.name) : null,
    clientId: draft.client && draft.client.clientId ? draft.client.clientId : null,
    clientContactId: draft.client?.contactId ?? null,
    address: text(draft.address),
    state: text(draft.state),
    lotNumber: text(draft.lotNumber),
    // Blank inputs save no coordinates.
    latitude: latitude.value !== null && longitude.value !== null ? latitude.value : null,
    longitude: latitude.value !== null && longitude.value !== null ? longitude.value : null,
    projectType: text(draft.projectType),
    status: draft.status || 'lead',
    startDate: text(draft.startDate),
    targetEndDate: text(draft.targetEndDate),
    tenderSubmittedDate: text(draft.tenderSubmittedDate),
    awardDate: text(draft.awardDate),
    tags: parseTags(draft.tags),
    classification: draft.classification,
    description: text(draft.description),
  };
  const code = draft.code.trim();
  if (code !== '') fields.code = code;
  if (existing) fields.id = existing.id;
  return { fields };
}

/** A new project type typed after "+": trimmed, non-empty and not already offered (letter case ignored). */
export function newProjectType(typed: string, types: readonly string[]): string | null {
  const name = typed.trim();
  if (name === '') return null;
  if (types.some((type) => type.toLowerCase() === name.toLowerCase())) return null;
  return name;
}

/** A coordinate the geocoder found, to five decimals. */
export function fiveDecimals(value: number): string {
  return value.toFixed(5);
}
