import { useMemo, useSyncExternalStore } from 'react';
import { registerScreenResolver, type RouteEntry } from '../shared/routes';
import { ROUTE_TABLE, type RouteTable } from './routes';

/** Reduces a location hash to a route path: "#/settings/" and "#/settings" are the same route, "" is home. */
export function routePath(hash: string): string {
  const path = hash.replace(/^#/, '').split('?')[0] ?? '';
  if (path === '' || path === '/') return '/';
  const withSlash = path.startsWith('/') ? path : `/${path}`;
  return withSlash.replace(/\/+$/, '');
}

export interface ResolvedRoute {
  entry: RouteEntry;
  params: Readonly<Record<string, string>>;
}

/** The ":name" values of `path` under `pattern`, or null when it does not match. */
function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const expected = pattern.split('/');
  const actual = path.split('/');
  if (expected.length !== actual.length) return null;
  const params: Record<string, string> = {};
  for (const [index, segment] of expected.entries()) {
    const value = actual[index] ?? '';
    if (segment.startsWith(':')) {
      if (value === '') return null;
      try {
        params[segment.slice(1)] = decodeURIComponent(value);
      } catch {
        return null;
      }
    } else if (segment !== value) {
      return null;
    }
  }
  return params;
}

/** The screen at `hash` with its parameters, or null when no feature has one there. A fixed path wins over a pattern. */
export function resolveRoute(hash: string, table: RouteTable = ROUTE_TABLE): ResolvedRoute | null {
  const path = routePath(hash);
  const exact = table.byPath.get(path);
  if (exact) return { entry: exact, params: {} };
  for (const entry of table.patterns) {
    const params = matchPattern(entry.path, path);
    if (params) return { entry, params };
  }
  return null;
}

// Features learn which screens exist from this table (links to screens this
// build lacks are drawn as text).
registerScreenResolver((path) => resolveRoute(path) !== null);

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

/** The current route path ("/" for the index), re-rendering on every hash change. */
export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, () => routePath(window.location.hash));
}

/** The current route (null for an address no feature has a screen for). */
export function useRoute(): ResolvedRoute | null {
  const path = useRoutePath();
  return useMemo(() => resolveRoute(path), [path]);
}
