import type { DataClassification, EntityType, SearchHit } from '../../bridge';
import { ENTITY_ROUTES } from '../../shared/entities/links';
import { kindLabel } from './kinds';

/** How many hits one search asks for, and how many at most when the person asks for more. */
export const FIRST_LIMIT = 200;
export const MORE_LIMIT = 1000;

/** What the person has set on the screen. */
export interface SearchInput {
  text: string;
  kinds: readonly EntityType[];
  classification: DataClassification | '';
  limit: number;
}

/** The arguments of `workspace.searchAll`. */
export interface SearchRequest {
  q: string;
  types?: EntityType[];
  classification?: DataClassification;
  limit: number;
}

/**
 * The search to run for what is set, or null when nothing is: a search runs
 * when the text is not blank or a kind or a classification is chosen. The
 * text goes to the core trimmed, so trailing blanks do not search again.
 */
export function searchRequest(input: SearchInput): SearchRequest | null {
  const q = input.text.trim();
  if (q === '' && input.kinds.length === 0 && !input.classification) return null;
  const request: SearchRequest = { q, limit: input.limit };
  if (input.kinds.length > 0) request.types = [...input.kinds];
  if (input.classification) request.classification = input.classification;
  return request;
}

/** One request as a text, to tell two apart. */
export function requestKey(request: SearchRequest): string {
  return JSON.stringify([request.q, request.types ?? [], request.classification ?? '', request.limit]);
}

/** The hits of one kind, newest first. */
export interface HitGroup {
  kind: string;
  label: string;
  hits: SearchHit[];
}

/**
 * The hits grouped by kind. The group with the newest hit comes first, and
 * within a group the newest hit leads; hits with the same time keep the
 * order the core gave them.
 */
export function groupHits(hits: readonly SearchHit[]): HitGroup[] {
  const newestFirst = [...hits].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  const groups = new Map<string, HitGroup>();
  for (const hit of newestFirst) {
    let group = groups.get(hit.kind);
    if (!group) {
      group = { kind: hit.kind, label: kindLabel(hit.kind), hits: [] };
      groups.set(hit.kind, group);
    }
    group.hits.push(hit);
  }
  return [...groups.values()];
}

/** The hits in the order the screen shows them, which is the order the arrows walk. */
export function shownOrder(groups: readonly HitGroup[]): SearchHit[] {
  return groups.flatMap((group) => group.hits);
}

/** How many rows Page Up and Page Down move. */
const PAGE_STEP = 10;

/**
 * Where the highlight goes on a key, or null when the key is not one the
 * list answers (the box keeps it: Home and End move the caret there). The
 * highlight stops at either end instead of wrapping, so holding an arrow
 * down never jumps back to the top. -1 means nothing is highlighted.
 */
export function moveHighlight(current: number, key: string, count: number): number | null {
  if (count === 0) return key === 'ArrowDown' || key === 'ArrowUp' || key === 'PageDown' || key === 'PageUp' ? -1 : null;
  const last = count - 1;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : Math.min(current + 1, last);
    case 'ArrowUp':
      return Math.max(Math.min(current, last) - 1, 0);
    case 'PageDown':
      return current < 0 ? Math.min(PAGE_STEP - 1, last) : Math.min(current + PAGE_STEP, last);
    case 'PageUp':
      return Math.max(Math.min(current, last) - PAGE_STEP, 0);
    default:
      return null;
  }
}

/**
 * The record screens that open a record from "?focus=<record id>": the
 * register of each linkable kind, and the entity screens of the kinds that
 * are listed on their own screen without a register of record links.
 */
export const RECORD_SCREENS: Readonly<Partial<Record<string, string>>> = {
  ...ENTITY_ROUTES,
  PHOTO: '/photos',
  NOTE: '/notes',
  PLANT_ASSET: '/plant',
};

/** Where a hit leads, as far as it can be known before the record is read. */
export type HitTarget =
  /** A record screen, opened on the record once its record id is known (on the list when it cannot be found). */
  | { kind: 'record'; screen: string }
  /** A screen to open as it is. */
  | { kind: 'screen'; path: string };

/**
 * Where a hit opens: a project its workspace; a record its kind's screen
 * focused on it when this build has that screen, else its project's
 * workspace, else (a record without a project, or a project workspace this
 * build lacks) the project list. Null when this build has none of these
 * screens.
 */
export function hitTarget(hit: Pick<SearchHit, 'kind' | 'id' | 'projectId'>, hasScreen: (path: string) => boolean): HitTarget | null {
  const projects = hasScreen('/projects') ? '/projects' : null;
  const workspaceOf = (projectId: string) => {
    const path = `/projects/${encodeURIComponent(projectId)}`;
    return hasScreen(path) ? path : null;
  };
  if (hit.kind === 'PROJECT') {
    const path = workspaceOf(hit.id) ?? projects;
    return path ? { kind: 'screen', path } : null;
  }
  const screen = Object.prototype.hasOwnProperty.call(RECORD_SCREENS, hit.kind) ? RECORD_SCREENS[hit.kind] : undefined;
  if (screen && hasScreen(screen)) return { kind: 'record', screen };
  const around = (hit.projectId ? workspaceOf(hit.projectId) : null) ?? projects;
  return around ? { kind: 'screen', path: around } : null;
}

/** The address of a record screen focused on one record. */
export function focusPath(screen: string, entityId: string): string {
  return `${screen}?focus=${encodeURIComponent(entityId)}`;
}

/** Ctrl+K, or Cmd+K on a Mac keyboard, without other modifiers; by key or, on layouts without a Latin K, by its place. */
export function isSearchShortcut(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  return event.key === 'k' || event.key === 'K' || (event.code === 'KeyK' && !/^[a-z]$/i.test(event.key));
}
