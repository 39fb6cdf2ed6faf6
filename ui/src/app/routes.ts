import type { NavEntry, RouteEntry } from '../shared/routes';

/**
 * Every feature's routes, collected from `features/<area>/routes.ts` at build
 * time: a new feature folder adds its screens without an edit here.
 */
const modules = import.meta.glob<{ routes: readonly RouteEntry[] }>('../features/*/routes.ts', { eager: true });

export interface NavGroup {
  name: string;
  entries: ReadonlyArray<RouteEntry & { nav: NavEntry }>;
}

export interface RouteTable {
  /** By route path. */
  byPath: ReadonlyMap<string, RouteEntry>;
  /** The navigation: groups by their lowest order, entries by order within a group. */
  nav: readonly NavGroup[];
}

/** Builds the shell's table; two features claiming one path is a mistake the page must not hide. */
export function buildRouteTable(contributions: Record<string, { routes?: readonly RouteEntry[] }>): RouteTable {
  const byPath = new Map<string, RouteEntry>();
  for (const [file, contribution] of Object.entries(contributions)) {
    if (!Array.isArray(contribution.routes)) {
      throw new Error(`${file} does not export its routes as "routes"`);
    }
    for (const entry of contribution.routes) {
      const claimed = byPath.get(entry.path);
      if (claimed) throw new Error(`Two screens claim the route ${entry.path}: "${claimed.title}" and "${entry.title}"`);
      byPath.set(entry.path, entry);
    }
  }

  const groups = new Map<string, Array<RouteEntry & { nav: NavEntry }>>();
  for (const entry of byPath.values()) {
    if (!entry.nav) continue;
    const group = groups.get(entry.nav.group) ?? [];
    group.push(entry as RouteEntry & { nav: NavEntry });
    groups.set(entry.nav.group, group);
  }
  const nav = [...groups.entries()]
    .map(([name, entries]) => ({ name, entries: entries.sort((a, b) => a.nav.order - b.nav.order) }))
    .sort((a, b) => (a.entries[0]?.nav.order ?? 0) - (b.entries[0]?.nav.order ?? 0));
  return { byPath, nav };
}

/** The page's one route table. */
export const ROUTE_TABLE: RouteTable = buildRouteTable(modules);
