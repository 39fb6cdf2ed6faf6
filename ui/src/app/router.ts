import { useSyncExternalStore } from 'react';
import type { RouteEntry } from '../shared/routes';
import { ROUTE_TABLE, type RouteTable } from './routes';

/** Reduces a location hash to a route path: "#/settings/" and "#/settings" are the same route, "" is home. */
export function routePath(hash: string): string {
  const path = hash.replace(/^#/, '').split('?')[0] ?? '';
  if (path === '' || path === '/') return '/';
  const withSlash = path.startsWith('/') ? path : `/${path}`;
  return withSlash.replace(/\/+$/, '');
}

/** The screen at `hash`, or null when no feature has one there. */
export function resolveRoute(hash: string, table: RouteTable = ROUTE_TABLE): RouteEntry | null {
  return table.byPath.get(routePath(hash)) ?? null;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

/** The current route's entry (null for an unknown address), re-rendering on every hash change. */
export function useRoute(): RouteEntry | null {
  return useSyncExternalStore(subscribe, () => resolveRoute(window.location.hash));
}
