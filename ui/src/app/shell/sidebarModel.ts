import type { IndustryProfile } from '../../shared/industry';
import { ADMIN_HEADING, ADMIN_ITEMS, EXACT_MATCH_PATHS, NAV_SECTIONS, TOP_ITEMS, type AdminItem, type NavItem, type NavSection } from './navigation';

/** An entry as the sidebar draws it. */
export interface SidebarEntry {
  path: string;
  label: string;
  current: boolean;
  /** A count beside the label (the Sync Center's operations on their way); absent at zero. */
  badge?: number;
}

export interface SidebarGroup {
  heading: string;
  entries: SidebarEntry[];
  /** Shown open: it holds the current screen, or the person left it open. */
  expanded: boolean;
  /** Open because it holds the current screen; its heading cannot close it then. */
  pinned: boolean;
}

export interface SidebarModel {
  top: SidebarEntry[];
  groups: SidebarGroup[];
}

/** What the sidebar is drawn from. */
export interface SidebarInput {
  /** The current route path ("/", "/quality/itps"). */
  path: string;
  /** The paths some feature folder contributes a screen for; no screen, no entry. */
  screens: ReadonlySet<string>;
  profile: IndustryProfile;
  /** The session's effective permission keys (they decide the Administration entries). */
  permissions: ReadonlySet<string>;
  /** The stored open/closed choice per group heading. */
  expanded: Readonly<Record<string, boolean>>;
  /** Sync operations queued or being sent, shown on the Sync Center entry. */
  syncInFlight: number;
}

/** The entry that carries the sync count. */
export const SYNC_CENTER_PATH = '/sync';

/**
 * Whether an entry stands for the current screen: its own path always, and
 * its sub-paths too unless it is the landing page of a family of screens.
 */
export function isCurrent(entryPath: string, currentPath: string): boolean {
  if (entryPath === currentPath) return true;
  if (EXACT_MATCH_PATHS.has(entryPath)) return false;
  return currentPath.startsWith(`${entryPath}/`);
}

function entry(item: NavItem | AdminItem, label: string, input: SidebarInput): SidebarEntry {
  const shown: SidebarEntry = { path: item.path, label, current: isCurrent(item.path, input.path) };
  if (item.path === SYNC_CENTER_PATH && input.syncInFlight > 0) shown.badge = input.syncInFlight;
  return shown;
}

function visibleItems(section: NavSection, input: SidebarInput): SidebarEntry[] {
  return section.entries
    .filter((item) => input.screens.has(item.path) && !(item.module && input.profile.hiddenModules.has(item.module)))
    .map((item) => entry(item, (item.term && input.profile.terms[item.term]) || item.label, input));
}

/**
 * The sidebar for one moment: only entries whose screen exists and whose
 * module is not hidden, groups without a visible entry left out, the group
 * of the current screen open, the others as the person left them (closed by
 * default), and Administration listing what the session may open.
 */
export function sidebarModel(input: SidebarInput): SidebarModel {
  const top = TOP_ITEMS.filter((item) => input.screens.has(item.path)).map((item) => entry(item, item.label, input));

  const groups: SidebarGroup[] = [];
  const addGroup = (heading: string, entries: SidebarEntry[], pinned: boolean) => {
    if (entries.length === 0) return;
    groups.push({ heading, entries, pinned, expanded: pinned || input.expanded[heading] === true });
  };
  for (const section of NAV_SECTIONS) {
    const entries = visibleItems(section, input);
    addGroup(section.heading, entries, entries.some((item) => item.current));
  }
  const admin = ADMIN_ITEMS.filter(
    (item) => input.screens.has(item.path) && (item.permission === null || input.permissions.has(item.permission)),
  ).map((item) => entry(item, item.label, input));
  addGroup(ADMIN_HEADING, admin, input.path === '/admin' || input.path.startsWith('/admin/'));
  return { top, groups };
}

/** The local-storage key of the groups' open/closed choice. */
export const EXPANDED_GROUPS_KEY = 'nav.expandedGroups';

/** The stored open/closed choices; anything unreadable counts as no choice at all. */
export function readExpandedGroups(storage: Pick<Storage, 'getItem'> | null): Record<string, boolean> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(EXPANDED_GROUPS_KEY) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter((pair): pair is [string, boolean] => typeof pair[1] === 'boolean'));
  } catch {
    return {};
  }
}

/** Stores the choices; a full or refused storage only loses the choice, never the click. */
export function writeExpandedGroups(storage: Pick<Storage, 'setItem'> | null, expanded: Record<string, boolean>): void {
  try {
    storage?.setItem(EXPANDED_GROUPS_KEY, JSON.stringify(expanded));
  } catch {
    // The choice still holds for this window.
  }
}

/**
 * The line under the product name: the demo says so; otherwise the business
 * as set up on this device (the company settings the set-up wizard fills),
 * else the organisation the session names, else the signed-in person.
 */
export function workspaceLabel(input: {
  isDemo: boolean;
  companyName: string | null | undefined;
  organizationName: string | null | undefined;
  userName: string | null | undefined;
}): string {
  if (input.isDemo) return 'Demo workspace';
  for (const name of [input.companyName, input.organizationName, input.userName]) {
    const trimmed = name?.trim() ?? '';
    if (trimmed !== '') return trimmed;
  }
  return 'Your workspace';
}
