import type { RouteEntry } from '../shared/routes';
// The project workspace's tabs are contributed the same way (see projectTabs.ts).
import './projectTabs';

/**
 * Every feature's routes, collected from `features/<area>/routes.ts` at build
 * time: a new feature folder adds its screens without an edit here.
 */
const modules = import.meta.glob<{ routes: readonly RouteEntry[] }>('../features/*/routes.ts', { eager: true });

export interface RouteTable {
  /** By route path, as declared (patterns keep their ":name" segments). */
  byPath: ReadonlyMap<string, RouteEntry>;
  /** The declared routes with a ":name" segment, in the order they were found. */
  patterns: readonly RouteEntry[];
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
  const patterns = [...byPath.values()].filter((entry) => entry.path.split('/').some((segment) => segment.startsWith(':')));
  return { byPath, patterns };
}

/** The page's one route table. */
export const ROUTE_TABLE: RouteTable = buildRouteTable(modules);
