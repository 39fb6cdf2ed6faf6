import { useSyncExternalStore } from 'react';

export type RouteId = 'home' | 'settings' | 'sign-in' | 'not-found';

/** The routes of the shell, keyed by their hash path. */
export const ROUTES: Readonly<Record<string, RouteId>> = {
  '/': 'home',
  '/settings': 'settings',
  '/sign-in': 'sign-in',
};

/** Reduces a location hash to a route path: "#/settings/" and "#/settings" are the same route, "" is home. */
export function routePath(hash: string): string {
  const path = hash.replace(/^#/, '').split('?')[0] ?? '';
  if (path === '' || path === '/') return '/';
  const withSlash = path.startsWith('/') ? path : `/${path}`;
  return withSlash.replace(/\/+$/, '');
}

export function resolveRoute(hash: string): RouteId {
  return ROUTES[routePath(hash)] ?? 'not-found';
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

/** The current route, re-rendering on every hash change. */
export function useRoute(): RouteId {
  return useSyncExternalStore(subscribe, () => resolveRoute(window.location.hash));
}
